// One whole recording with the built program on the test X server: the development hook selects
// the area, Return starts from the setup panel, a click on the stop button ends it after two
// seconds of frames, and
// the file is a playable MP4 of the screen as it was, with no black or veiled frame.
#include "shell/MicrophoneQuitCycle.h"
#include "support/ProcessSession.h"
#include "recording/MediaFileProbe.h"
#include "recording/RecordingControlsView.h"
#include "recording/RecordingControlsWindow.h"
#include "recording/RecordingSetupView.h"
#include "fakes/FakeNotificationService.h"
#include "support/SanitizedBuild.h"
#include "support/SoundServer.h"
#include "support/TrayHost.h"
#include "support/WindowPing.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QColor kBackground(40, 160, 90);

// Another program's window under the recording: one colour over the whole screen.
class Backdrop : public QWidget {
public:
    Backdrop()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus
                       | Qt::WindowTransparentForInput);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(0, 0, 1920, 1080);
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackground); }
};

// Started with the development hook, which selects (200, 200, 800, 600) a second after launch:
// the setup panel comes up with the keyboard, and Return starts the recording.
void startFromTheSetupPanel(const test::Session& session, std::unique_ptr<QProcess>& process)
{
    process = session.start({{"KESTROVA_DEBUG_AUTO", "1"}});
    ASSERT_TRUE(session.waitForLog("RecordingSetupWindowController: window made key and front")) << session.logText().toStdString();
    ASSERT_TRUE(test::waitUntil([] {
        const auto focus = test::run("/usr/bin/xdotool", {"getwindowfocus", "getwindowgeometry"}, 5s);
        return focus.output.contains("Geometry: 320x48");
    }, 5s)) << "the setup panel has the keyboard";
    ASSERT_TRUE(test::xdotoolBlocking({"key", "Return"}));
}

// Where `button` of a window laid out like `window` lies, from the window's top-left corner.
QPoint offsetIn(QWidget& window, QToolButton* button)
{
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    test::spin(50ms);
    return button->mapTo(&window, button->rect().center());
}

// The stop button where the placement put the controls window.
std::optional<QPoint> stopButton(const test::Session& session)
{
    const QStringList numbers
        = session.lastCapture(QRegularExpression(R"(Setting controls window frame to \((.*)\)$)")).split(", ");
    if (numbers.size() != 4)
        return std::nullopt;
    RecordingControlsWindow layout([] {});
    return QPoint(int(numbers[0].toDouble()), int(numbers[1].toDouble())) + offsetIn(layout, layout.controlsView()->stopButton());
}

// The desktop of the microphone recordings: the backdrop under the area, a tray host, so that nothing
// else opens over it, and the notification service that tells the user of the microphone.
struct MicrophoneDesktop {
    bool ready() const { return tray.running() && notifications.owned(); }

    Backdrop backdrop;
    test::TrayHost tray;
    test::FakeNotificationService notifications;
};

// The built program with the session's own sound server, recorded from its setup panel with the
// microphone switched on; what it prints is gathered as it comes.
class MicrophoneRecordings {
public:
    enum class Microphone { starts, fails };
    static QRect area() { return QRect(200, 200, 800, 600); } // where the development hook selects

    MicrophoneRecordings(const test::Session& session, QProcess& process)
        : m_session(session)
        , m_process(process)
    {
    }

    // How often `text` was printed until now.
    int printed(const QByteArray& text)
    {
        m_output += m_process.readAll();
        return int(m_output.count(text));
    }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

    // The `nth` recording from its setup panel: the microphone on, Return, until frames come and
    // the microphone has started or failed as `microphone` says.
    void record(int nth, Microphone microphone)
    {
        ASSERT_NO_FATAL_FAILURE(switchTheMicrophoneOn(nth));
        ASSERT_TRUE(test::xdotoolBlocking({"key", "Return"}));
        ASSERT_TRUE(m_session.waitForLog("AppDelegate: Recording controls window created and shown", nth, 15s))
            << m_session.logText().toStdString();
        const bool starts = microphone == Microphone::starts;
        const QByteArray line
            = starts ? "Kestrova: Audio engine started for microphone recording" : "Kestrova: Failed to start audio engine - ";
        const int expected = ++(starts ? m_started : m_failed);
        ASSERT_TRUE(test::waitUntil([&] { return printed(line) >= expected; }, 10s)) << output().toStdString();
        ASSERT_TRUE(m_session.waitForLog("ScreenRecorder: FIRST frame captured successfully!", nth, 10s));
    }

