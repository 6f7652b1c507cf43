#include "platform/OwnFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

std::optional<QString> whyNot(const struct stat& info)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file");
    if (info.st_nlink != 1)
        return QStringLiteral("a file with %1 links").arg(info.st_nlink);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("owned by another user");
    return std::nullopt;
}

} // namespace

std::optional<QString> OwnFile::whyNotOwn(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errnoText(errno);
    return whyNot(info);
}

bool OwnFile::nameTaken(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

int OwnFile::createNew(const QString& path, int* keptOpen)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    if (keptOpen)
        *keptOpen = fd;
    else
        ::close(fd);
    return 0;
}

int OwnFile::lock(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET; // l_start and l_len 0: the whole file, however long it grows
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return 0;
    return errno == EACCES ? EAGAIN : errno;
}

OwnFile::LockResult OwnFile::tryLock()
{
    LockResult result;
    result.error = m_file.isOpen() ? lock(m_file.handle()) : EBADF;
    if (result.error == 0) {
        result.state = LockState::Taken;
    } else if (heldByAnother(result.error)) {
        result.state = LockState::Held;
        result.reason = QStringLiteral("locked by another open of the file");
    } else {
        result.state = LockState::Unavailable;
        result.reason = QStringLiteral("the file system keeps no locks: ") + errnoText(result.error);
    }
    return result;
}

int OwnFile::renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // NFS and some FUSE file systems: link() fails on a taken name as well.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return errno;
    if (nameTaken(to))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

bool OwnFile::isNamed(const QString& path) const
{
    struct stat open {}, named {};
    return m_file.isOpen() && ::fstat(m_file.handle(), &open) == 0
        && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

bool OwnFile::open(const QString& path, QString* reason)
{
    m_file.close();
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    // Not blocking on a FIFO that has the name, and not following a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(errno == ELOOP ? QStringLiteral("a symbolic link") : errnoText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return refuse(errnoText(code));
    }
    if (const std::optional<QString> why = whyNot(info)) {
        ::close(fd);
        return refuse(*why);
    }
    if (!m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(m_file.errorString());
    }
    return true;
}

} // namespace platform
