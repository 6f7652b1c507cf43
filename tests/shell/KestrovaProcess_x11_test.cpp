// The built program on the test X server: a hot key from the settings file reaches the delegate.
#include "platform/FileWriteCounter.h"
#include "recording/MediaFileProbe.h"
#include "recording/RecordingControlsView.h"
#include "recording/RecordingControlsWindow.h"
#include "shell/PrivateXServer.h"
#include "shell/ProgramSettingsWindow.h"
#include "shell/SettingsWindowLayout.h"
#include "support/OpenboxSession.h"
#include "support/ProcessConsole.h"
#include "support/ProcessSession.h"
#include "support/ReadOnlyFolder.h"
#include "support/SanitizedBuild.h"
#include "support/TrayHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QToolButton>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using test::askToClose;
using test::SettingsWindowOfTheProgram;
using test::visibleWindows;

namespace {

const QString launched = "Application finished launching";
const QString refused = "Another instance is already running, terminating";
// Recovery at a launch, for the in-progress file of a recording another copy is writing.
const QString inUse = ", being written by a running recording";

// A second start: it tells the running copy, logs its line and exits 0.
void startAgain(const test::Session& session, int times)
{
    auto second = session.start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(session.waitForLog(refused, times)) << session.logText().toStdString();
}

} // namespace

TEST(KestrovaProcessX11, StartingAgainWithATrayOpensTheRunningCopysMenu)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::Session session;
    auto first = session.start();
    ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();
    // Counted with the icon in the tray: it is no menu.
    ASSERT_TRUE(test::trayIconOf(*first)) << "the program has no icon in the tray";
    const int before = visibleWindows(*first).size();

    ASSERT_TRUE(test::xdotoolBlocking({"mousemove", "700", "500"}));
    startAgain(session, 1);
    EXPECT_TRUE(session.waitForLog("applicationShouldHandleReopen: Reopen requested, visible windows: false"))
        << session.logText().toStdString();
    // The status menu: one more window of the first copy on the screen.
    EXPECT_TRUE(test::waitUntil([&] { return visibleWindows(*first).size() > before; }, 5s));
    EXPECT_EQ(session.count(launched), 1);
    EXPECT_EQ(first->state(), QProcess::Running);
    test::stop(*first);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST(KestrovaProcessX11, StartingAgainWithoutATrayShowsTheClosedSettingsWindow)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::Session session;
    auto first = session.start();
    ASSERT_TRUE(session.waitForLog("No system tray available; opening the settings window so that Kestrova stays reachable", 1, 10s))
        << session.logText().toStdString();
    QStringList settings;
    ASSERT_TRUE(test::waitUntil([&] { return !(settings = visibleWindows(*first, "Настройки")).isEmpty(); }, 5s));

    // Closed and shown again twice: the window a second start shows answers the close button too.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(askToClose(settings.first().toUInt()));
        ASSERT_TRUE(test::waitUntil([&] { return visibleWindows(*first, "Настройки").isEmpty(); }, 5s));
        EXPECT_EQ(first->state(), QProcess::Running); // a tray application: it runs on

        startAgain(session, round);
        ASSERT_TRUE(test::waitUntil([&] { return !(settings = visibleWindows(*first, "Настройки")).isEmpty(); }, 5s))
            << session.logText().toStdString();
    }
    EXPECT_EQ(session.count(launched), 1);
    test::stop(*first);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST(KestrovaProcessX11, HotKeysFromTheSettingsFileStartTheirFlows)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf",
                                "[General]\nscreenshotHotkey=ctrl+alt+k\nfullScreenHotkey=f13\nscreenRecordingHotkey=ctrl+alt+r\n"));

    auto process = session.start();
    test::ProcessConsole console(*process);
    ASSERT_TRUE(console.waitFor("Successfully registered area hotkey: ctrl+alt+k")) << console.text().toStdString();
    EXPECT_TRUE(console.waitFor("Invalid hotkey string for fullScreen: f13"));
    EXPECT_TRUE(console.waitFor("Successfully registered screenRecording hotkey: ctrl+alt+r"));
    ASSERT_TRUE(session.waitForLog("Application finished launching"));
    // On X11 the root window can be read: no permission window, straight to the tray.
    EXPECT_EQ(session.count("checkPermissionsOnLaunch: Screen recording permission already granted"), 1);
    EXPECT_TRUE(session.logText().contains(QRegularExpression(R"(Lifecycle: didFinishLaunching \| policy=accessory \|)")));

    ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+r"}));
    EXPECT_TRUE(session.waitForLog("startScreenRecording: Starting screen recording - checking permissions first"))
        << session.logText().toStdString();
    // The recording's selection window holds the keyboard: Esc gives it back.
    EXPECT_TRUE(session.waitForLog("ScreenRecordingSelectionWindow: Window made key and front"));
    ASSERT_TRUE(test::waitUntil([&] { return test::fullScreenWindowWithTheKeyboard(process->processId()).has_value(); }, 10s))
        << "the selection has not the keyboard";
    ASSERT_TRUE(test::xdotoolBlocking({"key", "Escape"}));
    EXPECT_TRUE(session.waitForLog("Screen recording cancelled by user or invalid selection")) << session.logText().toStdString();
    // Last: the area capture may take the keyboard for its overlay.
    ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+k"}));
    EXPECT_TRUE(console.waitFor("AppDelegate: Closing any existing preview window before capturing new screenshot"))
        << console.text().toStdString();

    test::stop(*process);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(console.waitFor("Kestrova app terminating", 2s));
    EXPECT_TRUE(session.logLines().last().contains("Lifecycle: applicationWillTerminate"));
}

