#pragma once
// A recording by the built program whose picture and sound carry marks made at the same moments,
// and the offset between the two read back from the file. Shared by a test and a benchmark; needs
// PulseAudio (scripts/headless) and nothing of GoogleTest.
//
// The program runs on an X server of its own (a private Xvfb with a tray host), so a long
// recording takes no turn of the shared one. Its microphone is PulseAudio's module-pipe-source,
// fed by tests/fakes/paced_microphone.py with a clock of its own (a factor of 1.002 runs 0.2 %
// fast against the monotonic clock) and a beep at every whole second from a given monotonic time;
// a second client on the same source (support/PacedSourceReader.h) tells whether the source did
// what it was asked. The picture holds a window that shows the monotonic time it was painted at,
// in binary cells, repainted every 2 ms. In the file, every decoded frame tells the monotonic time
// its picture was made at, which maps the file's time line onto the monotonic clock; each beep is
// then found in the decoded sound where that map puts its monotonic time, and the distance is the
// offset (above zero: the sound comes late).
#include "../recording/MediaFileProbe.h"
#include "../support/HeldThreadWatch.h"
#include "../support/PacedMicrophone.h"
#include "../support/PacedSourceReader.h"
#include "MicrophoneQuitCycle.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace soundsync {

using namespace std::chrono_literals;

// The monotonic clock in seconds: the recorder's media clock, and Python's time.monotonic().
inline double monotonic()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The time code: a white start cell, 22 bits of milliseconds since a base (most significant
// first) and an even parity cell, each cell 12 x 24 pixels, black or white.
constexpr int codeBits = 22;
constexpr int codeCells = codeBits + 2;
constexpr int cellWidth = 12;
constexpr int cellHeight = 24;
// Where the window lies: inside the area the development hook selects, (200, 200, 800, 600).
constexpr QPoint codeOnScreen(300, 300);
constexpr QPoint codeInVideo(100, 100);
constexpr QRect hookArea(200, 200, 800, 600);
// The beep of tests/fakes/paced_microphone.py: its energy is centred this long after its start.
constexpr double beepCentre = 0.015;

class TimeCodeWindow : public QWidget {
public:
    explicit TimeCodeWindow(double base)
        : m_base(base)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus
                       | Qt::WindowTransparentForInput);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("KestrovaTimeCode"));
        setGeometry(QRect(codeOnScreen, QSize(codeCells * cellWidth, cellHeight)));
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            repaint();
            // The program's own windows come and go over the area: stay on top of them.
            if (++m_ticks % 50 == 0)
                raise();
        });
        m_timer.start(2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto value = static_cast<quint32>(std::llround((monotonic() - m_base) * 1000)) & ((1u << codeBits) - 1);
        int parity = 0;
        for (int cell = 0; cell < codeCells; ++cell) {
            bool white = true;
            if (cell >= 1 && cell <= codeBits) {
                white = (value >> (codeBits - cell)) & 1;
                parity ^= white;
            } else if (cell == codeCells - 1) {
                white = parity;
            }
            painter.fillRect(cell * cellWidth, 0, cellWidth, cellHeight, white ? Qt::white : Qt::black);
        }
    }

private:
    double m_base;
    QTimer m_timer;
    int m_ticks = 0;
};

// The milliseconds a decoded grey picture of the code shows, or none when it cannot be read
// (a cell neither black nor white, a broken parity: a grab in the middle of a repaint).
inline std::optional<quint32> readCode(const uchar* grey, int stride)
{
    quint32 value = 0;
    int parity = 0;
    for (int cell = 0; cell < codeCells; ++cell) {
        int sum = 0, count = 0;
        for (int y = cellHeight / 4; y < cellHeight * 3 / 4; ++y)
            for (int x = cell * cellWidth + 3; x < (cell + 1) * cellWidth - 3; ++x) {
                sum += grey[y * stride + x];
                ++count;
            }
        const int mean = sum / count;
        if (mean > 80 && mean < 176)
            return std::nullopt;
        const bool white = mean >= 176;
        if (cell == 0 && !white)
            return std::nullopt;
        if (cell >= 1 && cell <= codeBits) {
            value = (value << 1) | quint32(white);
            parity ^= white;
        } else if (cell == codeCells - 1 && parity != int(white)) {
            return std::nullopt;
        }
    }
    return value;
}

struct Mark {
    double monotonic = 0; // when the beep was made
    double expected = 0;  // where the picture's time line puts that moment in the file
    double offset = 0;    // where the sound has it, minus `expected`
};

