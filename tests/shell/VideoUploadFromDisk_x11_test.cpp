// The built program uploads a recording from its preview to a real local FTP server as the file on
// disk is: something else put in the recording's place is refused unread (a FIFO would hold the
// read for ever, /dev/zero never end), and a recording that grows while its data goes out fails the
// upload. Each time the user is told why, nothing is filed, and the program runs on.
#include "shell/VideoPreviewDriving.h"
#include "uploads/LocalServers.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace previewtest;

TEST(VideoUploadFromDiskX11, ARecordingThatIsNoRegularFileOrGrowsWhileSentFailsWithItsReason)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // 2 KiB a second: a recording of 2 s (some 10 KB) is still going out when it grows.
    test::LocalFtpServer server("tester", "", {}, false, 2 * 1024);
    ASSERT_GT(server.port(), 0) << server.log().toStdString();
    ProgramRun run;
    ASSERT_TRUE(run.start(QString("[General]\nuploadProvider=ssh\nlastUsedUploadProvider=ssh\nftpHost=127.0.0.1\nftpPort=%1\n"
                                  "ftpUsername=tester\nftpDirectory=/clips\nbaseURL=http://127.0.0.1\n")
                              .arg(server.port())));
    const test::Session& session = run.session;
    QGuiApplication::clipboard()->setText("earlier");
    QString recording;
    ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(session, &recording));
    const QString original = scratch.path() + "/original.mp4";
    ASSERT_TRUE(QFile::copy(recording, original));

    enum class Then { fifo, linkToZero, grows };
    const struct {
        const char* what;
        Then then;
        const char* reason;
    } cases[] = {
        {"a FIFO in its place", Then::fifo, "not a regular file (a FIFO)"},
        {"a link to /dev/zero in its place", Then::linkToZero, "not a regular file (a character device)"},
        {"it grows while its data goes out", Then::grows, "Файл изменился во время загрузки"},
    };
    const QString failed = "VideoPreviewWindow: SSH upload failed with error: ";
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(recording);
        switch (c.then) {
        case Then::fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(recording).constData(), 0600), 0); break;
        case Then::linkToZero: ASSERT_TRUE(QFile::link("/dev/zero", recording)); break;
        case Then::grows: ASSERT_TRUE(QFile::copy(original, recording)); break;
        }
        ASSERT_TRUE(keyInWindow(kPreviewTitle, "ctrl+u"));
        if (c.then == Then::grows) {
            ASSERT_TRUE(test::waitUntil([&] { return !server.commands().filter(QRegularExpression("^STOR ")).isEmpty(); }, 30s))
                << session.logText().toStdString();
            QFile grow(recording);
            ASSERT_TRUE(grow.open(QIODevice::Append));
            ASSERT_EQ(grow.write("more"), 4);
        }

        // Told to the user, in the program's words, and logged with the reason.
        const bool ended = test::waitUntil([&] {
            return session.logText().count(failed) > failures || run.process->state() == QProcess::NotRunning;
        }, 60s);
        ASSERT_TRUE(ended) << session.logText().toStdString();
        ASSERT_EQ(run.process->state(), QProcess::Running) << "the program ended: " << session.logText().toStdString();
        ++failures;
        const QString line = session.lastCapture(QRegularExpression(QRegularExpression::escape(failed) + "(.*)$"));
        EXPECT_TRUE(line.contains(QString("\"%1\"").arg(QString::fromUtf8(c.reason)))) << line.toStdString();
        ASSERT_TRUE(test::waitUntil([] { return test::visibleWindowNamed("^Kestrova$").has_value(); }, 10s)) << "an alert";
        ASSERT_TRUE(keyInWindow("^Kestrova$", "Return"));
        ASSERT_TRUE(test::waitUntil([] { return !test::visibleWindowNamed("^Kestrova$").has_value(); }, 10s));

        // Nothing filed, no link; the preview stays for another try.
        EXPECT_FALSE(run.console->waitForStart("Video added to history", 300ms)) << run.console->text().toStdString();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
        EXPECT_TRUE(previewShown());
        if (c.then != Then::grows) {
            EXPECT_TRUE(server.commands().filter(QRegularExpression("^STOR ")).isEmpty()) << "nothing was sent";
        }
    }
    QFile::remove(recording);
    test::stop(*run.process);
    EXPECT_EQ(run.process->exitCode(), 0);
}