    // The `nth` setup panel, once it has the keyboard, with its microphone button pressed.
    void switchTheMicrophoneOn(int nth)
    {
        ASSERT_TRUE(m_session.waitForLog("RecordingSetupWindowController: window made key and front", nth, 15s))
            << m_session.logText().toStdString();
        QRect panel;
        ASSERT_TRUE(test::waitUntil([&] {
            const auto focus = test::run("/usr/bin/xdotool", {"getwindowfocus", "getwindowgeometry"}, 5s);
            const auto match
                = QRegularExpression(R"(Position: (\d+),(\d+).*\n\s*Geometry: 320x48)").match(QString::fromUtf8(focus.output));
            if (match.hasMatch())
                panel = QRect(match.captured(1).toInt(), match.captured(2).toInt(), 320, 48);
            return match.hasMatch();
        }, 5s)) << "the setup panel has the keyboard";
        RecordingSetupView setup(QRectF(area()), [](const RecordingSettings&) {}, [] {});
        setup.resize(320, RecordingSetupView::kHeight);
        const QPoint button = panel.topLeft() + offsetIn(setup, setup.microphoneButton());
        ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"}));
        test::spin(200ms);
    }

    // The `nth` stop, by the stop button, until the video preview shows; the recording's file.
    void pressStop(int nth, QString* file = nullptr)
    {
        const std::optional<QPoint> stop = stopButton(m_session);
        ASSERT_TRUE(stop);
        ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(stop->x()), QString::number(stop->y()), "click", "1"}));
        const bool shown = m_session.waitForLog("AppDelegate: Video preview window setup complete", nth, 20s);
        EXPECT_TRUE(shown) << m_session.logText().toStdString() << output().toStdString();
        if (file && shown)
            *file = m_session.lastCapture(QRegularExpression(R"(Recording completed successfully: (.*)$)"));
    }

    // The area selected again with the recording hot key (ctrl+alt+r, which the session's settings
    // must give), the `nth` selection by hot key.
    void selectAgain(int nth)
    {
        ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+r"}));
        ASSERT_TRUE(m_session.waitForLog("ScreenRecordingSelectionWindow: Window made key and front", nth, 10s))
            << m_session.logText().toStdString();
        // The drag once the selection has the keyboard and has seen the pointer come to its start.
        std::optional<quint32> selection;
        ASSERT_TRUE(test::waitUntil([&] { return (selection = test::fullScreenWindowWithTheKeyboard(m_process.processId())).has_value(); }, 10s))
            << "the selection has not the keyboard";
        ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(area().left()), QString::number(area().top())}));
        ASSERT_TRUE(test::handledSoFar(*selection));
        ASSERT_TRUE(test::xdotool(test::xdotoolDrag(area().topLeft(), area().topLeft() + QPoint(area().width(), area().height()))));
    }

private:
    const test::Session& m_session;
    QProcess& m_process;
    QByteArray m_output;
    int m_started = 0;
    int m_failed = 0;
};

} // namespace

