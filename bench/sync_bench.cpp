// How well the sound of a long recording keeps the picture's time. The built program records, on an
// X server of its own, a window that shows the monotonic time while a microphone whose clock runs
// 0.2 % fast (and then one 0.2 % slow) beeps every second (tests/shell/SoundSyncRecording.h).
// Prints, for each, the offset of the sound against the picture at the start and at the end (the
// median of the first and of the last three beeps; above zero: the sound comes late) and the worst
// one, beside the frames kept of those due at 30 a second, against the target of 45 ms. The first
// argument is the length in seconds (default 180). Run under scripts/headless (scripts/bench does).

#include "../tests/shell/SoundSyncRecording.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc > 1 && QByteArray(argv[1]) == "--timecode") {
        soundsync::TimeCodeWindow window(qEnvironmentVariable("KESTROVA_TIMECODE_BASE").toDouble());
        window.show();
        return QApplication::exec();
    }
    const double seconds = argc > 1 ? std::max(20.0, std::atof(argv[1])) : 180.0;
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrova");
    constexpr double target = 0.045;
    bool met = true;
    for (const double factor : {1.002, 0.998}) {
        soundsync::Plan plan;
        plan.seconds = seconds;
        plan.factor = factor;
        plan.windowProgram = QCoreApplication::applicationFilePath();
        plan.windowArguments = {QStringLiteral("--timecode")};
        const soundsync::Recording r = soundsync::record(binary, plan);
        if (!r.step.isEmpty()) {
            std::printf("microphone clock x%.3f: stopped short at %s\n", factor, qPrintable(r.step));
            met = false;
            continue;
        }
        const soundsync::Analysis a = soundsync::analyse(r.file, r.base, r.beeps);
        if (!a.error.isEmpty()) {
            std::printf("microphone clock x%.3f: %s\n", factor, qPrintable(a.error));
            met = false;
            continue;
        }
        const double due = a.videoEnd * 30;
        std::printf("microphone clock x%.3f (%s), %.0f s recorded: "
                    "sound against picture %+.1f ms at the start, %+.1f ms at the end, worst %+.1f ms over %zu beeps "
                    "(target within %.0f ms: %s); frames %d kept of %.0f due (%.1f%%)\n",
                    factor, r.source.figures().c_str(), a.videoEnd, a.startOffset() * 1000, a.endOffset() * 1000,
                    a.worstOffset() * 1000, a.marks.size(), target * 1000, std::abs(a.worstOffset()) <= target ? "met" : "MISSED",
                    a.framesInFile, due, 100.0 * a.framesInFile / due);
        std::fflush(stdout);
        met = met && std::abs(a.worstOffset()) <= target;
    }
    return met ? 0 : 1;
}
