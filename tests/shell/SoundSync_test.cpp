// The sound of a recording keeps the picture's time: the built program records with a microphone
// whose clock runs fast or slow against the system's, or that drops out for a moment, and in the
// file the beeps the microphone made stay within 45 ms of the picture's time code made at the same
// moments (tests/shell/SoundSyncRecording.h). The program runs on an X server of its own, so these
// long recordings run beside the rest of the suite; CTest runs each case as a test of its own
// (tests/shell/tests.cmake). A loaded machine can hold the paced microphone back, and it then
// loses samples or delivers late: only a recording whose source ran true, as a client of its own
// heard it, judges the program (support/OnATrueSource.h), and only by the beeps neither the source
// nor the machine held back; the machine holds the program's capture thread back too, and the
// sound it reads then is placed by a timing as old (shell/SoundSyncRecording.h).
#include "shell/SoundSyncRecording.h"
#include "support/OnATrueSource.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr double tolerance = 0.045;

soundsync::Plan planFor(double seconds, double factor)
{
    soundsync::Plan plan;
    plan.seconds = seconds;
    plan.factor = factor;
    plan.sourceLateLimit = tolerance / 2;
    plan.windowProgram = QCoreApplication::applicationFilePath();
    plan.windowArguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=SoundSync.DISABLED_TimeCodeWindow"};
    return plan;
}

void report(const soundsync::Analysis& a)
{
    std::printf("frames %d (%d with a readable time code), sound %.3f-%.3f s, picture to %.3f s; %zu beeps, offset at the "
                "start %+.1f ms, at the end %+.1f ms, worst %+.1f ms\n",
                a.framesInFile, a.framesWithCode, a.audioStart, a.audioEnd, a.videoEnd, a.marks.size(), a.startOffset() * 1000,
                a.endOffset() * 1000, a.worstOffset() * 1000);
    for (const soundsync::Analysis::Unfound& u : a.unfound)
        std::printf("the beep at %.3f not found: %s\n", u.monotonic, qPrintable(u.why));
    std::fflush(stdout);
}

// A beep the paced source held back tells nothing of the program: from a tenth of a second before
// its start to a tenth after its 30 ms (tests/fakes/paced_microphone.py), samples held back could
// have moved what the recording shows of it. The same where the program's capture thread was held.
std::pair<double, double> around(double beep)
{
    return {beep - 0.1, beep + 0.03 + 0.1};
}

std::pair<double, double> around(const soundsync::Mark& m)
{
    return around(m.monotonic);
}

// Whether the source or the program's capture thread was held back within [from, to].
bool heldBackWithin(const soundsync::Recording& r, double from, double to)
{
    return r.source.heldBackWithin(from, to) || r.programHeldWithin(from, to);
}

// The verdict on the source for a recording that listens within `windows`, where it held back or
// the program's capture thread was: a source that ran true there still judges nothing.
test::PacedSourceVerdict verdictWhereHeld(const soundsync::Recording& r, const std::vector<std::pair<double, double>>& windows)
{
    test::PacedSourceVerdict source = r.source.within(windows);
    if (source.ranTrue())
        source.failure = QStringLiteral("the machine held the program's capture thread back at %1 of the beeps").arg(windows.size());
    return source;
}

// Leaves the beeps that the source or the program's capture thread was held back at out of `a`,
// when there are no more of them than `spare`, and sets `source` to the verdict where the recording
// listens: at the beeps it keeps, or, with more held back, at those. Returns how many were left out.
size_t leaveOutWhatWasHeldBack(const soundsync::Recording& r, soundsync::Analysis& a, size_t spare, test::PacedSourceVerdict& source)
{
    const auto heldBack = [&](const soundsync::Mark& m) {
        const auto [from, to] = around(m);
        return heldBackWithin(r, from, to);
    };
    std::vector<std::pair<double, double>> touched, kept;
    for (const soundsync::Mark& m : a.marks)
        (heldBack(m) ? touched : kept).push_back(around(m));
    if (touched.size() > spare) {
        source = verdictWhereHeld(r, touched);
        return 0;
    }
    source = r.source.within(kept);
    for (const soundsync::Mark& m : a.marks)
        if (heldBack(m)) {
            const auto [from, to] = around(m);
            std::printf("left out: the beep at %.3f, %+.1f ms off, at which %s held back\n", m.monotonic, m.offset * 1000,
                        r.source.heldBackWithin(from, to) ? "the source was" : "the program's capture thread was");
        }
    std::erase_if(a.marks, heldBack);
    return touched.size();
}