TEST(RecordingFlowX11, KestrovaRecordsTheSelectedAreaToAPlayableFile)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    Backdrop backdrop;
    // With a tray present nothing else opens over the recorded area.
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::spin(300ms);
    test::Session session;
    std::unique_ptr<QProcess> process;
    ASSERT_NO_FATAL_FAILURE(startFromTheSetupPanel(session, process));
    ASSERT_TRUE(session.waitForLog("AppDelegate: Recording controls window created and shown")) << session.logText().toStdString();
    EXPECT_EQ(session.count("startRecordingWithSettings: AppDelegate: Starting recording with settings - mic: false, clicks: false"), 1);

    // The stop button where the placement put the window and the window's layout puts the button.
    const QString frameText = session.lastCapture(QRegularExpression(R"(Setting controls window frame to \((.*)\)$)"));
    const QStringList numbers = frameText.split(", ");
    ASSERT_EQ(numbers.size(), 4) << frameText.toStdString();
    const QRectF frame(numbers[0].toDouble(), numbers[1].toDouble(), numbers[2].toDouble(), numbers[3].toDouble());
    EXPECT_EQ(frame, QRectF(520, 110, 160, 70)); // centred 20 points above the area
    RecordingControlsWindow layout([] {});
    layout.setAttribute(Qt::WA_DontShowOnScreen);
    layout.show();
    test::spin(50ms);
    QToolButton* stop = layout.controlsView()->stopButton();
    const QPoint button = frame.topLeft().toPoint() + stop->mapTo(&layout, stop->rect().center());

    // Two seconds of frames written, however long the machine takes for them.
    ASSERT_TRUE(test::waitUntil([&] { return test::lastFrameLogged(session.logText()) >= 60; }, 30s)) << session.logText().toStdString();
    ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"}));
    // Finishing the file and the preview's first player (GStreamer with an empty cache) take a while.
    ASSERT_TRUE(session.waitForLog("AppDelegate: Video preview window setup complete", 1, 30s)) << session.logText().toStdString();
    EXPECT_FALSE(session.logText().contains("ERROR"));
    EXPECT_EQ(session.count("handleRecordingCompletion: AppDelegate: VideoPreviewWindow shown"), 1);
    const QString path = session.lastCapture(QRegularExpression(R"(Recording completed successfully: (.*)$)"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), session.home() + "/Documents/ScreenRecordings");
    ASSERT_TRUE(QFileInfo::exists(path));
    // Released a second later.
    EXPECT_TRUE(session.waitForLog("AppDelegate: Recording window cleanup complete", 1, 5s));

    const QJsonObject probed = media::probe(path);
    const QJsonObject video = media::stream(probed, "video");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("width").toInt(), 800);
    EXPECT_EQ(video.value("height").toInt(), 600);
    // The 60 frames at least, and no more than the program recorded by its own log.
    const double duration = media::number(probed.value("format").toObject(), "duration");
    const QDateTime started = test::timeOfLineWith(session.logText(), "ScreenRecorder: startRecording called");
    const QDateTime stopped = test::timeOfLineWith(session.logText(), "ScreenRecorder: stopRecording called");
    ASSERT_TRUE(started.isValid() && stopped.isValid()) << session.logText().toStdString();
    const double recorded = started.msecsTo(stopped) / 1000.0;
    EXPECT_GT(duration, 1.9);
    EXPECT_LT(duration, recorded + 0.1) << "recorded for " << recorded << " s";
    EXPECT_EQ(media::streamCount(probed, "audio"), 0);

    // Every frame shows the backdrop: not the black of a clear window without a compositor, nor the
    // veil of the setup panel's overlay. Compared away from the red frame along the edges.
    const auto frames = media::decodeFrames(path, QSize(200, 150));
    ASSERT_GE(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) {
        int off = 0;
        for (int y = 4; y < 146; y += 2)
            for (int x = 4; x < 196; x += 2)
                off += media::colourDistance(frames[i].pixel(x, y), kBackground.rgb()) > 16;
        EXPECT_EQ(off, 0) << "frame " << i;
    }

    test::stop(*process);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
}