struct Analysis {
    QString error;            // empty when the file could be read
    int framesInFile = 0;
    int framesWithCode = 0;
    double videoEnd = 0;
    double audioStart = 0, audioEnd = 0;
    std::vector<Mark> marks; // every beep within the sound, in order
    struct Unfound {
        double monotonic = 0; // when the beep was made
        QString why;
    };
    std::vector<Unfound> unfound; // the beeps made that are not among `marks`
    // The median offset of the first and of the last `n` marks.
    double startOffset(size_t n = 3) const { return median(0, std::min(n, marks.size())); }
    double endOffset(size_t n = 3) const { return median(marks.size() - std::min(n, marks.size()), marks.size()); }
    double worstOffset() const
    {
        double worst = 0;
        for (const Mark& m : marks)
            worst = std::abs(m.offset) > std::abs(worst) ? m.offset : worst;
        return worst;
    }

private:
    double median(size_t from, size_t to) const
    {
        std::vector<double> offsets;
        for (size_t i = from; i < to; ++i)
            offsets.push_back(marks[i].offset);
        if (offsets.empty())
            return 0;
        std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
        return offsets[offsets.size() / 2];
    }
};

// Reads the marks of a recording: the time code of every frame, and the beeps made at `beeps`
// (monotonic seconds; the code counts milliseconds from `base`).
inline Analysis analyse(const QString& path, double base, const std::vector<double>& beeps)
{
    Analysis result;
    const std::vector<media::VideoFrameInfo> frames = media::videoFrames(path);
    const QSize code(codeCells * cellWidth, cellHeight);
    const media::Output decoded = media::runTool(
        QStringLiteral("/usr/bin/ffmpeg"),
        // Two threads: the long recordings are read back beside the rest of the suite.
        {"-v", "error", "-threads", "2", "-i", path, "-map", "0:v:0", "-vf",
         QStringLiteral("crop=%1:%2:%3:%4,format=gray").arg(code.width()).arg(code.height()).arg(codeInVideo.x()).arg(codeInVideo.y()),
         "-fps_mode", "passthrough", "-f", "rawvideo", "pipe:1"},
        300000);
    const qsizetype frameBytes = qsizetype(code.width()) * code.height();
    if (frames.empty() || !decoded.ok || decoded.out.size() / frameBytes != qsizetype(frames.size())) {
        result.error = QStringLiteral("the picture could not be read: %1 frames, %2 decoded")
                           .arg(frames.size())
                           .arg(decoded.out.size() / std::max<qsizetype>(frameBytes, 1));
        return result;
    }
    result.framesInFile = int(frames.size());
    result.videoEnd = frames.back().time;
    // For each frame read: the moment its picture was painted minus its time in the file. Its
    // grab came a little after the paint, so the largest of these is the map's own offset.
    struct Stamp {
        double fileTime;
        double painted;
    };
    std::vector<Stamp> stamps;
    const auto baseMs = static_cast<qint64>(std::llround(base * 1000));
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto value = readCode(reinterpret_cast<const uchar*>(decoded.out.constData() + qsizetype(i) * frameBytes), code.width());
        if (!value)
            continue;
        stamps.push_back({frames[i].time, double(baseMs + *value) / 1000.0});
    }
    result.framesWithCode = int(stamps.size());
    const auto fileTimeOf = [&](double moment) -> std::optional<double> {
        std::vector<double> offsets;
        for (const Stamp& s : stamps)
            if (std::abs(s.painted - moment) < 2.0)
                offsets.push_back(s.painted - s.fileTime);
        if (offsets.size() < 10)
            return std::nullopt;
        std::sort(offsets.begin(), offsets.end());
        return moment - offsets[offsets.size() * 9 / 10];
    };

    const QJsonObject audio = media::stream(media::probe(path), QStringLiteral("audio"));
    if (audio.isEmpty()) {
        result.error = QStringLiteral("the file has no sound");
        return result;
    }
    constexpr int rate = 44100;
    result.audioStart = media::number(audio, QStringLiteral("start_time"));
    const std::vector<float> samples = media::decodeAudio(path, rate);
    result.audioEnd = result.audioStart + double(samples.size()) / rate;
    for (const double beep : beeps) {
        const std::optional<double> expected = fileTimeOf(beep);
        if (!expected) {
            result.unfound.push_back({beep, QStringLiteral("fewer than 10 frames of the picture within 2 s tell their time")});
            continue;
        }
        if (*expected - 0.5 < result.audioStart || *expected + 0.5 > result.audioEnd) {
            result.unfound.push_back({beep, QStringLiteral("at %1 s of the picture, not within the sound").arg(*expected, 0, 'f', 3)});
            continue;
        }
        // Beeps are a second apart: the one looked for is the only sound within 0.45 s.
        const auto from = static_cast<qint64>((*expected - 0.45 - result.audioStart) * rate);
        const auto to = static_cast<qint64>((*expected + 0.45 - result.audioStart) * rate);
        double energy = 0, moment = 0;
        for (qint64 j = std::max<qint64>(from, 0); j < std::min<qint64>(to, qint64(samples.size())); ++j) {
            const double e = double(samples[size_t(j)]) * samples[size_t(j)];
            energy += e;
            moment += e * (result.audioStart + double(j) / rate);
        }
        // A beep of 30 ms at about a third of full scale carries about 0.6 here; silence nothing.
        if (energy < 0.05) {
            result.unfound.push_back({beep, QStringLiteral("at %1 s of the picture, silence within 0.45 s (energy %2)")
                                                .arg(*expected, 0, 'f', 3)
                                                .arg(energy, 0, 'f', 4)});
            continue;
        }
        result.marks.push_back({beep, *expected, moment / energy - beepCentre - *expected});
    }
    return result;
}