TEST(KestrovaProcessX11, AtIdleItHoldsNeitherTheWebViewNorAGLDriverNorGStreamer)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    auto process = session.start();
    ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();
    test::spin(1s);
    QFile maps(QString("/proc/%1/maps").arg(process->processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    // Loaded at the first sign-in, the first GL use and the first video preview or recording.
    for (const char* library : {"libQt6WebEngine", "libkestrova_yandex_webview", "_dri.so", "libgallium", "libgstreamer"})
        EXPECT_FALSE(mapped.contains(library)) << library;
    test::stop(*process);
}

namespace {

// The names of the process's threads, as /proc shows them (cut to 15 characters).
QStringList threadNames(qint64 pid)
{
    QStringList names;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

} // namespace

TEST(KestrovaProcessX11, AtIdleNoLogWriterThreadWaits)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    auto process = session.start();
    ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();
    // The log writer ends about 2 s after the last launch line; bounded well past that.
    QStringList names;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        test::spin(200ms);
        names = threadNames(process->processId());
    } while (names.contains("kestrova-log") && std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(names.contains("kestrova-log")) << names.join(", ").toStdString();
    test::stop(*process);
}

TEST(KestrovaProcessX11, ASaveOfTheSettingsWindowWritesTheFileOnceAndSaysSoWhenItCannot)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::Session session;
    const QString folder = session.home() + "/config/Kestrova";
    const QString file = folder + "/Kestrova.conf";
    ASSERT_TRUE(test::writeFile(file, "[General]\nftpHost=example.org\n"));
    // Without a tray the program opens its settings window.
    auto process = session.start({{"LANGUAGE", "en"}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(session.waitForLog("No system tray available; opening the settings window so that Kestrova stays reachable", 1, 10s))
        << session.logText().toStdString();
    std::optional<QRect> window;
    ASSERT_TRUE(test::waitUntil([&] { return (window = test::visibleWindowGeometry("Настройки")).has_value(); }, 5s));
    // A click on a section of the sidebar saves; the rows are 34 points high, 6 apart, from 12 down.
    const auto clickSection = [&](int row) {
        return test::xdotool({"mousemove", QString::number(window->left() + 60), QString::number(window->top() + 12 + row * 40 + 19),
                              "click", "1"});
    };

    test::FileWriteCounter counter(file);
    ASSERT_TRUE(counter.isValid());
    ASSERT_TRUE(clickSection(1));
    ASSERT_TRUE(test::waitUntil([&] { return counter.writes() >= 1; }, 5s));
    // The keys of one save are written together, or one after another within the same moment.
    test::spin(300ms);
    EXPECT_EQ(counter.writes(), 1);
    EXPECT_FALSE(session.logText().contains("Could not write the settings file"));

    // The settings folder becomes a file: nobody, root included, can write the settings there.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(test::writeFile(folder, "not a folder"));
    ASSERT_TRUE(clickSection(2));
    EXPECT_TRUE(session.waitForLog("Could not write the settings file " + file)) << session.logText().toStdString();
    EXPECT_TRUE(test::waitUntil([] { return test::visibleWindowNamed("Settings not saved").has_value(); }, 5s));

    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
}

// A settings file that can be read but not written: opening the window loads a stored provider,
// which saves, and the alert about it comes above the window, not hidden under it where it would
// leave the window deaf to clicks. Closing the window saves too, and says so with no window left.
TEST(KestrovaProcessX11, ASettingsFileThatCannotBeWrittenIsSaidInFrontAlsoAtOpenAndClose)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::Session session;
    const QString folder = session.home() + "/config/Kestrova";
    const QString file = folder + "/Kestrova.conf";
    ASSERT_TRUE(test::writeFile(file, "[General]\nuploadProvider=ssh\nftpHost=example.org\n"));
    const test::ReadOnlyFolder readOnly(folder);
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.error();
    test::XDisplayFacts x;
    ASSERT_TRUE(x.isValid());
    const QString alertName = "Settings not saved";

    for (const bool windowManager : {false, true}) {
        SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
        std::optional<test::OpenboxSession> wm;
        if (windowManager && !wm.emplace().isRunning()) {
            ADD_FAILURE() << "openbox did not start";
            continue;
        }
        auto process = session.start({{"LANGUAGE", "en"}, {"LC_ALL", "C.UTF-8"}});
        const QString failed = "Could not write the settings file " + file;
        ASSERT_TRUE(test::waitUntil([&] { return visibleWindows(*process, alertName).size() == 1; }, 10s))
            << session.logText().toStdString();
        // xdotool gives up on a search when a window it walks goes away meanwhile (windows come
        // and go while the program and openbox start): asked again until both are found.
        quint32 settings = 0;
        quint32 alert = 0;
        test::waitUntil([&] {
            settings = visibleWindows(*process, "Настройки").value(0).toUInt();
            alert = visibleWindows(*process, alertName).value(0).toUInt();
            return settings != 0 && alert != 0;
        }, 5s);
        ASSERT_NE(settings, 0u);
        ASSERT_NE(alert, 0u);
        const auto alertAbove = [&] {
            const QList<xcb_window_t> stack = x.shownRootChildren();
            return stack.indexOf(x.topLevelOf(alert)) > stack.indexOf(x.topLevelOf(settings));
        };
        EXPECT_TRUE(test::waitUntil(alertAbove, 10s)) << "the alert is above the window";
        // And stays there, past the window's own raise.
        test::spin(1s);
        EXPECT_TRUE(alertAbove()) << "the alert stays above the window";

        ASSERT_TRUE(askToClose(alert));
        ASSERT_TRUE(test::waitUntil([&] { return visibleWindows(*process, alertName).isEmpty(); }, 5s));
        const int failures = session.count(failed);
        ASSERT_TRUE(askToClose(settings));
        ASSERT_TRUE(session.waitForLog(failed, failures + 1, 5s)) << session.logText().toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return visibleWindows(*process, alertName).size() == 1; }, 5s))
            << "the save at the close is announced";
        EXPECT_TRUE(visibleWindows(*process, "Настройки").isEmpty());

        test::stop(*process);
        EXPECT_EQ(process->exitCode(), 0);
    }
}