// The program killed some 3 s into a recording: the in-progress file plays up to the fragment the
// kill cut off, and the next launch files it under its normal name and says so in the log.
TEST(RecordingFlowX11, ARecordingCutOffByAKillIsFiledAtTheNextLaunch)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    Backdrop backdrop;
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::spin(300ms);
    test::Session session;
    std::unique_ptr<QProcess> process;
    ASSERT_NO_FATAL_FAILURE(startFromTheSetupPanel(session, process));
    // Killed once 90 frames are written: all but the fragment under way (7 frames, a quarter
    // second) is on the disk by then, however fast the machine let it record.
    ASSERT_TRUE(test::waitUntil([&] { return test::lastFrameLogged(session.logText()) >= 90; }, 60s)) << session.logText().toStdString();
    test::stop(*process, SIGKILL);
    const QDateTime killed = QDateTime::currentDateTime();
    // How long it recorded at most, by its own log: from before its clock started to the kill.
    const QDateTime started = test::timeOfLineWith(session.logText(), "ScreenRecorder: startRecording called");
    ASSERT_TRUE(started.isValid()) << session.logText().toStdString();
    const double killedAt = started.msecsTo(killed) / 1000.0;
    // Frames the log says were written before the kill; it may have lost its last lines.
    const int written = test::lastFrameLogged(session.logText());
    ASSERT_GE(written, 90);

    const QDir folder(session.home() + "/Documents/ScreenRecordings");
    const QStringList partials = folder.entryList({".ScreenRecord_*.mp4.part"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(partials.size(), 1) << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_TRUE(folder.entryList({"*.mp4"}, QDir::Files).isEmpty());
    const QString partial = folder.filePath(partials[0]);
    const auto crashed = media::videoFrames(partial);
    ASSERT_FALSE(crashed.empty());
    EXPECT_GE(int(crashed.size()), written - 8) << "frame " << written << " was written before the kill";
    EXPECT_LE(static_cast<double>(crashed.size()), killedAt * 1000.0 / 33 + 2) << "killed after " << killedAt << " s";
    // Frame 82 comes no sooner than 81 periods of 33 ms after the start.
    EXPECT_GT(crashed.back().time, 2.6);
    EXPECT_LT(crashed.back().time, killedAt + 0.05) << "killed after " << killedAt << " s";

    auto next = session.start();
    const QString finished = folder.filePath(partials[0].mid(1).chopped(5));
    ASSERT_TRUE(test::waitUntil(
        [&] { return session.logText().contains("AppDelegate: Recovered an unfinished recording: " + finished + " ("); }, 20s))
        << session.logText().toStdString();
    EXPECT_FALSE(QFile::exists(partial));
    const QJsonObject probed = media::probe(finished);
    EXPECT_EQ(media::stream(probed, "video").value("width").toInt(), 800);
    // A fragment the kill cut off half-way is dropped with its second.
    const auto filed = media::videoFrames(finished);
    EXPECT_LE(filed.size(), crashed.size());
    EXPECT_GE(filed.size() + 31, crashed.size());
    EXPECT_TRUE(session.logText().contains(" (" + QString::number(filed.size()) + " frames)"));
    const QStringList boxes = media::topLevelBoxes(finished);
    EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << boxes.join(' ').toStdString();
    EXPECT_FALSE(boxes.contains("moof"));
    test::stop(*next);
    EXPECT_EQ(next->exitCode(), 0);
}

// A quit after a recording with the microphone, the preview open, aborted in PulseAudio's teardown
// now and then: library destructors tore down sound contexts whose loop threads still ran. The
// program now ends once its own shutdown is done, and no PulseAudio teardown comes after exit()
// began; bench/quit_bench.cpp runs 30 cycles.
TEST(RecordingFlowX11, QuittingAfterAMicrophoneRecordingNeverAborts)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    if (qEnvironmentVariable("KESTROVA_PULSE") != "1")
        GTEST_SKIP() << "PulseAudio with the sine source is not running (scripts/test starts it)";
    Backdrop backdrop;
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::spin(300ms);
    QTemporaryDir probes;
    for (int cycle = 1; cycle <= 6; ++cycle) {
        const QString probe = probes.filePath(QString::number(cycle));
        QProcessEnvironment extra;
        extra.insert("LD_PRELOAD", test::preload(KESTROVA_PULSE_EXIT_PROBE));
        extra.insert("KESTROVA_PULSE_PROBE", probe);
        const micquit::CycleResult r = micquit::runCycle(test::kestrovaBinary(), 700ms, 2s, extra);
        ASSERT_TRUE(r.reachedPreview && r.exited) << "cycle " << cycle << " stopped at " << r.step.toStdString() << "\n"
                                                  << r.output.toStdString();
        EXPECT_TRUE(r.microphoneStarted) << r.output.toStdString();
        EXPECT_FALSE(r.crashed) << "cycle " << cycle << "\n" << r.output.toStdString();
        EXPECT_EQ(r.exitCode, 0) << "cycle " << cycle << "\n" << r.output.toStdString();
        QFile notes(probe);
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly)) << "the probe was not loaded";
        const QStringList lines = QString::fromUtf8(notes.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), "loaded");
        const qsizetype exitAt = lines.indexOf("exit");
        const QStringList afterExit = exitAt < 0 ? QStringList() : lines.mid(exitAt + 1);
        EXPECT_TRUE(afterExit.isEmpty())
            << "cycle " << cycle << ": PulseAudio torn down after exit() began: " << afterExit.join(' ').toStdString();
    }
}

