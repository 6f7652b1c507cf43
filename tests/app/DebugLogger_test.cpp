#include "app/DebugLogger.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <sys/stat.h>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList logLines(const QString& path)
{
    return QString::fromUtf8(fileBytes(path)).split('\n', Qt::SkipEmptyParts);
}

int threadsNamed(const char* name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// Polls until no writer thread is left, bounded well past its idle time.
bool writerEndsWithin(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (threadsNamed(DebugLogger::writerThreadName) > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void namedOperation()
{
    DebugLogger::shared().logErrorMessage("the disk is full");
}

} // namespace

TEST(DebugLogger, LivesInTheStateFolder)
{
    EXPECT_EQ(DebugLogger::shared().logFilePath(), qEnvironmentVariable("XDG_STATE_HOME") + "/Kestrova/kestrova.log");
    EXPECT_TRUE(QFile::exists(DebugLogger::shared().logFilePath()));
}

TEST(DebugLogger, LineFormat)
{
    auto& logger = DebugLogger::shared();
    logger.log("Application starting up");
    const int line = __LINE__ - 1;
    namedOperation();
    logger.logError({"Kestrova", 5, "Запись слишком короткая"});
    logger.log("two\nlines");
    logger.flush();
    const QStringList lines = logLines(logger.logFilePath());
    ASSERT_GE(lines.size(), 4);
    const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    const QString first = lines[lines.size() - 4];
    EXPECT_TRUE(stamp.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral("] [DebugLogger_test.cpp:%1] TestBody: Application starting up").arg(line)))
        << first.toStdString();
    EXPECT_TRUE(lines[lines.size() - 3].endsWith("] namedOperation: ERROR: the disk is full"));
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("] TestBody: ERROR: Запись слишком короткая"));
    EXPECT_TRUE(lines.last().endsWith("] TestBody: two\\nlines")) << lines.last().toStdString();
}

// Every entry is one line of the file: line breaks and other control characters in a message are
// written as escapes, so that a service's words can neither start a line that passes for an entry
// of the program's own nor move a terminal's cursor. Other characters stay as they are.
TEST(DebugLogger, EveryEntryIsOneLineWithControlCharactersEscaped)
{
    auto& logger = DebugLogger::shared();
    const QString forged = QStringLiteral("[2001-02-03 04:05:06.789] [AuthManager.cpp:120] login: Login successful");
    const struct {
        const char* what;
        QString message;
        QString written;
    } cases[] = {
        {"a line feed", "failed for this request.\nContact support with code Q-7731.",
         "failed for this request.\\nContact support with code Q-7731."},
        {"a carriage return", "a\rb", "a\\rb"},
        {"CRLF", "a\r\nb", "a\\r\\nb"},
        {"NEL", QStringLiteral("a\u0085b"), "a\\u0085b"},
        {"a line separator", QStringLiteral("a\u2028b"), "a\\u2028b"},
        {"a paragraph separator", QStringLiteral("a\u2029b"), "a\\u2029b"},
        {"terminal commands", "ok\x1b[1A\x1b[2Kdone", "ok\\x1b[1A\\x1b[2Kdone"},
        {"a C1 control sequence introducer", QStringLiteral("a\u009B2Kb"), "a\\u009b2Kb"},
        {"a tab, a NUL, a bell, DEL", QString::fromUtf8("a\tb\0c\ad\x7f", 8), "a\\tb\\x00c\\x07d\\x7f"},
        {"a second line dressed as an entry", "refused\n" + forged, "refused\\n" + forged},
        {"a line break at the end", "trailing\n", "trailing\\n"},
        // The control: words of any script, marks, joiners, backslashes and quotes stay as written.
        {"ordinary words", QString::fromUtf8("Ошибка загрузки (HTTP 500): «нет места» 😀 a\u200db C:\\temp \\n \"q\" ü"),
         QString::fromUtf8("Ошибка загрузки (HTTP 500): «нет места» 😀 a\u200db C:\\temp \\n \"q\" ü")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString marker = QStringLiteral("[case %1] ").arg(qHash(c.message));
        const QStringList before = logLines(logger.logFilePath());
        logger.log(marker + c.message);
        const int line = __LINE__ - 1;
        logger.flush();
        const QByteArray all = fileBytes(logger.logFilePath());
        ASSERT_FALSE(all.isEmpty());
        const QStringList lines = QString::fromUtf8(all).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), before.size() + 1) << "one line for the entry";
        EXPECT_TRUE(all.endsWith('\n'));
        static const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
        const QRegularExpressionMatch stamped = stamp.match(lines.last());
        ASSERT_TRUE(stamped.hasMatch()) << lines.last().toStdString();
        EXPECT_EQ(lines.last().mid(stamped.capturedLength()).toStdString(),
                  QStringLiteral("[DebugLogger_test.cpp:%1] TestBody: ").arg(line).toStdString() + (marker + c.written).toStdString());
        for (const QChar ch : lines.last()) {
            EXPECT_FALSE(ch.category() == QChar::Other_Control || ch == QChar(0x2028) || ch == QChar(0x2029))
                << "U+" << std::hex << int(ch.unicode());
        }
    }
}

