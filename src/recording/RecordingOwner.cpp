#include "recording/RecordingOwner.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record is a few short lines, and so are the files of /proc read beside it; no more than
// this is read of one.
constexpr qint64 kMaxRecordBytes = 4096;

QByteArray fileText(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.read(kMaxRecordBytes) : QByteArray();
}

// An owner record, only from a regular file: recovery would wait on a FIFO in its place for good.
QByteArray recordText(const QString& path)
{
    platform::RegularFile record;
    return record.open(path) ? record.file().read(kMaxRecordBytes) : QByteArray();
}

QByteArray hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArray();
    return QByteArray(name);
}

QByteArray bootId()
{
    return fileText("/proc/sys/kernel/random/boot_id").trimmed();
}

// The start time of process `pid` in clock ticks after boot (field 22 of /proc/<pid>/stat), empty
// when there is no such process. The name in parentheses may hold spaces and parentheses itself.
QByteArray startTime(qint64 pid)
{
    const QByteArray stat = fileText("/proc/" + QByteArray::number(pid) + "/stat");
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return QByteArray();
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // Fields from the third on: the state is field 3, the start time field 22.
    return fields.size() > 19 ? fields[19] : QByteArray();
}

QByteArray field(const QByteArray& record, const QByteArray& name)
{
    for (const QByteArray& line : record.split('\n'))
        if (line.startsWith(name + '='))
            return line.mid(name.size() + 1);
    return QByteArray();
}

// Creates `path` with `contents`, failing when it exists: 0 or the errno.
int createWith(const QString& path, const QByteArray& contents)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
    const int code = written ? 0 : errno;
    ::close(fd);
    return code;
}

} // namespace

QString RecordingOwner::recordPath(const QString& file)
{
    return file + QStringLiteral(".owner");
}

QByteArray RecordingOwner::thisProcess()
{
    const qint64 pid = ::getpid();
    return "host=" + hostName() + "\nboot=" + bootId() + "\npid=" + QByteArray::number(pid) + "\nstart="
        + startTime(pid) + "\n";
}

QByteArray RecordingOwner::read(const QString& file)
{
    return recordText(recordPath(file));
}

RecordingOwner::Check RecordingOwner::check(const QByteArray& record)
{
    if (record.isEmpty())
        return {Verdict::Unknown, QStringLiteral("no record of its writer")};
    const QByteArray host = field(record, "host");
    const QByteArray boot = field(record, "boot");
    bool numeric = false;
    const qint64 pid = field(record, "pid").toLongLong(&numeric);
    const QByteArray start = field(record, "start");
    if (host.isEmpty() || boot.isEmpty() || !numeric || pid <= 0 || start.isEmpty())
        return {Verdict::Unknown, QStringLiteral("an unreadable record of its writer")};
    if (host != hostName())
        return {Verdict::Unknown, QStringLiteral("written from host ") + QString::fromUtf8(host)};
    const QString process = QStringLiteral("process ") + QString::number(pid);
    if (boot != bootId())
        return {Verdict::Gone, process + QStringLiteral(" ran before the last boot")};
    if (startTime(pid) != start)
        return {Verdict::Gone, process + QStringLiteral(" has ended")};
    return {Verdict::Alive, process + QStringLiteral(" is writing it")};
}

int RecordingOwner::claim(const QString& file)
{
    const QString record = recordPath(file);
    const QString fresh = record + QLatin1Char('.') + QString::number(::getpid());
    QFile::remove(fresh);
    if (const int code = createWith(fresh, thisProcess())) {
        QFile::remove(fresh);
        return code;
    }
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(record).constData()) != 0) {
        const int code = errno;
        QFile::remove(fresh);
        return code;
    }
    return 0;
}

bool RecordingOwner::takeOver(const QString& file, const QByteArray& seen)
{
    const QString record = recordPath(file);
    if (!seen.isEmpty()) {
        // Only one process can move a given record away; the one that moved the record it found
        // gone takes over. One that moved another's fresh record puts it back.
        const QString moved = record + QStringLiteral(".gone.") + QString::number(::getpid());
        if (::rename(QFile::encodeName(record).constData(), QFile::encodeName(moved).constData()) != 0)
            return false;
        const QByteArray found = recordText(moved);
        if (found != seen) {
            if (::link(QFile::encodeName(moved).constData(), QFile::encodeName(record).constData()) != 0 && errno != EEXIST)
                ::rename(QFile::encodeName(moved).constData(), QFile::encodeName(record).constData());
            QFile::remove(moved);
            return false;
        }
        QFile::remove(moved);
    }
    return createWith(record, thisProcess()) == 0;
}

void RecordingOwner::release(const QString& file)
{
    const QString record = recordPath(file);
    if (read(file) == thisProcess())
        QFile::remove(record);
}

bool RecordingOwner::grows(const QString& file, std::chrono::milliseconds window)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat first {};
    if (::stat(path.constData(), &first) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        struct stat now {};
        if (::stat(path.constData(), &now) != 0)
            return false;
        if (now.st_size != first.st_size || now.st_mtim.tv_sec != first.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
            return true;
    }
    return false;
}
