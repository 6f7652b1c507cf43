// How much of a recording a kill loses. The built program records the area of its development
// hook and gets SIGKILL after a time that changes from kill to kill (from under a second, fewer
// frames than a stopped recording needs, to a few seconds); then what it left is recovered as the
// next launch recovers it. The microphone is on (the session's sine source), so the sound is lost
// as the picture is. Prints, for every kill, the time recorded before the kill (from the start of
// writing, as the program's log times it, to the kill) against the ends of the recovered file's
// picture and sound as ffprobe reads them, and whether that file plays; then the mean and the
// worst loss of each against the target of half a second. A second argument `--busy` runs
// 2 x nproc busy loops beside it. Run under scripts/headless (scripts/bench does).

#include "../tests/shell/MicrophoneQuitCycle.h"

#include "BusyLoops.h"
#include "recording/ScreenRecorder.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr double target = 0.5; // seconds a kill may cost at the most

struct Kill {
    QString step;         // where the cycle stopped short, when it did
    double recorded = 0;  // seconds from the start of writing to the kill
    double recovered = 0; // the end of the recovered file's picture; 0 when nothing was kept
    double sound = -1;    // the end of its sound; -1 when it has none
    int frames = 0;
    bool plays = false;
};

QString logOf(const QString& home)
{
    QFile log(home + QStringLiteral("/state/Kestrova/kestrova.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// The time of the first log line that holds `text`.
QDateTime timeOf(const QString& log, const QString& text)
{
    for (const QString& line : log.split('\n'))
        if (line.contains(text))
            return QDateTime::fromString(line.mid(1, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return {};
}

// The ends of the picture and the sound (each stream's start plus its length), the frames the
// picture decodes into; `plays` when ffprobe reports no error.
void probe(const QString& path, Kill& kill)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("/usr/bin/ffprobe"),
                  {"-v", "error", "-count_frames", "-show_entries",
                   "stream=codec_type,start_time,duration,nb_read_frames", "-of", "json", path});
    if (!ffprobe.waitForFinished(60000))
        return;
    const QJsonObject json = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const QJsonValue& value : json.value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        const double end = stream.value("start_time").toString().toDouble() + stream.value("duration").toString().toDouble();
        if (stream.value("codec_type").toString() == "video") {
            kill.recovered = end;
            kill.frames = stream.value("nb_read_frames").toString().toInt();
        } else if (stream.value("codec_type").toString() == "audio") {
            kill.sound = end;
        }
    }
    kill.plays = ffprobe.exitCode() == 0 && ffprobe.readAllStandardError().isEmpty() && kill.frames > 0;
}

Kill killOnce(const QString& binary, double recordFor)
{
    Kill kill;
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(micquit::hookSession(home.path()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary, {});
    const auto logHas = [&](const QString& text) { return logOf(home.path()).contains(text); };
    const auto stop = [&](const QString& step) {
        kill.step = step;
        process.kill();
        process.waitForFinished(5000);
        return kill;
    };
    // The hook selects the area, the setup panel takes the keyboard and Return starts.
    if (!micquit::waitUntil([&] { return logHas("RecordingSetupWindowController: window made key and front"); }, 15s))
        return stop("setup panel");
    QPoint panel;
    if (!micquit::waitUntil(
            [&] {
                const QString geometry = QString::fromUtf8(micquit::xdotool({"getwindowfocus", "getwindowgeometry"}));
                const auto match = QRegularExpression(R"(Position: (\d+),(\d+).*\n\s*Geometry: 320x48)").match(geometry);
                if (match.hasMatch())
                    panel = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
                return match.hasMatch();
            },
            5s))
        return stop("setup panel focus");
    RecordingSetupView layout(QRectF(200, 200, 800, 600), [](const RecordingSettings&) {}, [] {});
    layout.resize(320, RecordingSetupView::kHeight);
    const QPoint microphone = panel + micquit::buttonCentre(layout, layout.microphoneButton());
    micquit::xdotool({"mousemove", QString::number(microphone.x()), QString::number(microphone.y()), "click", "1"});
    QCoreApplication::processEvents();
    QThread::msleep(200);
    micquit::xdotool({"key", "Return"});
    const QString started = "ScreenRecorder: setupAssetWriter completed - success: true";
    if (!micquit::waitUntil([&] { return logHas(started) && logHas("ScreenRecorder: FIRST frame captured"); }, 10s))
        return stop("recording");
    if (!logHas("ScreenRecorder: Setting up audio recording"))
        return stop("microphone");
    const QDateTime writing = timeOf(logOf(home.path()), started);
    micquit::waitUntil([&] { return writing.msecsTo(QDateTime::currentDateTime()) >= qint64(recordFor * 1000); }, 30s);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    kill.recorded = writing.msecsTo(QDateTime::currentDateTime()) / 1000.0;
    process.waitForFinished(5000);

    // What the next launch does with it.
    const QList<ScreenRecorder::FiledRecording> filed
        = ScreenRecorder::recoverUnfinishedRecordings(home.path() + "/Documents/ScreenRecordings");
    for (const ScreenRecorder::FiledRecording& f : filed)
        if (f.outcome == ScreenRecorder::FiledRecording::Outcome::Finished
            || f.outcome == ScreenRecorder::FiledRecording::Outcome::Fragmented)
            probe(f.path, kill);
    return kill;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrova");
    // With a tray host the program opens no settings window over the recorded area.
    QProcess tray;
    tray.start(QStringLiteral("/usr/bin/trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    const int kills = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    std::optional<bench::BusyLoops> loops;
    if (argc > 2 && QByteArray(argv[2]) == "--busy") {
        loops.emplace();
        std::printf("with %zu busy loops beside it\n", loops->count());
    }
    double worst = 0, total = 0, worstSound = 0, totalSound = 0;
    int silent = 0;
    int counted = 0, unplayable = 0, shortOnes = 0, shortKept = 0;
    for (int i = 0; i < kills; ++i) {
        // From 0.6 s to 4 s, in steps that fall at different points of the quarter-second fragments.
        const double recordFor = 0.6 + std::fmod(i * 0.77, 3.4);
        const Kill k = killOnce(binary, recordFor);
        if (!k.step.isEmpty()) {
            std::printf("kill %d: stopped short at %s\n", i + 1, qPrintable(k.step));
            continue;
        }
        const double lost = k.recorded - k.recovered;
        // A file without sound lost all of it.
        const double soundLost = k.recorded - std::max(k.sound, 0.0);
        std::printf("kill %d: recorded %.3f s, picture to %.3f s (%d frames), sound to %.3f s; lost: picture %.3f s, "
                    "sound %.3f s; %s\n",
                    i + 1, k.recorded, k.recovered, k.frames, std::max(k.sound, 0.0), lost, soundLost,
                    k.frames == 0 ? "nothing kept" : k.plays ? "plays" : "DOES NOT PLAY");
        std::fflush(stdout);
        ++counted;
        total += lost;
        worst = std::max(worst, lost);
        totalSound += soundLost;
        worstSound = std::max(worstSound, soundLost);
        silent += k.sound < 0;
        unplayable += k.frames > 0 && !k.plays;
        if (k.recorded < 1.0) {
            ++shortOnes;
            shortKept += k.plays;
        }
    }
    std::printf("loss at a kill over %d kills: picture mean %.3f s, worst %.3f s; sound mean %.3f s, worst %.3f s "
                "(target at most %.1f s for both: %s); files without sound: %d; recovered files that do not play: %d; "
                "recordings under a second kept: %d of %d\n",
                counted, counted ? total / counted : 0.0, worst, counted ? totalSound / counted : 0.0, worstSound, target,
                std::max(worst, worstSound) <= target ? "met" : "MISSED", silent, unplayable, shortKept, shortOnes);
    loops.reset();
    tray.kill();
    tray.waitForFinished(2000);
    return counted == kills && std::max(worst, worstSound) <= target && unplayable == 0 ? 0 : 1;
}