namespace {

// The centre of the stop button of the controls window that `session`'s copy placed and logged.
std::optional<QPoint> stopButton(const test::Session& session)
{
    QString frame;
    static const QRegularExpression placed(R"(Setting controls window frame to \((.*)\)$)");
    for (const QString& line : session.logLines())
        if (const auto match = placed.match(line); match.hasMatch())
            frame = match.captured(1);
    const QStringList numbers = frame.split(", ");
    if (numbers.size() != 4)
        return std::nullopt;
    RecordingControlsWindow layout([] {});
    layout.setAttribute(Qt::WA_DontShowOnScreen);
    layout.show();
    test::spin(50ms);
    QToolButton* stop = layout.controlsView()->stopButton();
    return QPoint(int(numbers[0].toDouble()), int(numbers[1].toDouble())) + stop->mapTo(&layout, stop->rect().center());
}

// The development hook selects an area of `session`'s copy started with it; Return on the setup
// panel starts the recording.
void startHookRecording(const test::Session& session)
{
    ASSERT_TRUE(session.waitForLog("RecordingSetupWindowController: window made key and front")) << session.logText().toStdString();
    ASSERT_TRUE(test::waitUntil([] {
        return test::run("/usr/bin/xdotool", {"getwindowfocus", "getwindowgeometry"}, 5s).output.contains("Geometry: 320x48");
    }, 5s)) << "the setup panel has the keyboard";
    ASSERT_TRUE(test::xdotoolBlocking({"key", "Return"}));
    ASSERT_TRUE(session.waitForLog("ScreenRecorder: FIRST frame captured successfully!")) << session.logText().toStdString();
}

// The number of the last frame the recording logged (every 30th is).
int lastLoggedFrame(const test::Session& session)
{
    static const QRegularExpression line(R"(ScreenRecorder: Frame (\d+) captured successfully)");
    int last = 0;
    for (auto it = line.globalMatch(session.logText()); it.hasNext();)
        last = std::max(last, it.next().captured(1).toInt());
    return last;
}

const QString writeFailed = "ScreenRecorder: ERROR - Writing the file failed, stopping";
const QString recovered = "AppDelegate: Recovered an unfinished recording: ";

// The recording looks for its file before the line of every 30th frame: two such lines from now
// on have seen a file filed away from under it. The frame it waited for, or 0 after a failure.
int waitForTwoChecksOfTheFile(const test::Session& session)
{
    const int seen = (lastLoggedFrame(session) / 30 + 2) * 30;
    const bool reached = test::waitUntil(
        [&] { return lastLoggedFrame(session) >= seen || session.logText().contains(writeFailed); }, 30s);
    return reached && !session.logText().contains(writeFailed) ? seen : 0;
}

// Stops the recording with the controls' stop button and checks the file it finished: whole,
// with at least `frames` frames, and no in-progress file left beside it.
void stopAndCheckTheRecording(const test::Session& session, int frames)
{
    const std::optional<QPoint> stop = stopButton(session);
    ASSERT_TRUE(stop) << session.logText().toStdString();
    ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(stop->x()), QString::number(stop->y()), "click", "1"}));
    ASSERT_TRUE(session.waitForLog("AppDelegate: Video preview window setup complete")) << session.logText().toStdString();
    QString path;
    static const QRegularExpression completed("Recording completed successfully: (.*)$");
    for (const QString& line : session.logLines())
        if (const auto match = completed.match(line); match.hasMatch())
            path = match.captured(1);
    ASSERT_FALSE(path.isEmpty()) << session.logText().toStdString();
    const media::Output checked = media::runTool(
        "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_TRUE(checked.ok && checked.err.isEmpty()) << checked.err.toStdString();
    EXPECT_GE(checked.out.trimmed().toInt(), frames);
    EXPECT_FALSE(QFile::exists(QFileInfo(path).path() + "/." + QFileInfo(path).fileName() + ".part"));
}

} // namespace

