#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool fail(QString* whyNot, const QString& reason)
{
    if (whyNot)
        *whyNot = reason;
    return false;
}

QString notRegular(unsigned mode)
{
    return QStringLiteral("not a regular file (%1)").arg(RegularFile::kindName(mode));
}

// A descriptor of `name` opened with `flags` when it is a regular file of at most `maxBytes` (no
// bound when negative), left blocking; -1 with the reason otherwise.
int openChecked(const QByteArray& name, int flags, qint64 maxBytes, QString* whyNot, qint64* size)
{
    const auto refuse = [whyNot](const QString& reason) {
        fail(whyNot, reason);
        return -1;
    };
    // A first look by name spares opening a device at all; the descriptor's own answer decides.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return refuse(errnoText(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(notRegular(info.st_mode));
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(errnoText(errno));
    QString reason;
    if (::fstat(fd, &info) != 0)
        reason = errnoText(errno);
    else if (!S_ISREG(info.st_mode))
        reason = notRegular(info.st_mode);
    else if (maxBytes >= 0 && info.st_size > maxBytes)
        reason = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    if (!reason.isEmpty()) {
        ::close(fd);
        return refuse(reason);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size)
        *size = info.st_size;
    return fd;
}

} // namespace

QString RegularFile::kindName(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return QStringLiteral("a regular file");
    case S_IFDIR: return QStringLiteral("a directory");
    case S_IFIFO: return QStringLiteral("a FIFO");
    case S_IFCHR: return QStringLiteral("a character device");
    case S_IFBLK: return QStringLiteral("a block device");
    case S_IFSOCK: return QStringLiteral("a socket");
    case S_IFLNK: return QStringLiteral("a symbolic link");
    default: return QStringLiteral("a file of unknown kind");
    }
}

bool RegularFile::open(const QString& path, qint64 maxBytes, QString* whyNot)
{
    m_file.close();
    m_size = 0;
    qint64 size = 0;
    const int fd = openChecked(QFile::encodeName(path), O_RDONLY, maxBytes, whyNot, &size);
    if (fd < 0)
        return false;
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(whyNot, m_file.errorString());
    }
    m_size = size;
    return true;
}

int RegularFile::openToAppend(const QByteArray& name, QString* whyNot)
{
    return openChecked(name, O_WRONLY | O_APPEND, -1, whyNot, nullptr);
}

std::optional<QByteArray> RegularFile::read(const QString& path, qint64 maxBytes, QString* whyNot)
{
    RegularFile file;
    if (!file.open(path, maxBytes, whyNot))
        return std::nullopt;
    // One byte past the bound tells a file that grew beyond it since it was judged.
    const qint64 limit = std::max<qint64>(maxBytes, 0) + 1;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(std::min<qint64>(limit, file.size() + 1)));
    char buffer[64 * 1024];
    while (data.size() < limit) {
        const qint64 got = file.file().read(buffer, std::min<qint64>(sizeof buffer, limit - data.size()));
        if (got < 0) {
            if (whyNot)
                *whyNot = file.file().errorString();
            return std::nullopt;
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<qsizetype>(got));
    }
    if (data.size() >= limit) {
        if (whyNot)
            *whyNot = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    return data;
}

} // namespace platform
