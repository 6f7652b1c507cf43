#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// Who writes an in-progress recording where the file system keeps no locks (NFS without a lock
// manager, some FUSE file systems): a record beside the file names the writing process by host,
// boot, process id and the process's start time. A kill cannot take the record back, but a
// process that ended, or ran before the last boot, no longer matches it; a record of another host
// cannot be checked here, and then only a file that stopped growing is taken for left over.
class RecordingOwner {
public:
    enum class Verdict {
        Alive,   // the process named is running: the file is being written
        Gone,    // the process named has ended
        Unknown, // no record, an unreadable one, or another host's
    };
    struct Check {
        Verdict verdict = Verdict::Unknown;
        QString reason; // for a log
    };

    // The record's name beside `file`.
    static QString recordPath(const QString& file);
    // This process's record.
    static QByteArray thisProcess();
    // The record of `file`, empty when there is none.
    static QByteArray read(const QString& file);
    // What `record` says of its writer.
    static Check check(const QByteArray& record);
    // Makes this process the owner of `file`, which it has just created: whatever record had the
    // name was left by an earlier file of that name. 0, or the errno.
    static int claim(const QString& file);
    // Makes this process the owner of `file` in place of the owner of `seen` (the record read and
    // found gone, or empty for none): false when another process took it over first.
    static bool takeOver(const QString& file, const QByteArray& seen);
    // Removes the record of `file` when it names this process.
    static void release(const QString& file);
    // Whether `file` changes size or modification time within `window`: a recording writes a
    // fragment every quarter second.
    static bool grows(const QString& file, std::chrono::milliseconds window);
};