// The sound server or the microphone going away in the middle of a recording with the microphone
// (PulseAudio or PipeWire crashing or restarted, a microphone unplugged): the recording goes on
// without sound and is filed whole at the stop or the quit, the user is told once in the
// interface's language, nothing crashes, and once the server is back the next recording has its
// sound. The program died at the stop or the quit: it read from the audio input's device after the
// stream's failure had deleted it.
TEST(RecordingFlowX11, TheMicrophoneGoingAwayEndsOnlyTheSound)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    enum class Loss { serverStopped, microphoneRemoved };
    enum class End { stopButton, quit };
    struct Case {
        const char* name;
        Loss loss;
        End end;
        bool nextRecording; // the server restarted at once; after the stop another recording with the microphone
        const char* language;
        const char* notice;
    };
    const Case cases[] = {
        {"server stopped, then stop", Loss::serverStopped, End::stopButton, true, "ru", "Микрофон отключился"},
        {"server stopped, then quit", Loss::serverStopped, End::quit, false, "en", "The microphone stopped"},
        {"microphone removed, then stop", Loss::microphoneRemoved, End::stopButton, false, "en", "The microphone stopped"},
    };
    MicrophoneDesktop desktop;
    ASSERT_TRUE(desktop.ready());
    test::FakeNotificationService& notifications = desktop.notifications;
    test::spin(300ms);
    // A failed check ends its own case only.
    const auto check = [&](const Case& c) {
        const test::SoundServerRestorer restore;
        ASSERT_TRUE(test::SoundServer::start());
        const qsizetype noticesBefore = notifications.posted().size();
        test::Session session;
        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenRecordingHotkey=ctrl+alt+r\n"));
        std::unique_ptr<QProcess> process = session.start(
            {{"KESTROVA_DEBUG_AUTO", "1"}, {"PULSE_SERVER", test::SoundServer::address()}, {"LANGUAGE", c.language}});
        MicrophoneRecordings recordings(session, *process);
        const auto printed = [&](const QByteArray& text) { return recordings.printed(text); };
        const QString folder = session.home() + "/Documents/ScreenRecordings/";
        using Microphone = MicrophoneRecordings::Microphone;

        ASSERT_NO_FATAL_FAILURE(recordings.record(1, Microphone::starts));
        test::spin(2s);
        if (c.loss == Loss::serverStopped)
            ASSERT_TRUE(test::SoundServer::stop());
        else
            ASSERT_TRUE(test::SoundServer::removeMicrophone());
        if (c.nextRecording) {
            ASSERT_TRUE(test::waitUntil([&] { return printed("Kestrova: Microphone lost - ") > 0; }, 5s)) << recordings.output().toStdString();
            ASSERT_TRUE(test::SoundServer::start());
        }
        // Long enough for the loss to be noticed and for video without sound to follow.
        test::spin(2500ms);
        ASSERT_EQ(process->state(), QProcess::Running) << recordings.output().toStdString();
        if (c.end == End::stopButton) {
            ASSERT_NO_FATAL_FAILURE(recordings.pressStop(1));
        }
        if (c.nextRecording) {
            // The program's connection to the server comes back by itself within seconds.
            const QString pid = QString::number(process->processId());
            ASSERT_TRUE(test::waitUntil([&] { return test::SoundServer::hasClient(pid); }, 15s)) << recordings.output().toStdString();
            ASSERT_NO_FATAL_FAILURE(recordings.selectAgain(1));
            ASSERT_NO_FATAL_FAILURE(recordings.record(2, Microphone::starts));
            test::spin(2s);
            ASSERT_NO_FATAL_FAILURE(recordings.pressStop(2));
        }
        test::stop(*process);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << recordings.output().toStdString();
        EXPECT_EQ(process->exitCode(), 0) << recordings.output().toStdString();

        const QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), c.nextRecording ? 2 : 1) << session.logText().toStdString();
        const QString path = folder + files[0];
        EXPECT_TRUE(media::runTool("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"}).ok) << "plays";
        // The video to the end: the 2 s before the loss and the 2.5 s after it.
        const auto frames = media::videoFrames(path);
        ASSERT_FALSE(frames.empty());
        EXPECT_GT(frames.back().time, 4.0);
        // The sound up to the loss (what the server still held then is lost with it), none made up after it.
        const QJsonObject probed = media::probe(path);
        ASSERT_EQ(media::streamCount(probed, "audio"), 1);
        const double sound = media::number(media::stream(probed, "audio"), "duration");
        EXPECT_GT(sound, 0.0);
        EXPECT_LT(sound, frames.back().time - 1.0);
        if (c.nextRecording) {
            // The next recording's sound lasts as long as its picture.
            const QString next = folder + files[1];
            const auto nextFrames = media::videoFrames(next);
            ASSERT_FALSE(nextFrames.empty());
            EXPECT_GT(media::number(media::stream(media::probe(next), "audio"), "duration"), nextFrames.back().time - 0.7);
        }

        // Told once, in the recording's language.
        EXPECT_TRUE(test::waitUntil([&] { return notifications.posted().size() > noticesBefore; }, 5s));
        const QList<test::PostedNotification> notices = notifications.posted().mid(noticesBefore);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].body.startsWith(QString::fromUtf8(c.notice))) << notices[0].body.toStdString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// The microphone asked for while the sound server is away, stopped before the program's first