namespace {

// The program's environment, `extra` and, with `locksRefused`, a recordings folder on a file system
// that refuses every lock (NFS without a lock manager): tests/support/NoLocks.c preloaded.
QMap<QString, QString> folderLocks(const test::Session& session, bool locksRefused, QMap<QString, QString> extra = {})
{
    if (!locksRefused)
        return extra;
    const QString folder = session.home() + "/Documents/ScreenRecordings";
    QDir().mkpath(folder);
    extra.insert("LD_PRELOAD", test::preload(KESTROVA_NO_LOCKS));
    extra.insert("KESTROVA_NOLOCK_DIR", QFileInfo(folder).canonicalFilePath());
    return extra;
}

const QString noLocks = "ScreenRecorder: The recordings folder keeps no locks (No locks available), owner record: written";

} // namespace

// A second copy, allowed by KESTROVA_ALLOW_MULTIPLE=1, started while the first one records: the
// in-progress file it finds is the first copy's running recording, not what a crash left. It
// leaves the file alone, and the first copy's recording goes on and finishes as usual. Where the
// folder's file system keeps no locks, the first copy's owner record tells the second so.
TEST(KestrovaProcessX11, ASecondCopyLeavesTheRunningRecordingAlone)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    for (const bool locksRefused : {false, true}) {
        SCOPED_TRACE(locksRefused ? "locks refused" : "locks kept");
        test::TrayHost tray;
        test::Session session;
        auto first = session.start(folderLocks(session, locksRefused, {{"KESTROVA_DEBUG_AUTO", "1"}}));
        ASSERT_NO_FATAL_FAILURE(startHookRecording(session));

        auto second = session.start(folderLocks(session, locksRefused, {{"KESTROVA_ALLOW_MULTIPLE", "1"}}));
        ASSERT_TRUE(session.waitForLog(launched, 2)) << session.logText().toStdString();
        const int seen = waitForTwoChecksOfTheFile(session);
        EXPECT_GT(seen, 0) << session.logText().toStdString();
        EXPECT_FALSE(session.logText().contains(recovered));
        EXPECT_EQ(session.logText().count(inUse), 1) << session.logText().toStdString();
        if (locksRefused) {
            EXPECT_EQ(session.count(noLocks), 1) << session.logText().toStdString();
            EXPECT_TRUE(session.logText().contains(inUse + ": process " + QString::number(first->processId()) + " is writing it"))
                << session.logText().toStdString();
        }

        ASSERT_NO_FATAL_FAILURE(stopAndCheckTheRecording(session, seen));
        test::stop(*second);
        test::stop(*first);
        EXPECT_EQ(first->exitCode(), 0);
    }
}

// A recording killed where the folder's file system refuses locks: the next launch, on the same
// file system, files it under its name, and it plays.
TEST(KestrovaProcessX11, ARecordingKilledOnAFileSystemWithoutLocksIsFiledAtTheNextLaunch)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    auto first = session.start(folderLocks(session, true, {{"KESTROVA_DEBUG_AUTO", "1"}}));
    ASSERT_NO_FATAL_FAILURE(startHookRecording(session));
    ASSERT_TRUE(test::waitUntil([&] { return lastLoggedFrame(session) >= 60; }, 10s)) << session.logText().toStdString();
    test::stop(*first, SIGKILL);

    const QDir folder(session.home() + "/Documents/ScreenRecordings");
    const QStringList partials = folder.entryList({".ScreenRecord_*.mp4.part"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(partials.size(), 1) << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    const QString partial = folder.filePath(partials[0]);
    const QString finished = folder.filePath(partials[0].mid(1).chopped(5));

    auto next = session.start(folderLocks(session, true));
    ASSERT_TRUE(test::waitUntil([&] {
        return session.logText().contains(recovered) || session.logText().contains("AppDelegate: Left alone ");
    }, 20s)) << session.logText().toStdString();
    EXPECT_TRUE(session.logText().contains(recovered + finished + " (")) << session.logText().toStdString();
    EXPECT_FALSE(session.logText().contains("AppDelegate: Left alone ")) << session.logText().toStdString();
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).join(" | ").toStdString(), QFileInfo(finished).fileName().toStdString())
        << "the owner record goes with the file it was for";
    const media::Output checked = media::runTool(
        "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", finished});
    EXPECT_TRUE(checked.ok && checked.err.isEmpty()) << checked.err.toStdString();
    EXPECT_GE(checked.out.trimmed().toInt(), 45);
    EXPECT_EQ(session.count(noLocks), 1) << "the recording ran on the file system without locks";
    test::stop(*next);
    EXPECT_EQ(next->exitCode(), 0);
}

namespace {

// The setup panels on the screen: their X ids.
QStringList setupPanels()
{
    QStringList panels;
    for (const test::VisibleWindow& window : test::visibleWindows())
        if (window.size == QSize(320, 48))
            panels.append(QString::number(window.id));
    return panels;
}

} // namespace