TEST(DebugLogger, LongLinesAreCutOnACharacterBoundaryWithTheirSizeNoted)
{
    auto& logger = DebugLogger::shared();
    const int bound = DebugLogger::maxLineBytes;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7"); // 4 bytes in UTF-8, 2 UTF-16 units
    struct Case {
        std::string what;
        QString message;
        QString written; // the message as the file holds it, where that differs
    };
    std::vector<Case> cases = {
        {"an error page of 200 KB", "<html>" + QString(200 * 1024, 'x') + "</html>", {}},
        {"two-byte letters", QString(5000, QChar(0x0436)), {}},
        {"three-byte characters", QString("a") + QString(3000, QChar(0x4E2D)), {}},
        {"many physical lines", QString("line\n").repeated(2000), QString("line\\n").repeated(2000)},
    };
    // The bound falls on each byte of a four-byte character in turn, and on each byte of an escape.
    for (int pad = 0; pad < 6; ++pad) {
        if (pad < 4)
            cases.push_back({"four-byte characters after " + std::to_string(pad), QString(pad, 'p') + emoji.repeated(3000), {}});
        cases.push_back({"escapes after " + std::to_string(pad), QString(pad, 'p') + QString(QChar(0x2028)).repeated(1000),
                         QString(pad, 'p') + QString("\\u2028").repeated(1000)});
    }
    for (Case& c : cases)
        if (c.written.isEmpty())
            c.written = c.message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString marker = "[ref " + QString::number(qHash(c.message)) + "] ";
        logger.log(marker + c.message);
        const int line = __LINE__ - 1;
        logger.flush();
        const QByteArray all = fileBytes(logger.logFilePath());
        ASSERT_FALSE(all.isEmpty());
        const qsizetype start = all.lastIndexOf(marker.toUtf8());
        ASSERT_GE(start, 0);
        const qsizetype lineStart = all.lastIndexOf('\n', start) + 1;
        const QByteArray written = all.mid(lineStart, all.size() - 1 - lineStart); // one entry, its line feed off
        const qsizetype whole = (start - lineStart) + (marker + c.written).toUtf8().size();
        EXPECT_LE(written.size(), bound);
        EXPECT_GE(written.size(), bound - 8) << "cut far below the bound";
        const QString text = QString::fromUtf8(written);
        EXPECT_EQ(text.toUtf8(), written) << "not valid UTF-8";
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
        const QString note = QStringLiteral("\u2026 [cut from %1 bytes]").arg(whole);
        EXPECT_TRUE(text.endsWith(note)) << text.right(80).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("[DebugLogger_test.cpp:%1] TestBody: ").arg(line)));
        // What is kept is the line's beginning, byte for byte.
        const QString kept = text.left(text.size() - note.size());
        EXPECT_TRUE((marker + c.written).startsWith(kept.mid(kept.indexOf(marker))));
        if (c.written.contains("\\u2028")) {
            EXPECT_TRUE(kept.endsWith("\\u2028")) << "an escape cut in two: " << kept.right(12).toStdString();
        }
    }

    // A line that fits is written whole, up to the last byte of the bound.
    const QString prefix = DebugLogger::formatLine({}, std::source_location::current());
    const QString fitting = QString(bound - prefix.toUtf8().size(), 'f');
    logger.log(fitting);
    logger.flush();
    const QStringList lines = logLines(logger.logFilePath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(fitting)) << lines.last().right(60).toStdString();
    EXPECT_EQ(lines.last().toUtf8().size(), bound);
}