// recording or after a recording with sound (and started again only 8 s later, after Qt's one
// reconnection 3 s after the loss): the recording goes on without sound, the user is told once in
// the interface's language and the log names the cause; the next recording once the server is
// back connects afresh and has its sound. With the server there a recording has its sound and
// tells nothing. The recording without the server went untold, and no later one had sound until
// the program was started again.
TEST(RecordingFlowX11, AMicrophoneThatCannotStartIsToldAndTheNextRecordingHasSound)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    struct Case {
        const char* name;
        bool recordedWithSoundFirst; // else the server is stopped before the program starts
        const char* language;
        const char* notice;
    };
    const Case cases[] = {
        {"server stopped after a recording with sound", true, "en", "The microphone did not start. Recording goes on without sound"},
        {"server stopped before the first recording", false, "ru", "Микрофон не включился. Запись идёт без звука"},
    };
    MicrophoneDesktop desktop;
    ASSERT_TRUE(desktop.ready());
    test::FakeNotificationService& notifications = desktop.notifications;
    test::spin(300ms);
    using Microphone = MicrophoneRecordings::Microphone;
    // A failed check ends its own case only.
    const auto check = [&](const Case& c) {
        const test::SoundServerRestorer restore;
        ASSERT_TRUE(test::SoundServer::start());
        const qsizetype noticesBefore = notifications.posted().size();
        const auto noticesSince = [&](qsizetype before) { return notifications.posted().mid(before); };
        test::Session session;
        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenRecordingHotkey=ctrl+alt+r\n"));
        QElapsedTimer sinceServerStopped;
        if (!c.recordedWithSoundFirst) {
            ASSERT_TRUE(test::SoundServer::stop());
            sinceServerStopped.start();
        }
        std::unique_ptr<QProcess> process = session.start(
            {{"KESTROVA_DEBUG_AUTO", "1"}, {"PULSE_SERVER", test::SoundServer::address()}, {"LANGUAGE", c.language}});
        MicrophoneRecordings recordings(session, *process);
        int nth = 0;
        struct Recorded {
            QString file;
            bool sound;
        };
        std::vector<Recorded> recorded;
        const auto recordFor2s = [&](Microphone microphone) {
            ++nth;
            if (nth > 1) {
                ASSERT_NO_FATAL_FAILURE(recordings.selectAgain(nth - 1));
            }
            ASSERT_NO_FATAL_FAILURE(recordings.record(nth, microphone));
            test::spin(2s);
            QString file;
            ASSERT_NO_FATAL_FAILURE(recordings.pressStop(nth, &file));
            ASSERT_FALSE(file.isEmpty());
            recorded.push_back({file, microphone == Microphone::starts});
        };

        if (c.recordedWithSoundFirst) {
            ASSERT_NO_FATAL_FAILURE(recordFor2s(Microphone::starts));
            test::spin(1s);
            EXPECT_TRUE(noticesSince(noticesBefore).isEmpty()) << "nothing to tell while the microphone is there";
            ASSERT_TRUE(test::SoundServer::stop());
            sinceServerStopped.start();
        }
        // Without the server.
        const qsizetype noticesWithout = notifications.posted().size();
        ASSERT_NO_FATAL_FAILURE(recordFor2s(Microphone::fails));
        EXPECT_TRUE(test::waitUntil([&] { return notifications.posted().size() > noticesWithout; }, 5s)) << "the user is told";
        EXPECT_TRUE(QRegularExpression(R"(\] setupMicrophoneCapture: ERROR: The sound server could not be reached: \S)")
                        .match(session.logText())
                        .hasMatch())
            << session.logText().toStdString();

        // The server back later than Qt's one reconnection.
        test::spin(std::max(0ms, 8000ms - std::chrono::milliseconds(sinceServerStopped.elapsed())));
        ASSERT_TRUE(test::SoundServer::start());
        ASSERT_NO_FATAL_FAILURE(recordFor2s(Microphone::starts));

        test::stop(*process);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << recordings.output().toStdString();
        EXPECT_EQ(process->exitCode(), 0) << recordings.output().toStdString();
        for (const Recorded& r : recorded) {
            SCOPED_TRACE(r.file.toStdString());
            const auto frames = media::videoFrames(r.file);
            ASSERT_FALSE(frames.empty());
            EXPECT_GT(frames.back().time, 1.5) << "the picture of the whole recording";
            const QJsonObject probed = media::probe(r.file);
            if (!r.sound) {
                EXPECT_EQ(media::streamCount(probed, "audio"), 0);
                continue;
            }
            ASSERT_EQ(media::streamCount(probed, "audio"), 1);
            EXPECT_GT(media::number(media::stream(probed, "audio"), "duration"), frames.back().time - 0.7);
            EXPECT_EQ(media::dominantFrequency(media::decodeAudio(r.file), 44100), 440);
        }

        // Told once, for the recording without the server, in the interface's language.
        test::spin(1s);
        const QList<test::PostedNotification> notices = noticesSince(noticesBefore);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].body, QString::fromUtf8(c.notice));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