// Two copies (KESTROVA_ALLOW_MULTIPLE=1) start a recording in the same second, so under the same
// name: neither removes the other's file. The second takes the next free name, both record, and
// both recordings end as playable files, one stopped with its stop button, the other at its quit.
TEST(KestrovaProcessX11, TwoCopiesRecordingFromTheSameSecondKeepBothRecordings)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    static const QRegularExpression outputLine("ScreenRecorder: Output URL: (.*)$");
    // The two starts land in the same second nearly always; a run that straddles a second starts again.
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE(attempt);
        test::Session session;
        auto first = session.start({{"KESTROVA_ALLOW_MULTIPLE", "1"}, {"KESTROVA_DEBUG_AUTO", "1"}});
        auto second = session.start({{"KESTROVA_ALLOW_MULTIPLE", "1"}, {"KESTROVA_DEBUG_AUTO", "1"}});
        ASSERT_TRUE(session.waitForLog("RecordingSetupWindowController: window made key and front", 2))
            << session.logText().toStdString();
        QStringList panels;
        ASSERT_TRUE(test::waitUntil([&] {
            panels = setupPanels();
            return panels.size() == 2;
        }, 10s)) << panels.join(' ').toStdString();
        // Just after a second begins, Return to both panels from one run of xdotool, a moment apart.
        ASSERT_TRUE(test::waitUntil([] { return QDateTime::currentMSecsSinceEpoch() % 1000 < 50; }, 2s));
        QStringList steps;
        for (const QString& panel : panels)
            steps << "windowfocus" << "--sync" << panel << "key" << "--clearmodifiers" << "Return";
        ASSERT_TRUE(test::xdotool(steps));
        ASSERT_TRUE(session.waitForLog("ScreenRecorder: FIRST frame captured successfully!", 2, 15s))
            << session.logText().toStdString();
        QStringList asked;
        for (const QString& line : session.logLines())
            if (const auto match = outputLine.match(line); match.hasMatch())
                asked.append(match.captured(1));
        ASSERT_EQ(asked.size(), 2) << session.logText().toStdString();
        if (asked[0] != asked[1] && attempt < 5) {
            test::stop(*first);
            test::stop(*second);
            continue;
        }
        ASSERT_EQ(asked[0], asked[1]) << "both started in the same second";
        // A second of each on the disk.
        ASSERT_TRUE(test::waitUntil([&] { return session.logText().count("ScreenRecorder: Frame 60 captured successfully") >= 2; }, 15s))
            << session.logText().toStdString();

        const std::optional<QPoint> stop = stopButton(session);
        ASSERT_TRUE(stop) << session.logText().toStdString();
        ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(stop->x()), QString::number(stop->y()), "click", "1"}));
        ASSERT_TRUE(session.waitForLog("AppDelegate: Video preview window setup complete")) << session.logText().toStdString();
        EXPECT_FALSE(session.logText().contains("ScreenRecorder: ERROR")) << session.logText().toStdString();
        EXPECT_FALSE(session.logText().contains("Запись остановлена")) << session.logText().toStdString();
        test::stop(*first);
        test::stop(*second);
        EXPECT_EQ(first->exitCode(), 0);
        EXPECT_EQ(second->exitCode(), 0);

        const QDir folder(QFileInfo(asked[0]).absolutePath());
        const QString name = QFileInfo(asked[0]).completeBaseName();
        EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).join(" | ").toStdString(),
                  (QStringList{name + " (2).mp4", name + ".mp4"}).join(" | ").toStdString())
            << session.logText().toStdString();
        for (const QString& file : folder.entryList({"*.mp4"}, QDir::Files)) {
            SCOPED_TRACE(file.toStdString());
            const media::Output checked = media::runTool("/usr/bin/ffprobe",
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", folder.filePath(file)});
            EXPECT_TRUE(checked.ok && checked.err.isEmpty()) << checked.err.toStdString();
            EXPECT_GE(checked.out.trimmed().toInt(), 45);
        }
        break;
    }
}

// The single-instance lock is the program's, not the recording's: a copy allowed beside the
// lock's holder records, the holder quits, and a normal start takes the lock. The recording it
// finds is still being written; it is left to the copy that writes it, which goes on and finishes
// it whole.
TEST(KestrovaProcessX11, ARecordingOfACopyWithoutTheLockIsNotRecoveredByTheNextHolder)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    auto holder = session.start();
    ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();
    auto recording = session.start({{"KESTROVA_ALLOW_MULTIPLE", "1"}, {"KESTROVA_DEBUG_AUTO", "1"}});
    ASSERT_NO_FATAL_FAILURE(startHookRecording(session));
    // A second of it on the disk, which a recovery would keep.
    ASSERT_TRUE(test::waitUntil([&] { return lastLoggedFrame(session) >= 30; }, 10s)) << session.logText().toStdString();

    test::stop(*holder);
    ASSERT_EQ(holder->state(), QProcess::NotRunning);
    auto next = session.start();
    ASSERT_TRUE(session.waitForLog(launched, 3)) << session.logText().toStdString();
    // Filed as a crash's left-over, or removed as one too short to keep.
    const auto taken = [&] {
        return session.logText().contains(recovered) || session.logText().contains("AppDelegate: Removed an unfinished recording");
    };
    ASSERT_TRUE(test::waitUntil([&] { return session.logText().contains(inUse) || taken(); }, 20s))
        << session.logText().toStdString();
    EXPECT_FALSE(taken()) << session.logText().toStdString();
    const int seen = waitForTwoChecksOfTheFile(session);
    EXPECT_GT(seen, 0) << session.logText().toStdString();

    ASSERT_NO_FATAL_FAILURE(stopAndCheckTheRecording(session, seen));
    test::stop(*next);
    test::stop(*recording);
    EXPECT_EQ(recording->exitCode(), 0);
}

