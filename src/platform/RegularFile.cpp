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
    const QByteArray name = QFile::encodeName(path);
    // A first look by name spares opening a device at all; the descriptor's own answer decides.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return fail(whyNot, errnoText(errno));
    if (!S_ISREG(info.st_mode))
        return fail(whyNot, QStringLiteral("not a regular file (%1)").arg(kindName(info.st_mode)));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(whyNot, errnoText(errno));
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(whyNot, errnoText(code));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(whyNot, QStringLiteral("not a regular file (%1)").arg(kindName(info.st_mode)));
    }
    if (maxBytes >= 0 && info.st_size > maxBytes) {
        ::close(fd);
        return fail(whyNot, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(whyNot, m_file.errorString());
    }
    m_size = info.st_size;
    return true;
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