namespace {

// The program's windows on the screen (its tray icon among them).
QList<quint32> visibleWindowsOf(const QProcess& process)
{
    QList<quint32> windows;
    for (const test::VisibleWindow& window : test::visibleWindows())
        if (window.pid == process.processId())
            windows.append(window.id);
    return windows;
}

} // namespace

// The sound server frozen (it keeps its socket and answers nothing) when the user presses Return
// with the microphone on: the recording starts at once and its controls are there within a second,
// the program answers all along, and the microphone joins once the server answers again, or is told
// as not started once it has not answered for 5 s. The GUI thread waited the 5 s for the server:
// the program did not answer, and the recording started 5.08 s after Return.
TEST(RecordingFlowX11, AFrozenSoundServerNeverHoldsUpTheRecordingsStart)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> thawAfter; // none: frozen until the stop
    };
    const Case cases[] = {
        {"frozen for 3 s", 3s},
        {"frozen past the microphone's 5 s", std::nullopt},
    };
    MicrophoneDesktop desktop;
    ASSERT_TRUE(desktop.ready());
    test::FakeNotificationService& notifications = desktop.notifications;
    test::WindowPing pings;
    ASSERT_TRUE(pings.isValid());
    test::spin(300ms);
    const auto check = [&](const Case& c) {
        const test::SoundServerRestorer restore;
        ASSERT_TRUE(test::SoundServer::start());
        const qsizetype noticesBefore = notifications.posted().size();
        test::Session session;
        std::unique_ptr<QProcess> process = session.start(
            {{"KESTROVA_DEBUG_AUTO", "1"}, {"PULSE_SERVER", test::SoundServer::address()}, {"LANGUAGE", "en"}});
        MicrophoneRecordings recordings(session, *process);
        ASSERT_NO_FATAL_FAILURE(recordings.switchTheMicrophoneOn(1));
        const QList<quint32> windows = visibleWindowsOf(*process);
        ASSERT_FALSE(windows.isEmpty());
        ASSERT_TRUE(pings.ping(windows, 2s)) << "the program answers before the freeze";

        ASSERT_TRUE(test::SoundServer::freeze());
        QElapsedTimer sinceReturn;
        ASSERT_TRUE(test::xdotool({"key", "Return"}));
        sinceReturn.start();
        bool controlsShown = false;
        double slowestAnswer = 0; // ms
        int unanswered = 0;
        bool thawed = false;
        const auto startedLine = QByteArray("Kestrova: Audio engine started for microphone recording");
        const auto failedLine = QByteArray("Kestrova: Failed to start audio engine - ");
        // The program answers all along: till the microphone has joined or given up, and a second more.
        // Each turn of the loop may take a while on a loaded machine: the thaw is timed as it was
        // sent, and the microphone's answer lies between the last look without it and the first with it.
        std::optional<qint64> microphoneAnswered;
        qint64 lookedBeforeTheAnswer = 0;
        qint64 thawedAt = 0;
        while (!microphoneAnswered || sinceReturn.elapsed() < *microphoneAnswered + 1000) {
            if (sinceReturn.elapsed() > 15000)
                break;
            controlsShown = controlsShown || session.count("AppDelegate: Recording controls window created and shown") > 0;
            if (c.thawAfter && !thawed && sinceReturn.elapsed() >= c.thawAfter->count()) {
                thawedAt = sinceReturn.elapsed();
                ASSERT_TRUE(test::SoundServer::thaw());
                thawed = true;
            }
            if (!microphoneAnswered) {
                const qint64 looked = sinceReturn.elapsed();
                if (recordings.printed(startedLine) > 0 || recordings.printed(failedLine) > 0)
                    microphoneAnswered = looked;
                else
                    lookedBeforeTheAnswer = looked;
            }
            // Two seconds leave a loaded machine's scheduler room to hold the program back a while.
            // A window may go as it is asked (the setup panel on Return): the windows there then
            // are asked once more, and only a program that answers neither counts.
            std::optional<double> answer = pings.ping(visibleWindowsOf(*process), 2s);
            if (!answer)
                answer = pings.ping(visibleWindowsOf(*process), 2s);
            if (answer)
                slowestAnswer = std::max(slowestAnswer, *answer);
            else
                ++unanswered;
            test::spin(50ms);
        }
        ASSERT_TRUE(controlsShown) << session.logText().toStdString();
        // From Return as the program took it to its controls, by its own log.
        const qint64 controlsAfter = session.timeOf("AppDelegate: Starting recording with settings - mic: true, clicks: false")
                                         .msecsTo(session.timeOf("AppDelegate: Recording controls window created and shown"));
        std::printf("%s: controls %lld ms after Return, the microphone's answer after %lld ms, the slowest of the "
                    "program's answers %lld ms\n",
                    c.name, static_cast<long long>(controlsAfter), static_cast<long long>(microphoneAnswered.value_or(-1)),
                    static_cast<long long>(slowestAnswer));
        EXPECT_LT(controlsAfter, test::timeLimit(1000ms).count()) << "the recording's controls came " << controlsAfter << " ms after Return\n"
                                       << session.logText().right(6000).toStdString();
        EXPECT_EQ(unanswered, 0) << "pings left unanswered for two seconds; the slowest answer took " << slowestAnswer
                                 << " ms";
        ASSERT_TRUE(microphoneAnswered) << recordings.output().toStdString();
        // The video preview after the stop plays through the server.
        ASSERT_TRUE(test::SoundServer::thaw());
        test::spin(1500ms);
        ASSERT_NO_FATAL_FAILURE(recordings.pressStop(1));
        test::stop(*process);
        EXPECT_EQ(process->exitCode(), 0) << recordings.output().toStdString();

        const QString file = session.lastCapture(QRegularExpression(R"(Recording completed successfully: (.*)$)"));
        ASSERT_FALSE(file.isEmpty());
        const auto frames = media::videoFrames(file);
        ASSERT_FALSE(frames.empty());
        const QJsonObject probed = media::probe(file);
        const QList<test::PostedNotification> notices = notifications.posted().mid(noticesBefore);
        if (c.thawAfter) {
            // The microphone joined when the server answered: its sound from then on, silence before.
            EXPECT_EQ(recordings.printed(startedLine), 1) << recordings.output().toStdString();
            EXPECT_EQ(recordings.printed(failedLine), 0);
            ASSERT_TRUE(thawed);
            EXPECT_LT(lookedBeforeTheAnswer, thawedAt + 3000) << "thawed after " << thawedAt << " ms";
            ASSERT_EQ(media::streamCount(probed, "audio"), 1);
            const QJsonObject audio = media::stream(probed, "audio");
            EXPECT_NEAR(media::number(audio, "start_time"), 0, 0.3);
            EXPECT_GT(media::number(audio, "duration"), frames.back().time - 0.7);
            const std::vector<float> sound = media::decodeAudio(file);
            // The recording began after Return: the thaw lies no later in the sound than this.
            const auto joined = size_t(44100 * (thawedAt / 1000.0 + 0.5));
            ASSERT_GT(sound.size(), joined);
            EXPECT_EQ(media::dominantFrequency(std::vector<float>(sound.begin() + qsizetype(joined), sound.end()), 44100), 440);
            EXPECT_TRUE(notices.isEmpty()) << "nothing to tell";
        } else {
            // Told once, and the file holds the picture only.
            EXPECT_EQ(recordings.printed(failedLine), 1) << recordings.output().toStdString();
            EXPECT_EQ(recordings.printed(startedLine), 0);
            EXPECT_GE(*microphoneAnswered, 4500);
            EXPECT_EQ(media::streamCount(probed, "audio"), 0);
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices[0].body, "The microphone did not start. Recording goes on without sound");
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}