namespace {

// Presses a combination on `display` through XTest the way a hand does: the modifiers first, then
// the key. The key goes down only once the program has given up its grab of the combination, if
// it does that within `wait`: another client can then take the combination for a moment.
bool pressWhenTheGrabLapses(const QString& display, xcb_keysym_t key, quint16 modifiers, std::chrono::milliseconds wait)
{
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    auto keycode = [&](xcb_keysym_t keysym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    };
    QList<xcb_keycode_t> held;
    if (modifiers & XCB_MOD_MASK_CONTROL)
        held.append(keycode(0xffe3 /* Control_L */));
    if (modifiers & XCB_MOD_MASK_1)
        held.append(keycode(0xffe9 /* Alt_L */));
    const xcb_keycode_t code = keycode(key);
    xcb_key_symbols_free(symbols);
    auto fake = [&](quint8 type, xcb_keycode_t detail) {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(c);
    };
    for (xcb_keycode_t modifier : held)
        fake(XCB_KEY_PRESS, modifier);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool taken = error == nullptr;
        std::free(error);
        if (taken) {
            xcb_ungrab_key(c, code, root, modifiers);
            break;
        }
    }
    fake(XCB_KEY_PRESS, code);
    fake(XCB_KEY_RELEASE, code);
    for (auto it = held.crbegin(); it != held.crend(); ++it)
        fake(XCB_KEY_RELEASE, *it);
    // A round trip: every fake key has reached the server before the connection goes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return code != 0 && !held.contains(0);
}

} // namespace

// The first press after a start on a fresh desktop. The server's first fake key also tells every
// client that the keyboard changed, while the rest of the combination is still to come. Over a
// slow link the program hears of it late and answers late, as on a loaded machine.
TEST(KestrovaProcessX11, TheFirstPressOfTheRecordingHotKeyStartsARecordingOnEveryStart)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE(start);
        test::PrivateXServer desktop(20ms);
        ASSERT_TRUE(desktop.running());
        test::Session session;
        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf",
                                    "[General]\nscreenshotHotkey=ctrl+alt+k\nscreenRecordingHotkey=ctrl+alt+r\n"));
        // Qt's shared-memory images pass a file descriptor, which cannot travel over TCP.
        auto process = session.start({{"DISPLAY", desktop.slowDisplay()}, {"QT_XCB_NO_MITSHM", "1"}});
        test::ProcessConsole console(*process);
        ASSERT_TRUE(console.waitFor("Successfully registered screenRecording hotkey: ctrl+alt+r", 30s)) << console.text().toStdString();
        ASSERT_TRUE(session.waitForLog(launched, 1, 30s)) << session.logText().toStdString();
        ASSERT_TRUE(pressWhenTheGrabLapses(desktop.display(), 'r', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 3s));
        EXPECT_TRUE(session.waitForLog("startScreenRecording: Starting screen recording - checking permissions first", 1, 5s))
            << session.logText().toStdString();
        test::stop(*process);
    }
}

namespace {

// Written once the capture's overlay is shown and has asked for keyboard and pointer.
const QString overlayShown = "ScreenCaptureWindow: Created new capture window";
// Written once the hot keys are grabbed again after a field listened for a combination.
const QString hotKeysBack = "HotKeyManager: Restored all hotkeys";

// Console lines so far that begin with `start`.
int consoleLines(test::ProcessConsole& console, const QString& start)
{
    console.waitForStart("\n", 0ms); // reads what has arrived; no line begins with a line feed
    int n = 0;
    for (const QString& line : console.text().split('\n'))
        n += line.startsWith(start);
    return n;
}

// The settings file of a session, read afresh.
QString storedSetting(const test::Session& session, const QString& key)
{
    return QSettings(session.home() + "/config/Kestrova/Kestrova.conf", QSettings::IniFormat).value(key).toString();
}

// Whether the process's full-screen capture overlay is on the screen with the keyboard in it: an
// Escape goes to it. It takes the focus once the X server has mapped it, after it said it is there.
bool overlayHasTheKeyboard(const QProcess& process)
{
    return test::fullScreenWindowWithTheKeyboard(process.processId()).has_value();
}

// Escape to the capture overlay that has just said it is there, once it has the keyboard; the
// settings window comes back.
void cancelCapture(const QProcess& process, test::ProcessConsole& console, SettingsWindowOfTheProgram& settings)
{
    ASSERT_TRUE(test::waitUntil([&] { return overlayHasTheKeyboard(process); }, 10s)) << "the overlay has not the keyboard";
    ASSERT_TRUE(test::xdotoolBlocking({"key", "Escape"}));
    ASSERT_TRUE(settings.shown(10s)) << "the settings window comes back after the capture: " << console.text().toStdString();
}

// An area capture by its hot key, cancelled with Escape; the settings window comes back.
void captureAndCancel(const QProcess& process, test::ProcessConsole& console, SettingsWindowOfTheProgram& settings)
{
    const int before = consoleLines(console, overlayShown);
    ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+k"}));
    ASSERT_TRUE(test::waitUntil([&] { return consoleLines(console, overlayShown) > before; }, 20s)) << console.text().toStdString();
    EXPECT_TRUE(settings.hidden()) << "the capture hides the settings window";
    ASSERT_NO_FATAL_FAILURE(cancelCapture(process, console, settings));
}

} // namespace

