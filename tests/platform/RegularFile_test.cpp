#include "platform/RegularFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::RegularFile;

namespace {

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// What is refused is refused at once, whatever it would have done to a reader: a FIFO nobody
// writes, a device without end, a folder, a socket, each also behind a link.
TEST(RegularFile, AnythingButARegularFileIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = dir.filePath(QStringLiteral("socket"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    struct Case {
        const char* name;
        QString target;
        const char* reason;
    };
    const Case cases[] = {
        {"fifo", fifo, "a FIFO"},
        {"zero", QStringLiteral("/dev/zero"), "a character device"},
        {"folder", dir.filePath(QStringLiteral("folder")), "a directory"},
        {"socket", socketPath, "a socket"},
    };
    for (const Case& c : cases) {
        const QString link = dir.filePath(QStringLiteral("link-to-") + QString::fromLatin1(c.name));
        ASSERT_TRUE(QFile::link(c.target, link));
        for (const QString& path : {c.target, link}) {
            SCOPED_TRACE(path.toStdString());
            QElapsedTimer clock;
            clock.start();
            QString why;
            RegularFile file;
            EXPECT_FALSE(file.open(path, 4096, &why));
            EXPECT_FALSE(file.isOpen());
            EXPECT_EQ(why, QStringLiteral("not a regular file (%1)").arg(QString::fromLatin1(c.reason)));
            EXPECT_FALSE(RegularFile::read(path, 4096, &why));
            why.clear();
            EXPECT_EQ(RegularFile::openToAppend(QFile::encodeName(path), &why), -1);
            EXPECT_EQ(why, QStringLiteral("not a regular file (%1)").arg(QString::fromLatin1(c.reason)));
            EXPECT_LT(clock.elapsed(), 1000);
        }
    }
    ::close(sock);
    QString why;
    EXPECT_FALSE(RegularFile::read(dir.filePath(QStringLiteral("missing")), 4096, &why));
    EXPECT_EQ(why, QStringLiteral("No such file or directory"));
}

// What must still be read: an ordinary file, an empty one, one exactly at the bound, one behind a
// link; a file past its bound is refused.
TEST(RegularFile, ARegularFileIsReadWithinItsBound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("link.url"));
    ASSERT_TRUE(write(link, "https://example.com/a.png\n"));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(write(empty, {}));
    const QString atBound = dir.filePath(QStringLiteral("at-bound"));
    ASSERT_TRUE(write(atBound, QByteArray(4096, 'x')));
    const QString pastBound = dir.filePath(QStringLiteral("past-bound"));
    ASSERT_TRUE(write(pastBound, QByteArray(4097, 'x')));
    const QString symlink = dir.filePath(QStringLiteral("symlink.url"));
    ASSERT_TRUE(QFile::link(link, symlink));

    struct Case {
        QString path;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {link, QByteArray("https://example.com/a.png\n")},
        {empty, QByteArray()},
        {atBound, QByteArray(4096, 'x')},
        {symlink, QByteArray("https://example.com/a.png\n")},
        {pastBound, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString why;
        const std::optional<QByteArray> got = RegularFile::read(c.path, 4096, &why);
        EXPECT_EQ(got, c.expected);
        if (!c.expected) {
            EXPECT_EQ(why, QStringLiteral("larger than 4096 bytes"));
        }
    }

    RegularFile opened;
    ASSERT_TRUE(opened.open(link, -1));
    EXPECT_EQ(opened.size(), 26);
    EXPECT_EQ(opened.file().readAll(), QByteArray("https://example.com/a.png\n"));

    // Appending: at the end of the file, also behind a link; a missing file is not made.
    for (const QString& path : {link, symlink}) {
        const int fd = RegularFile::openToAppend(QFile::encodeName(path));
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "+", 1), 1);
        ::close(fd);
    }
    EXPECT_EQ(RegularFile::read(link, 4096), QByteArray("https://example.com/a.png\n++"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_EQ(RegularFile::openToAppend(QFile::encodeName(missing)), -1);
    EXPECT_FALSE(QFile::exists(missing));
}