// Every beep of the recording is found within `tolerance` of where the picture puts it.
void expectInStep(const soundsync::Analysis& a, size_t atLeast)
{
    ASSERT_TRUE(a.error.isEmpty()) << a.error.toStdString();
    EXPECT_GT(a.framesWithCode, a.framesInFile * 9 / 10);
    EXPECT_GE(a.marks.size(), atLeast);
    for (const soundsync::Mark& m : a.marks)
        EXPECT_LE(std::abs(m.offset), tolerance) << "the beep at " << m.expected << " s of the picture is " << m.offset * 1000
                                                 << " ms off";
}

void recordWithAClockOf(double factor)
{
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    const test::SoundServerRestorer restore;
    constexpr double seconds = 120;
    // A machine that holds the source back now and then touches some of the 120 beeps; one with
    // every processor busy stalls for a tenth of a second several times a second. Up to half of
    // them are left out, and the recording needs as many fewer. The others still show a sound that
    // drifts off the picture: 0.2 % of the time is more than the tolerance from the 23rd second on.
    constexpr size_t spare = size_t(seconds) / 2;
    soundsync::Analysis a;
    size_t leftOut = 0;
    test::judgeOnATrueSource(
        [&](test::PacedSourceVerdict& source) {
            const soundsync::Recording r = soundsync::record(test::kestrovaBinary(), planFor(seconds, factor));
            ASSERT_TRUE(r.step.isEmpty()) << "stopped short at " << r.step.toStdString() << "\n"
                                          << r.output.toStdString() << r.log.right(4000).toStdString();
            a = soundsync::analyse(r.file, r.base, r.beeps);
            report(a);
            leftOut = leaveOutWhatWasHeldBack(r, a, spare, source);
        },
        [&] { expectInStep(a, size_t(seconds) - 6 - leftOut); });
}

} // namespace

// Shows the time code for the recordings above, in a child on their X server, until it is ended.
TEST(SoundSync, DISABLED_TimeCodeWindow)
{
    soundsync::TimeCodeWindow window(qEnvironmentVariable("KESTROVA_TIMECODE_BASE").toDouble());
    window.show();
    QApplication::exec();
}

// A microphone 0.2 % fast: 120 s of it end 0.24 s late when its samples are placed by counting them.
TEST(SoundSync, AMicrophoneWhoseClockRunsFastKeepsThePicturesTime)
{
    recordWithAClockOf(1.002);
}

TEST(SoundSync, AMicrophoneWhoseClockRunsSlowKeepsThePicturesTime)
{
    recordWithAClockOf(0.998);
}

