#include "platform/UserDefaults.h"

#include "platform/FileWriteCounter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using platform::UserDefaults;

TEST(UserDefaults, StandardFileFollowsXdgConfigHome)
{
    EXPECT_EQ(UserDefaults::standardFilePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Kestrova/Kestrova.conf");
}

TEST(UserDefaults, TellsAbsentFromStoredAndRejectsWrongForms)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("Kestrova.conf"));
    EXPECT_FALSE(defaults.string("ftpHost"));
    EXPECT_FALSE(defaults.integer("ftpPort"));
    EXPECT_FALSE(defaults.boolean("useSFTP"));

    defaults.setString("ftpHost", "");
    defaults.setInteger("ftpPort", 2121);
    defaults.setBool("useSFTP", true);
    defaults.setString("text", "a, b = c; \"d\"");
    ASSERT_TRUE(defaults.sync());

    UserDefaults reread(dir.filePath("Kestrova.conf"));
    ASSERT_TRUE(reread.string("ftpHost"));
    EXPECT_EQ(*reread.string("ftpHost"), "");
    EXPECT_EQ(reread.integer("ftpPort"), 2121);
    EXPECT_EQ(reread.boolean("useSFTP"), true);
    EXPECT_EQ(*reread.string("text"), "a, b = c; \"d\"");

    reread.setString("ftpPort", "abc");
    EXPECT_FALSE(reread.integer("ftpPort"));
    EXPECT_TRUE(reread.contains("ftpPort"));
    reread.remove("ftpPort");
    EXPECT_FALSE(reread.contains("ftpPort"));
}

TEST(UserDefaults, ReadsHandWrittenTopLevelKeys)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("Kestrova.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nuploadProvider=ssh\nftpPort=0\nuseFTPS=false\nbaseURL=http://a,b\n");
    file.close();
    UserDefaults defaults(file.fileName());
    EXPECT_EQ(*defaults.string("uploadProvider"), "ssh");
    EXPECT_EQ(defaults.integer("ftpPort"), 0);
    EXPECT_EQ(defaults.boolean("useFTPS"), false);
    EXPECT_EQ(*defaults.string("baseURL"), "http://a,b");
}

TEST(UserDefaults, ChangesAreWrittenOnceAtTheSyncOrWhenTheLastCopyEnds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Kestrova.conf");
    ASSERT_TRUE(test::writeFile(path, "[General]\nftpHost=old\n"));
    test::FileWriteCounter counter(path);
    ASSERT_TRUE(counter.isValid());
    {
        UserDefaults defaults(path);
        for (int i = 0; i < 13; ++i)
            defaults.setInteger(QString("key%1").arg(i), i);
        defaults.setString("ftpHost", "new");
        defaults.remove("key0");
        EXPECT_EQ(counter.writes(), 0);
        // Read back before the write, through this object and through another.
        EXPECT_EQ(defaults.string("ftpHost"), "new");
        EXPECT_EQ(UserDefaults(path).integer("key12"), 12);
        EXPECT_FALSE(defaults.contains("key0"));
        ASSERT_TRUE(defaults.sync());
        EXPECT_EQ(counter.writes(), 1);
        EXPECT_TRUE(defaults.sync()) << "nothing left to write";
        EXPECT_EQ(counter.writes(), 1);

        UserDefaults copy = defaults;
        copy.setBool("useSFTP", true);
    }
    EXPECT_EQ(counter.writes(), 2) << "the change without a sync, written as the object ended";
    EXPECT_EQ(UserDefaults(path).boolean("useSFTP"), true);
    EXPECT_EQ(UserDefaults(path).string("ftpHost"), "new");
}

TEST(UserDefaults, ASyncThatCannotWriteTheFileSaysSo)
{
    // Root may write anywhere; a folder that is a file stops anyone.
    QTemporaryDir dir;
    ASSERT_TRUE(test::writeFile(dir.filePath("Kestrova"), "not a folder"));
    UserDefaults defaults(dir.filePath("Kestrova/Kestrova.conf"));
    defaults.setString("ftpHost", "example.org");
    EXPECT_FALSE(defaults.sync());
    // Still unwritten, still failing.
    EXPECT_FALSE(defaults.sync());
}

namespace {

// What is at `path`, as a comparison sees it: its kind, a link's target, a file's bytes.
QByteArray entry(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode))
        return "link to " + QFile::encodeName(QFileInfo(path).symLinkTarget());
    if (!S_ISREG(info.st_mode))
        return "kind " + QByteArray::number(info.st_mode & S_IFMT);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? "file " + file.readAll() : "unreadable";
}

} // namespace

// A settings file that is there but is no regular file within the bound is never read nor
// written: the settings of its path start empty and live in memory, shared by every copy, a sync
// fails, and the file is as it was afterwards. Beside them, a missing file and one at the bound are
// used as always.
TEST(UserDefaults, AFileThatCannotBeReadAsSettingsIsLeftUntouched)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray stored = "[General]\nftpHost=example.org\n";
    // Filled up with a comment.
    const QByteArray atBound = stored + ';' + QByteArray(UserDefaults::maxFileBytes - stored.size() - 1, '-');
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* why; // none: the file is used
    };
    const Case cases[] = {
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "not a regular file (a FIFO)"},
        {"a link to a FIFO", [&](const QString& path) { return QFile::link(fifo, path); }, "not a regular file (a FIFO)"},
        {"a link to /dev/zero", [](const QString& path) { return QFile::link("/dev/zero", path); },
         "not a regular file (a character device)"},
        {"a folder", [](const QString& path) { return QDir().mkpath(path); }, "not a regular file (a directory)"},
        {"past the bound", [&](const QString& path) { return test::writeFile(path, atBound + '-'); }, "larger than 1048576 bytes"},
        {"at the bound", [&](const QString& path) { return test::writeFile(path, atBound); }, nullptr},
        {"missing", [](const QString&) { return true; }, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString("Kestrova%1.conf").arg(++n));
        ASSERT_TRUE(c.make(path));
        const QByteArray before = entry(path);
        {
            UserDefaults defaults(path);
            EXPECT_EQ(defaults.whyNotRead(), c.why ? std::optional<QString>(c.why) : std::nullopt);
            const bool stored = !c.why && before != "nothing";
            EXPECT_EQ(defaults.string("ftpHost"), stored ? std::optional<QString>("example.org") : std::nullopt);
            defaults.setString("ftpHost", "changed.org");
            defaults.setInteger("ftpPort", 2121);
            defaults.setBool("useSFTP", true);
            // Seen through another object of the same path, as changes not yet written are.
            UserDefaults other(path);
            EXPECT_EQ(other.string("ftpHost"), "changed.org");
            EXPECT_EQ(other.integer("ftpPort"), 2121);
            EXPECT_EQ(other.boolean("useSFTP"), true);
            other.remove("ftpPort");
            EXPECT_FALSE(defaults.contains("ftpPort"));
            EXPECT_EQ(defaults.sync(), c.why == nullptr);
        }
        if (!c.why) {
            EXPECT_TRUE(entry(path).contains("ftpHost=changed.org"));
            continue;
        }
        EXPECT_EQ(entry(path), before);
        EXPECT_FALSE(QFile::exists(path + ".lock"));
        // Left alone for the rest of the process, whatever comes to have its name.
        QFile::remove(path);
        ASSERT_TRUE(test::writeFile(path, stored) || before.startsWith("kind 16384"));
        EXPECT_EQ(UserDefaults(path).whyNotRead(), std::optional<QString>(c.why));
        EXPECT_EQ(UserDefaults(path).string("ftpHost"), "changed.org");
    }
}