// What the recording plan asks for.
struct Plan {
    double seconds = 10;   // from the first frame to the stop
    double factor = 1.0;   // the microphone's clock against the monotonic one
    // How long the microphone may hold samples back for what it gave then to judge the program:
    // half the 45 ms the sound may be off the picture, the rest left to the program's own offset.
    double sourceLateLimit = 0.0225;
    // Called with the recording under way, and again and again until it returns false, on the
    // caller's event loop; `pause(seconds)` makes the microphone deliver nothing for that long.
    std::function<bool(const std::function<void(double)>& pause)> during;
    // The time code window's process: the caller's own program in a mode that shows
    // TimeCodeWindow, with KESTROVA_TIMECODE_BASE in its environment.
    QString windowProgram;
    QStringList windowArguments;
};

struct Recording {
    QString step;          // where it stopped short; empty when the file was made
    QString file;
    double base = 0;       // the time code's base, monotonic seconds
    std::vector<double> beeps;
    test::PacedSourceVerdict source; // from the stream's start to the stop, by a client of its own
    // Where the machine held the program's capture thread back, from the recording's start to the
    // stop: the sound it read after such a stretch is placed by a timing as old as the stretch.
    std::vector<test::HeldThreadWatch::Stretch> programHeld;
    bool programHeldWithin(double from, double to) const
    {
        return std::any_of(programHeld.begin(), programHeld.end(), [&](const auto& s) { return s.from <= to && s.to >= from; });
    }
    QByteArray output;     // the program's, for a report
    QString log;
    std::shared_ptr<QTemporaryDir> home; // holds the file
};

using micquit::waitUntil;

inline QByteArray run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return process.readAllStandardOutput();
}

// Ends a process of ours, asking first.
inline void end(QProcess& process, int signal = SIGTERM)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process.processId()), signal);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