// The microphone delivers nothing for 0.15, 0.3 and 0.8 s, between beeps: the beeps after each
// pause are in step. Counted samples put the rest of the sound early by each pause but the longest.
TEST(SoundSync, PausesOfTheMicrophoneLeaveTheRestInStep)
{
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    const test::SoundServerRestorer restore;
    // The beeps fall on whole seconds of the monotonic clock: each pause starts after one and ends
    // before the next.
    struct Pause {
        double length;
        double after; // seconds after a beep
    };
    const std::vector<Pause> pauses = {{0.15, 0.4}, {0.3, 0.4}, {0.8, 0.1}};
    std::vector<double> pausedAt;
    soundsync::Analysis a;
    size_t leftOut = 0;
    // After each pause, the first beep before the next pause (or the end) that the source did not
    // hold back: every beep there shows where the sound after that pause was put.
    std::vector<double> judgedAt;
    // Recordings of some 15 s: a machine with every processor busy holds the source back at every
    // beep of a stretch in some of them.
    constexpr int attempts = 16;
    test::judgeOnATrueSource(
        [&](test::PacedSourceVerdict& source) {
            soundsync::Plan plan = planFor(11, 1.0);
            pausedAt.clear();
            double first = 0;
            plan.during = [&](const std::function<void(double)>& pause) {
                const double now = soundsync::monotonic();
                if (first == 0)
                    first = std::floor(now) + 2;
                const size_t next = pausedAt.size();
                if (next == pauses.size())
                    return false;
                const double at = first + 2.0 * double(next) + pauses[next].after;
                if (now >= at) {
                    pause(pauses[next].length);
                    pausedAt.push_back(now);
                }
                return true;
            };
            const soundsync::Recording r = soundsync::record(test::kestrovaBinary(), plan);
            ASSERT_TRUE(r.step.isEmpty()) << "stopped short at " << r.step.toStdString() << "\n"
                                          << r.output.toStdString() << r.log.right(4000).toStdString();
            ASSERT_EQ(pausedAt.size(), pauses.size());
            a = soundsync::analyse(r.file, r.base, r.beeps);
            report(a);
            // The pauses are planned gaps: only others count against the source, and the beeps it
            // or the program's capture thread was held back at are left out. A stretch after a
            // pause whose every beep was held back so cannot be judged, and the recording is made
            // again.
            judgedAt.clear();
            std::vector<std::pair<double, double>> unjudged;
            for (size_t i = 0; i < pausedAt.size(); ++i) {
                // The writer takes a pause a moment after it was asked for: a tenth of a second.
                const double from = pausedAt[i] + pauses[i].length + 0.1;
                const double to = i + 1 < pausedAt.size() ? pausedAt[i + 1] : r.beeps.back() + 1;
                bool due = false;
                std::optional<double> kept;
                std::vector<std::pair<double, double>> stretch;
                for (const double beep : r.beeps) {
                    if (beep < from || beep >= to)
                        continue;
                    due = true;
                    const auto [b, e] = around(beep);
                    if (!heldBackWithin(r, b, e)) {
                        kept = beep;
                        break;
                    }
                    stretch.push_back({b, e});
                }
                ASSERT_TRUE(due) << "no beep was due after the pause of " << pauses[i].length << " s";
                if (kept)
                    judgedAt.push_back(*kept);
                else
                    unjudged.insert(unjudged.end(), stretch.begin(), stretch.end());
            }
            leftOut = leaveOutWhatWasHeldBack(r, a, a.marks.size(), source);
            if (!unjudged.empty())
                source = verdictWhereHeld(r, unjudged);
        },
        [&] {
            expectInStep(a, 7 - std::min<size_t>(leftOut, 4));
            // A beep after each pause is there, and in step.
            ASSERT_EQ(judgedAt.size(), pauses.size());
            for (size_t i = 0; i < pauses.size(); ++i) {
                SCOPED_TRACE(pauses[i].length);
                const double after = judgedAt[i];
                const auto found = std::find_if(a.marks.begin(), a.marks.end(), [&](const soundsync::Mark& m) {
                    return std::abs(m.monotonic - after) < 0.01;
                });
                if (found == a.marks.end()) {
                    const auto unfound = std::find_if(a.unfound.begin(), a.unfound.end(), [&](const auto& u) {
                        return std::abs(u.monotonic - after) < 0.01;
                    });
                    FAIL() << "no beep found after the pause, the one at " << after << ": "
                           << (unfound != a.unfound.end() ? unfound->why.toStdString() : "left out, held back");
                }
                EXPECT_LE(std::abs(found->offset), tolerance) << found->offset * 1000 << " ms";
            }
        },
        attempts);
}
