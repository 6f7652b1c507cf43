// Save in the built program's preview copies the recording as the file on disk is: something else
// put in the recording's place is refused unread (a FIFO would hold the program in its open, a link
// to /dev/zero would copy zeros until the disk is full), with the reason told; nothing is written
// where the copy was to go, and the window and the recording stay. An ordinary recording is copied
// byte for byte.
#include "shell/VideoPreviewDriving.h"
#include "support/SanitizedBuild.h"
#include "support/WindowPing.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace previewtest;

namespace {

// The bytes every file in `folder` holds, together.
qint64 bytesIn(const QString& folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().isSymLink() ? 0 : files.fileInfo().size();
    }
    return total;
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Ctrl+S in the preview, which the alert before may have left without the keyboard, then Return
// once the save panel has it: a Return that reached the preview would be done.
void saveAsProposed()
{
    ASSERT_TRUE(keyInWindow(kPreviewTitle, "ctrl+s"));
    ASSERT_TRUE(waitForKeyboardIn(kSavePanelTitle));
    ASSERT_TRUE(test::xdotoolBlocking({"key", "Return"}));
}

} // namespace

TEST(VideoSaveFromDiskX11, ARecordingThatIsNoRegularFileIsNotSavedAndAnOrdinaryOneIsCopiedWhole)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    ProgramRun run;
    ASSERT_TRUE(run.start("[General]\n"));
    const test::Session& session = run.session;
    QString recording;
    ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(session, &recording));
    const QString folder = QFileInfo(recording).path();
    const QString original = scratch.path() + "/original.mp4";
    ASSERT_TRUE(QFile::copy(recording, original));
    test::WindowPing ping;
    ASSERT_TRUE(ping.isValid());

    enum class Then { fifo, linkToZero, gone };
    const struct {
        const char* what;
        Then then;
        const char* reason;
    } cases[] = {
        {"a FIFO in its place", Then::fifo, "not a regular file (a FIFO)"},
        {"a link to /dev/zero in its place", Then::linkToZero, "not a regular file (a character device)"},
        {"it is gone", Then::gone, "No such file or directory"},
    };
    const QString failed = "saveAsMP4: ERROR: ";
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(recording);
        switch (c.then) {
        case Then::fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(recording).constData(), 0600), 0); break;
        case Then::linkToZero: ASSERT_TRUE(QFile::link("/dev/zero", recording)); break;
        case Then::gone: break;
        }
        const QStringList before = namesIn(folder);
        ASSERT_NO_FATAL_FAILURE(saveAsProposed());

        // Told, with the reason, at once; a copy of zeros that has begun to fill the disk is ended
        // here, long before it gets far.
        const bool told = test::waitUntil([&] {
            return session.count(failed + c.reason) > 0 || bytesIn(folder) > 64 * 1024 * 1024
                   || run.process->state() == QProcess::NotRunning;
        }, 20s);
        if (bytesIn(folder) > 64 * 1024 * 1024)
            test::stop(*run.process, SIGKILL);
        ASSERT_TRUE(told) << "nothing was said; the log ends: " << session.logText().right(2000).toStdString();
        ASSERT_EQ(run.process->state(), QProcess::Running) << "the program ended: " << session.logText().right(2000).toStdString();
        ASSERT_EQ(session.count(failed + c.reason), 1) << session.logText().right(2000).toStdString();
        ++failures;
        ASSERT_TRUE(test::waitUntil([] { return test::visibleWindowNamed("^Kestrova$").has_value(); }, 10s)) << "an alert";
        // The program answers while its alert is up.
        const std::optional<quint32> alert = test::visibleWindowNamed("^Kestrova$");
        ASSERT_TRUE(alert);
        EXPECT_TRUE(ping.ping({*alert}, test::timeLimit(2s)).has_value()) << "the program does not answer";
        ASSERT_TRUE(keyInWindow("^Kestrova$", "Return"));
        ASSERT_TRUE(test::waitUntil([] { return !test::visibleWindowNamed("^Kestrova$").has_value(); }, 10s));

        // Nothing written where the copy was to go; the window and what is at the recording's name stay.
        EXPECT_EQ(namesIn(folder), before);
        EXPECT_TRUE(previewShown());
        EXPECT_FALSE(run.console->waitForStart("Video saved to: ", 300ms)) << run.console->text().toStdString();
        struct stat info {};
        if (c.then == Then::gone) {
            EXPECT_NE(::lstat(QFile::encodeName(recording).constData(), &info), 0);
        } else {
            ASSERT_EQ(::lstat(QFile::encodeName(recording).constData(), &info), 0);
            EXPECT_EQ(S_ISFIFO(info.st_mode), c.then == Then::fifo);
            EXPECT_EQ(S_ISLNK(info.st_mode), c.then == Then::linkToZero);
        }
    }
    EXPECT_EQ(failures, 3);

    // The control: the recording back as it was is saved whole.
    QFile::remove(recording);
    ASSERT_TRUE(QFile::copy(original, recording));
    ASSERT_NO_FATAL_FAILURE(saveAsProposed());
    ASSERT_TRUE(run.console->waitForStart("Video saved to: ", 15s)) << run.console->text().toStdString();
    const QString copy = consoleCapture(*run.console, "Video saved to: ");
    EXPECT_EQ(bytes(copy), bytes(original)) << copy.toStdString();
    EXPECT_FALSE(bytes(copy).isEmpty());
    test::stop(*run.process);
    EXPECT_EQ(run.process->exitCode(), 0);
}
