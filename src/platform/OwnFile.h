#pragma once

#include <QFile>
#include <QString>

#include <optional>

#include <cerrno>

namespace platform {

// A file that may be changed or removed in a folder where names can lead elsewhere: a regular
// file, not a symbolic link, with no other name (a hard link), owned by this user. Anything else
// with the name of a file of ours (a link to a document, another user's file) is not ours to touch.
// Changes go through the file that was opened and checked, not through its name, which may have
// been swapped meanwhile.
class OwnFile {
public:
    // Why the entry `path` names is not such a file ("a symbolic link", "a file with 2 links",
    // "owned by another user", "not a regular file", or why it could not be looked at); nothing
    // when it is one. Links are not followed.
    static std::optional<QString> whyNotOwn(const QString& path);
    // Whether anything has the name `path`, a link that leads nowhere included.
    static bool nameTaken(const QString& path);
    // Creates `path` as a new empty file; fails when anything has that name, a link included.
    // 0, or the errno of the failure. With `keptOpen`, the file stays open there for writing (the
    // caller closes it).
    static int createNew(const QString& path, int* keptOpen = nullptr);

    // Takes the advisory write lock on the whole file open at `fd`, without waiting: 0, or the
    // errno of the refusal (EAGAIN: another holds it). The lock belongs to the open file
    // description, not to the process: another open of the file, in this process or another, is
    // refused it, and closing another descriptor of the file does not drop it.
    static int lock(int fd);
    // Whether an errno of lock() means another holds the lock, as opposed to a file system that
    // keeps no locks (ENOLCK on NFS without a lock manager, EINVAL or EOPNOTSUPP elsewhere).
    static bool heldByAnother(int lockErrno) { return lockErrno == EAGAIN; }
    // Renames `from` to `to` unless something has the name `to`: 0, or the errno (EEXIST when the
    // name is taken). Where the file system cannot rename without replacing, a hard link and the
    // removal of the old name do it; only where neither exists is the name checked first.
    static int renameNoReplace(const QString& from, const QString& to);

    // Opens `path` for reading and writing when it is such a file, without following a link.
    bool open(const QString& path, QString* whyNot = nullptr);
    enum class LockState {
        Taken,       // held here until the file is closed
        Held,        // another open of the file holds it
        Unavailable, // the file system keeps no locks: says nothing of who writes the file
    };
    struct LockResult {
        LockState state = LockState::Unavailable;
        int error = 0; // the errno of a refusal
        QString reason; // what the refusal means, for a log
    };
    // The lock above on the file opened.
    LockResult tryLock();
    // Whether `path` still names the file open here (not moved, removed or replaced meanwhile).
    bool isNamed(const QString& path) const;
    QFile& file() { return m_file; }

private:
    QFile m_file;
};

} // namespace platform