TEST(KestrovaProcessX11, WhatIsTypedInTheSettingsWindowOutlivesACapture)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    const test::SettingsWindowLayout layout;
    test::Session session;
    ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf",
                                "[General]\nuploadProvider=ssh\nscreenshotHotkey=ctrl+alt+k\n"));
    // Without a tray the settings window opens by itself.
    auto process = session.start();
    test::ProcessConsole console(*process);
    ASSERT_TRUE(console.waitFor("Successfully registered area hotkey: ctrl+alt+k")) << console.text().toStdString();
    SettingsWindowOfTheProgram settings(*process, layout);
    ASSERT_TRUE(settings.shown(10s)) << session.logText().toStdString();

    ASSERT_TRUE(settings.openSection(SettingsSection::upload));
    ASSERT_TRUE(settings.typeInto("hostField", "ftp.example.org"));
    ASSERT_NO_FATAL_FAILURE(captureAndCancel(*process, console, settings));

    // A combination recorded and not yet saved, then a capture.
    ASSERT_TRUE(settings.openSection(SettingsSection::hotkeys)); // saves the upload section
    EXPECT_TRUE(test::waitUntil([&] { return storedSetting(session, "ftpHost") == "ftp.example.org"; }, 10s))
        << storedSetting(session, "ftpHost").toStdString();
    const int listening = consoleLines(console, "HotKeyManager: Temporarily disabled all hotkeys");
    const int restored = consoleLines(console, hotKeysBack);
    ASSERT_TRUE(settings.clickRecorder(2));
    ASSERT_TRUE(test::waitUntil([&] { return consoleLines(console, "HotKeyManager: Temporarily disabled all hotkeys") > listening; }, 10s))
        << "the field does not listen: " << console.text().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return test::keyboardIn(settings.window()); }, 10s)) << "the settings window has not the keyboard";
    ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+j"}));
    // Recorded: the field has stopped listening and the hot keys are grabbed again, so the capture's
    // own hot key below is one.
    ASSERT_TRUE(test::waitUntil([&] { return consoleLines(console, hotKeysBack) > restored; }, 10s))
        << "the combination was not taken: " << console.text().toStdString();
    test::spin(300ms);
    EXPECT_EQ(storedSetting(session, "screenRecordingHotkey"), "");
    ASSERT_NO_FATAL_FAILURE(captureAndCancel(*process, console, settings));

    // Closing keeps what the window holds.
    ASSERT_TRUE(askToClose(settings.window()));
    ASSERT_TRUE(settings.hidden());
    EXPECT_TRUE(test::waitUntil([&] { return storedSetting(session, "screenRecordingHotkey") == "ctrl+alt+j"; }, 3s))
        << storedSetting(session, "screenRecordingHotkey").toStdString();
    EXPECT_EQ(storedSetting(session, "ftpHost"), "ftp.example.org");
    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
}

namespace {

const QStringList settingsItem{"Down", "Down", "Down", "Down", "Return"};
const QStringList areaCaptureItem{"Down", "Right", "Return"};

} // namespace

TEST(KestrovaProcessX11, ACaptureFromTheTrayMenuEndsListeningForAHotKeyAndTheHotKeysWorkAgain)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    const test::SettingsWindowLayout layout;
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::Session session;
    ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenshotHotkey=ctrl+alt+k\n"));
    auto process = session.start();
    test::ProcessConsole console(*process);
    ASSERT_TRUE(console.waitFor("Successfully registered area hotkey: ctrl+alt+k")) << console.text().toStdString();
    ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();

    ASSERT_TRUE(test::chooseFromTrayMenu(*process, settingsItem));
    SettingsWindowOfTheProgram settings(*process, layout);
    ASSERT_TRUE(settings.shown(10s));
    ASSERT_TRUE(settings.openSection(SettingsSection::hotkeys));
    ASSERT_TRUE(settings.clickRecorder(0));
    ASSERT_TRUE(console.waitFor("HotKeyManager: Temporarily disabled all hotkeys", 10s)) << "the field listens";
    ASSERT_EQ(consoleLines(console, hotKeysBack), 0);

    // The hot keys are off while the field listens: the capture comes from the menu.
    ASSERT_TRUE(test::chooseFromTrayMenu(*process, areaCaptureItem));
    ASSERT_TRUE(test::waitUntil([&] { return consoleLines(console, overlayShown) == 1; }, 20s)) << console.text().toStdString();
    ASSERT_NO_FATAL_FAILURE(cancelCapture(*process, console, settings));

    // Back in the window: the field has stopped listening and the hot keys are grabbed again, and
    // the area hot key starts a capture again.
    ASSERT_TRUE(test::waitUntil([&] { return consoleLines(console, hotKeysBack) == 1; }, 10s)) << console.text().toStdString();
    ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+k"}));
    EXPECT_TRUE(test::waitUntil([&] { return consoleLines(console, overlayShown) == 2; }, 20s)) << console.text().toStdString();
    ASSERT_NO_FATAL_FAILURE(cancelCapture(*process, console, settings));
    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
}

namespace {

const QStringList quitItem{"Down", "Down", "Down", "Down", "Down", "Return"};

// The credentials record in the session's keyring, as another program reads it.
QJsonObject storedCredentials()
{
    const auto found = test::run("/usr/bin/secret-tool", {"lookup", "service", "Kestrova", "account", "kestrova_credentials"}, 10s);
    return found.exitCode == 0 ? QJsonDocument::fromJson(found.output).object() : QJsonObject();
}

void clearStoredCredentials()
{
    for (const char* account : {"kestrova_credentials", "kestrova_credentials.bak"})
        test::run("/usr/bin/secret-tool", {"clear", "service", "Kestrova", "account", account}, 10s);
}

} // namespace