// The recording, made as a user makes it: the development hook selects the area, the microphone
// button and Return start, the stop button ends it.
inline Recording record(const QString& binary, const Plan& plan)
{
    Recording result;
    result.home = std::make_shared<QTemporaryDir>();
    const QString home = result.home->path();
    QProcessEnvironment environment = micquit::hookSession(home);

    // The X server.
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    QByteArray number;
    if (!server.waitForStarted(5000) || !waitUntil([&] {
            number += server.readAllStandardOutput();
            return number.contains('\n') || server.state() == QProcess::NotRunning;
        }, 10s) || !number.contains('\n')) {
        result.step = "X server";
        return result;
    }
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
    desktop.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
    desktop.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", desktop.value("DISPLAY"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    const auto xdotool = [&](const QStringList& arguments) { return run("/usr/bin/xdotool", arguments, desktop); };

    // With a tray host the program opens no settings window over the area.
    QProcess tray;
    tray.setProcessEnvironment(desktop);
    tray.start("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});

    // The microphone, as the server's default input.
    result.base = std::floor(monotonic());
    const double beepsFrom = std::ceil(monotonic()) + 1.0;
    auto microphone = std::make_unique<test::PacedMicrophone>(home + "/run", plan.factor, beepsFrom, plan.seconds + 120);
    if (!microphone->ready()) {
        result.step = "paced microphone";
        return result;
    }
    // Hears what the source delivers, beside the program's stream.
    auto reader = std::make_unique<test::PacedSourceReader>();
    if (!reader->started()) {
        result.step = "source reader";
        return result;
    }

    // The time code.
    QProcess window;
    QProcessEnvironment windowEnvironment = desktop;
    windowEnvironment.insert("KESTROVA_TIMECODE_BASE", QString::number(result.base, 'f', 3));
    window.setProcessEnvironment(windowEnvironment);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(plan.windowProgram, plan.windowArguments);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    const QString logPath = home + "/state/Kestrova/kestrova.log";
    const auto log = [&] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const auto finish = [&](const QString& step) {
        result.step = step;
        end(program);
        result.output += program.readAll();
        result.log = log();
        end(window);
        reader.reset();
        microphone.reset();
        end(tray);
        end(server);
        return result;
    };
    if (!waitUntil([&] {
            return !xdotool({"search", "--onlyvisible", "--name", "KestrovaTimeCode"}).trimmed().isEmpty();
        }, 15s))
        return finish("time code window");
    program.start(binary, {});
    if (!program.waitForStarted(5000))
        return finish("start");

    if (!waitUntil([&] { return log().contains("RecordingSetupWindowController: window made key and front"); }, 30s))
        return finish("setup panel");
    QPoint panel;
    if (!waitUntil(
            [&] {
                const auto match = QRegularExpression(R"(Position: (\d+),(\d+).*\n\s*Geometry: 320x48)")
                                       .match(QString::fromUtf8(xdotool({"getwindowfocus", "getwindowgeometry"})));
                if (match.hasMatch())
                    panel = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
                return match.hasMatch();
            },
            10s))
        return finish("setup panel focus");
    RecordingSetupView setup(QRectF(hookArea), [](const RecordingSettings&) {}, [] {});
    setup.resize(320, RecordingSetupView::kHeight);
    const QPoint button = panel + micquit::buttonCentre(setup, setup.microphoneButton());
    xdotool({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"});
    waitUntil([] { return false; }, 200ms);
    xdotool({"key", "Return"});
    if (!waitUntil([&] {
            result.output += program.readAll();
            return result.output.contains("Kestrova: Audio engine started for microphone recording")
                && log().contains("ScreenRecorder: FIRST frame captured successfully!");
        }, 20s))
        return finish("recording with the microphone");
    // Longer than three of its ticks: shorter ones cost the sound no more than a few milliseconds.
    test::HeldThreadWatch captureThread("Microphone", 30ms, pid_t(program.processId()));
    if (!captureThread.found())
        return finish("the program's capture thread");

    const double started = monotonic();
    const auto pause = [&](double seconds) { microphone->pause(seconds); };
    while (monotonic() - started < plan.seconds) {
        if (plan.during && !plan.during(pause))
            break;
        waitUntil([] { return false; }, 20ms);
    }
    waitUntil([&] { return monotonic() - started >= plan.seconds; }, std::chrono::milliseconds(qint64(plan.seconds * 1000) + 1000));

    const auto frame = QRegularExpression(R"(Setting controls window frame to \((.*)\)$)");
    QStringList numbers;
    for (const QString& line : log().split('\n'))
        if (const auto match = frame.match(line); match.hasMatch())
            numbers = match.captured(1).split(", ");
    if (numbers.size() != 4)
        return finish("controls window frame");
    RecordingControlsWindow controls([] {});
    const QPoint stop = QPoint(int(numbers[0].toDouble()), int(numbers[1].toDouble()))
        + micquit::buttonCentre(controls, controls.controlsView()->stopButton());
    xdotool({"mousemove", QString::number(stop.x()), QString::number(stop.y()), "click", "1"});
    const double stopped = monotonic();
    captureThread.stop();
    result.programHeld = captureThread.stretches();
    const auto completed = QRegularExpression(R"(Recording completed successfully: (.*)$)");
    if (!waitUntil([&] { return log().contains("AppDelegate: Recording completed successfully: "); }, 60s))
        return finish("stop");
    for (const QString& line : log().split('\n'))
        if (const auto match = completed.match(line); match.hasMatch())
            result.file = match.captured(1);
    // The reader reads on for a second after the stop, which tells what of the sound before it was
    // lost and what only late.
    waitUntil([&] { return monotonic() > stopped + 1; }, 2s);
    reader->stop();
    result.source = reader->verdict(plan.factor, microphone->pauses(), plan.sourceLateLimit, stopped);
    for (double beep = beepsFrom; beep < monotonic(); beep += 1.0)
        result.beeps.push_back(beep);
    finish({});
    return result;
}

} // namespace soundsync