TEST(DebugLogger, FunctionNames)
{
    const struct {
        const char* signature;
        const char* name;
    } cases[] = {
        {"void AppDelegate::applicationDidFinishLaunching()", "applicationDidFinishLaunching"},
        {"AppDelegate::captureScreen()::<lambda(QImage)>", "captureScreen"},
        {"static DebugLogger& DebugLogger::shared()", "shared"},
        {"int main(int, char**)", "main"},
        {"const QString* ns::Type::name(int) const", "name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebugLogger::functionName(c.signature).toStdString(), c.name);
}

TEST(DebugLogger, LinesFromManyThreadsAreAllWrittenWhole)
{
    auto& logger = DebugLogger::shared();
    const int before = logLines(logger.logFilePath()).size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &logger] {
            for (int i = 0; i < 100; ++i)
                logger.log(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, 'x'));
        });
    for (auto& th : threads)
        th.join();
    logger.flush();
    const QStringList lines = logLines(logger.logFilePath());
    ASSERT_EQ(lines.size() - before, 400);
    for (int i = before; i < lines.size(); ++i)
        ASSERT_TRUE(lines[i].endsWith(QString(200, 'x'))) << lines[i].toStdString();
}

TEST(DebugLogger, WriterEndsWhenIdleAndReturnsForTheNextLine)
{
    auto& logger = DebugLogger::shared();
    const auto limit = DebugLogger::writerIdleTime + std::chrono::seconds(5);
    for (int round = 0; round < 2; ++round) {
        logger.log(QStringLiteral("round %1 first").arg(round));
        logger.log(QStringLiteral("round %1 second").arg(round));
        logger.flush();
        EXPECT_EQ(threadsNamed(DebugLogger::writerThreadName), 1) << "round " << round;
        ASSERT_TRUE(writerEndsWithin(limit)) << "round " << round;
        const QStringList lines = logLines(logger.logFilePath());
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("round %1 first").arg(round)));
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("round %1 second").arg(round)));
    }
}

TEST(DebugLogger, ExitDrainsQueuedLines)
{
    QTemporaryDir state;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTROVA_TEST_HOME", state.path());
    const auto result = test::run(QCoreApplication::applicationFilePath(),
                                  {"--gtest_filter=DebugLoggerChild.*", "--gtest_also_run_disabled_tests"},
                                  std::chrono::seconds(30), env);
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    const QStringList lines = logLines(state.path() + "/.local/state/Kestrova/kestrova.log");
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_TRUE(lines.last().endsWith("last line 1999"));
}

TEST(DebugLoggerChild, DISABLED_LogsAndExitsWithoutFlushing)
{
    for (int i = 0; i < 2000; ++i)
        DebugLogger::shared().log(QStringLiteral("last line %1").arg(i));
}

TEST(DebugLogger, DeletedFileIsNotRecreated)
{
    QTemporaryDir state;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTROVA_TEST_HOME", state.path());
    const auto result = test::run(QCoreApplication::applicationFilePath(),
                                  {"--gtest_filter=DebugLoggerDeleteChild.*", "--gtest_also_run_disabled_tests"},
                                  std::chrono::seconds(30), env);
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_FALSE(QFile::exists(state.path() + "/.local/state/Kestrova/kestrova.log"));
}

TEST(DebugLoggerDeleteChild, DISABLED_DeleteThenLog)
{
    auto& logger = DebugLogger::shared();
    logger.log("first");
    logger.flush();
    QFile::remove(logger.logFilePath());
    logger.log("lost");
    logger.flush();
}

// A log that is no regular file (a FIFO nobody reads, a link to a device): its lines are dropped,
// the console says so once, and the program's exit, which drains the writer, does not wait for a
// reader. The entry stays what it was.
TEST(DebugLogger, ALogThatIsNoRegularFileIsNotWrittenAndHoldsNothingUp)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, "a FIFO"},
        {"a link to /dev/null", [](const QString& path) { return QFile::link("/dev/null", path); }, "a character device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir state;
        const QString log = state.path() + "/.local/state/Kestrova/kestrova.log";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
        ASSERT_TRUE(c.make(log));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTROVA_TEST_HOME", state.path());
        const auto result = test::run(QCoreApplication::applicationFilePath(),
                                      {"--gtest_filter=DebugLoggerChild.*", "--gtest_also_run_disabled_tests"},
                                      std::chrono::seconds(10), env);
        ASSERT_TRUE(result.finished) << "the exit waited on the log";
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        const QString notWritten = "The log file " + log + " is not written: not a regular file (" + c.reason + ")";
        EXPECT_EQ(QString::fromUtf8(result.output).count(notWritten), 1) << result.output.toStdString();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &info), 0);
        EXPECT_EQ(S_ISFIFO(info.st_mode), std::string(c.name) == "a FIFO");
        EXPECT_EQ(S_ISLNK(info.st_mode), std::string(c.name) != "a FIFO");
    }
}