TEST(KestrovaProcessX11, APasswordTypedWithTheSettingsWindowOpenIsInTheKeyringAfterTheProgramQuits)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    if (test::run("/usr/bin/secret-tool", {"search", "service", "Kestrova"}, 10s).exitCode < 0)
        GTEST_SKIP() << "needs the session's keyring";
    const test::SettingsWindowLayout layout;
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    const struct {
        const char* name;
        bool fromTheMenu;
    } ways[] = {{"Quit from the tray menu", true}, {"SIGTERM at the end of the session", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        clearStoredCredentials();
        test::Session session;
        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf",
                                    "[General]\nuploadProvider=ssh\nftpHost=ftp.example.org\nftpUsername=anna\n"));
        auto process = session.start();
        ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();
        ASSERT_TRUE(test::chooseFromTrayMenu(*process, settingsItem));
        SettingsWindowOfTheProgram settings(*process, layout);
        ASSERT_TRUE(settings.shown(10s));
        ASSERT_TRUE(settings.openSection(SettingsSection::upload));
        // Returns once the program has handled every typed key: SIGTERM does not come in the X
        // server's order and could otherwise overtake the last ones.
        ASSERT_TRUE(settings.typeInto("passwordField", "s3cret!pw"));

        if (way.fromTheMenu)
            ASSERT_TRUE(test::chooseFromTrayMenu(*process, quitItem));
        else
            ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        ASSERT_TRUE(test::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 10s));
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_EQ(storedSetting(session, "ftpHost"), "ftp.example.org");
        EXPECT_FALSE(session.logText().contains("given up")) << session.logText().toStdString();
        EXPECT_EQ(storedCredentials().value("ftpPasswords").toObject().value("anna@ftp.example.org").toString(), "s3cret!pw")
            << session.logText().toStdString();
    }
    clearStoredCredentials();
}

namespace {

const QStringList fullScreenCaptureItem{"Down", "Right", "Down", "Return"};

// The screen's pixels in `box` once they hold still (two readings 200 ms apart agree).
QImage settledScreen(const QRect& box)
{
    auto grab = [&box] {
        return QGuiApplication::primaryScreen()->grabWindow(0, box.x(), box.y(), box.width(), box.height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage last = grab();
    test::waitUntil([&] {
        test::spin(200ms);
        QImage next = grab();
        return std::exchange(last, next) == next;
    }, 5s);
    return last;
}

} // namespace

// The menu covers part of the icon; the capture starts as it goes, and must wait until the icon
// it covered is painted again, as it waits for our windows to leave the screen.
TEST(KestrovaProcessX11, AFullScreenCaptureFromTheTrayMenuHoldsTheWholeTrayIcon)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::Session session;
    auto process = session.start();
    test::ProcessConsole console(*process);
    ASSERT_TRUE(session.waitForLog(launched)) << session.logText().toStdString();
    std::optional<QRect> icon;
    ASSERT_TRUE(test::waitUntil([&] { return (icon = test::TrayHost::programIcon()).has_value(); }, 5s))
        << "the icon is not in the tray: "
        << test::run("/usr/bin/xwininfo", {"-id", test::TrayHost::panel(), "-tree"}, 5s).output.toStdString() << session.logText().toStdString();
    test::spin(500ms);

    const QDir historyDir(session.home() + "/Pictures/Kestrova");
    const QImage drawn = settledScreen(*icon);
    constexpr int runs = 8;
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(test::chooseFromTrayMenu(*process, fullScreenCaptureItem));
        std::optional<QRect> preview;
        ASSERT_TRUE(test::waitUntil([&] { return (preview = test::visibleWindowGeometry("1920×1080")).has_value(); }, 10s))
            << session.logText().toStdString();
        test::spin(500ms);
        preview = test::visibleWindowGeometry("1920×1080");
        ASSERT_TRUE(preview);
        // "Done" at the right end of the preview's tool bar files the picture.
        ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(preview->right() - 12 - 16),
                                           QString::number(preview->top() + 20), "click", "1"}));
        QStringList files;
        ASSERT_TRUE(test::waitUntil([&] {
            files = historyDir.entryList({"screenshot_*.png"}, QDir::Files, QDir::Name);
            return files.size() == run;
        }, 10s)) << session.logText().toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return !test::visibleWindowGeometry("1920×1080"); }, 5s));

        const QImage filed = QImage(historyDir.filePath(files.last())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(filed.size(), QSize(1920, 1080));
        const QImage captured = filed.copy(*icon);
        const QImage afterwards = settledScreen(*icon);
        EXPECT_EQ(afterwards, drawn) << "the icon itself changed";
        int differing = 0;
        for (int y = 0; y < captured.height(); ++y)
            for (int x = 0; x < captured.width(); ++x)
                differing += captured.pixel(x, y) != afterwards.pixel(x, y);
        EXPECT_EQ(differing, 0) << "of the icon's " << icon->width() << "x" << icon->height() << " pixels";
        test::spin(300ms);
    }
    // Each wait ended as the icon was painted, not at its time limit.
    console.waitFor(""); // reads what the program wrote so far
    EXPECT_FALSE(console.text().contains("Our windows are still on the screen")) << console.text().toStdString();
    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
}
