#include "platform/MicrophoneSource.h"

#include "platform/MediaClock.h"
#include "recording/MediaFileProbe.h"
#include "support/HeldThreadWatch.h"
#include "support/OnATrueSource.h"
#include "support/PacedMicrophone.h"
#include "support/SanitizedBuild.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using platform::MicrophoneSource;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 44100;

// Starts `microphone` and waits for the sound server's answer: whether it records; `error`
// receives why not.
bool startAndWait(MicrophoneSource& microphone, MicrophoneSource::BlockHandler handler, QString* error,
                  MicrophoneSource::LossHandler lost = {})
{
    struct Answer {
        std::mutex mutex;
        std::optional<QString> failure;
    };
    auto answer = std::make_shared<Answer>();
    if (!microphone.start(
            std::move(handler),
            [answer](const QString& failure) {
                std::lock_guard lock(answer->mutex);
                answer->failure = failure;
            },
            std::move(lost)))
        return false;
    const auto answered = [&] {
        std::lock_guard lock(answer->mutex);
        return answer->failure.has_value();
    };
    if (!test::waitUntil(answered, std::chrono::milliseconds(MicrophoneSource::serverTimeoutMs) + 5s)) {
        *error = "no answer";
        microphone.stop();
        return false;
    }
    std::lock_guard lock(answer->mutex);
    *error = *answer->failure;
    if (!error->isEmpty())
        microphone.stop(); // ready to be started again
    return error->isEmpty();
}

// How a microphone's sound lies against the levels its gaps put it at. Each block's distance is its
// time less where counting samples from the first would put it: the gaps before it, and noise.
// Between the gaps it keeps a level; at a gap it steps up by the gap's length. The sound that comes
// first after a gap may have been read before the server's timing from after the gap had come: it
// is placed as following the sound before the gap, early by as much as that timing was old, so
// between the two levels.
struct LevelWalk {
    std::vector<double> atLevel; // seconds of sound at each level
    std::vector<double> between; // at each step, the seconds of sound placed between its two levels
    std::vector<double> leftOut; // at each level, the seconds of sound left out next to or within it
    double last = 0;             // the last judged block's distance from the first level
    double lastTime = 0;         // and its time
    std::string fault;           // where the sound lay off its level other than at a step
};

// `leftOut` tells, by a block's time, the blocks that tell nothing: they are neither at a level nor
// between two.
LevelWalk walkLevels(const std::vector<std::pair<qint64, double>>& blocks, const std::vector<double>& levels,
                     const std::function<double(double time)>& toleranceAt, const std::function<bool(double time)>& leftOut)
{
    LevelWalk walk;
    walk.atLevel.assign(levels.size(), 0);
    walk.between.assign(levels.size(), 0);
    walk.leftOut.assign(levels.size(), 0);
    std::vector<double> distances;
    qint64 counted = 0;
    std::vector<double> first; // the first half second of sound, surely before the first gap
    for (const auto& [frames, time] : blocks) {
        distances.push_back(time - double(counted) / rate);
        if (counted < rate / 2 && !leftOut(time))
            first.push_back(distances.back());
        counted += frames;
    }
    if (first.empty())
        return walk;
    std::nth_element(first.begin(), first.begin() + first.size() / 2, first.end());
    const double reference = first[first.size() / 2];
    size_t level = 0;
    double between = 0; // since the sound was last at its level
    // Sound left out since the last block judged: it may belong to that block's level or to the
    // next block's, so it counts for both.
    double unknown = 0;
    counted = 0;
    char text[256];
    for (size_t i = 0; i < blocks.size(); ++i) {
        const double x = distances[i] - reference;
        const double seconds = double(blocks[i].first) / rate;
        const double tolerance = toleranceAt(blocks[i].second);
        if (leftOut(blocks[i].second)) {
            unknown += seconds;
            counted += blocks[i].first;
            continue;
        }
        const size_t before = level;
        if (std::abs(x - levels[level]) < tolerance) {
            if (between > 0 && walk.fault.empty()) {
                std::snprintf(text, sizeof text, "%.1f ms of sound before %.3f s (timed %.3f s after the first) left level %zu without a gap",
                              between * 1000, double(counted) / rate, blocks[i].second - blocks.front().second, level);
                walk.fault = text;
            }
            walk.atLevel[level] += seconds;
        } else if (level + 1 < levels.size() && std::abs(x - levels[level + 1]) < tolerance) {
            walk.between[++level] = std::exchange(between, 0.0);
            walk.atLevel[level] += seconds;
        } else if (level + 1 < levels.size() && x > levels[level] && x < levels[level + 1]) {
            between += seconds;
        } else if (walk.fault.empty()) {
            std::snprintf(text, sizeof text, "the sound at %.3f s (timed %.3f s after the first) lay %+.1f ms from the first level: neither at level %zu nor on its way to the next",
                          double(counted) / rate, blocks[i].second - blocks.front().second, x * 1000, level);
            walk.fault = text;
        }
        if (unknown > 0) {
            walk.leftOut[before] += unknown;
            if (level != before)
                walk.leftOut[level] += unknown;
            unknown = 0;
        }
        counted += blocks[i].first;
        walk.last = x;
        walk.lastTime = blocks[i].second;
    }
    walk.leftOut[level] += unknown;
    return walk;
}

} // namespace

// The sine source renders two seconds at a time, as captured two seconds before: its blocks follow
// one another without a gap from the start of the stream, none timed after the stop.
TEST(MicrophoneSource, SineSourceGivesTimedBlocksWithoutGaps)
{
    if (qEnvironmentVariable("KESTROVA_PULSE") != "1")
        GTEST_SKIP() << "PulseAudio with the sine source is not running (scripts/test starts it)";
    EXPECT_EQ(MicrophoneSource::systemDefaultInputId(), "sinemic");

    struct Block {
        int frames;
        double time;
    };
    std::mutex mutex;
    std::vector<Block> blocks;
    std::vector<float> left;
    MicrophoneSource microphone;
    const double before = platform::MediaClock::now();
    QString error;
    ASSERT_TRUE(startAndWait(microphone,
        [&](const float* samples, int frames, double time) {
            std::lock_guard lock(mutex);
            blocks.push_back({frames, time});
            for (int i = 0; i < frames; ++i)
                left.push_back(samples[i * 2]);
        },
        &error))
        << error.toStdString();
    // Connecting to the sound server can take a while on a loaded machine; the blocks must cover
    // the time from the answer to stop(), not the time the answer took.
    const double started = platform::MediaClock::now();
    EXPECT_TRUE(microphone.isRunning());
    EXPECT_EQ(microphone.deviceId(), "sinemic");
    test::spin(std::chrono::seconds(3));
    microphone.stop();
    const double stopped = platform::MediaClock::now();
    EXPECT_FALSE(microphone.isRunning());

    std::lock_guard lock(mutex);
    const size_t count = blocks.size();
    ASSERT_GT(count, 10u);
    for (size_t i = 0; i + 1 < count; ++i)
        EXPECT_NEAR(blocks[i + 1].time - blocks[i].time, double(blocks[i].frames) / rate, 0.002) << i;
    EXPECT_GE(blocks.front().time, before);
    const double end = blocks.back().time + double(blocks.back().frames) / rate;
    EXPECT_LE(end, stopped + 0.001) << "nothing timed after the stop";
    EXPECT_LE(end - blocks.front().time, stopped - before + 0.2);
    EXPECT_GE(end - blocks.front().time, stopped - started - 0.2);
    EXPECT_EQ(media::dominantFrequency(left, rate), 440);

    test::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(blocks.size(), count) << "no block after stop()";
}

// A microphone that drops out for a while: the sound after each gap is timed where it was
// captured, the gap's length later, and between the gaps it follows on. Counted from the start,
// the sound after a gap came early by its length. Only a run whose paced source ran true at the
// gaps judges the program (support/OnATrueSource.h); sound it held back elsewhere is left out, as
// is the sound the program read after the machine had held its capture thread back: the timing it
// places that sound by is as old as the thread was held.
TEST(MicrophoneSource, BlocksAfterADropOutAreTimedWhenTheyWereCaptured)
{
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    const double lengths[] = {0.02, 0.15, 0.3, 0.8};
    // How far the sound may lie from its level: the server's timing is asked for at every tick of
    // the capture thread, 10 ms. Where the source held samples back, the server timed them as late:
    // that much further.
    constexpr double levelTolerance = 0.010;
    // How long a source may have held samples back for the sound then to tell of the program: a
    // little under the above. Longer, it could hide a mistiming as large.
    constexpr double sourceLateLimit = 0.008;
    // How much of the sound after a gap may come before the server's timing from after it: a tick or
    // two of it on a quiet machine, 5 to 15 ms, and a tenth of a second allows a busy one. A program
    // that saw a gap a second late, or never, places far more there, or keeps the level before it.
    constexpr double settling = 0.1;
    // How far from a stretch the paced source held back the program's blocks can be moved by it: the
    // server's timing may be a tick or two old, and a block holds up to a tick of sound. The same
    // for a stretch the machine held the capture thread back, when it was longer than three ticks;
    // shorter ones cost a block no more than the settling allows.
    constexpr double heldBackReach = 0.03;
    constexpr auto captureThreadLimit = 30ms;
    constexpr int droppingOutAttempts = 8;
    std::vector<double> levels{0};
    for (const double length : lengths)
        levels.push_back(levels.back() + length);
    LevelWalk walk;
    double lastTolerance = levelTolerance;
    std::vector<bool> stepJudged; // at each gap, whether the settling after it is judged
    test::judgeOnATrueSource(
        [&](test::PacedSourceVerdict& source) {
            QTemporaryDir folder;
            test::PacedMicrophone paced(folder.path(), 1.0);
            ASSERT_TRUE(paced.ready());
            test::PacedSourceReader reader;
            ASSERT_TRUE(reader.started());
            std::mutex mutex;
            std::vector<std::pair<qint64, double>> blocks; // frames, time
            MicrophoneSource microphone;
            QString error;
            ASSERT_TRUE(startAndWait(microphone,
                [&](const float*, int frames, double time) {
                    std::lock_guard lock(mutex);
                    blocks.emplace_back(frames, time);
                },
                &error))
                << error.toStdString();
            // Made on the first start of a microphone.
            test::HeldThreadWatch captureThread("Microphone", captureThreadLimit);
            ASSERT_TRUE(captureThread.found());
            EXPECT_EQ(microphone.deviceId(), test::PacedMicrophone::name);
            for (const double length : lengths) {
                test::spin(700ms);
                paced.pause(length);
                test::spin(std::chrono::milliseconds(qint64(length * 1000)));
            }
            test::spin(700ms);
            microphone.stop();
            const double stopped = platform::MediaClock::now();
            captureThread.stop();
            // What the reader hears after the stop tells what of the sound before it was lost and
            // what only late.
            test::spin(1s);
            reader.stop();
            const test::PacedSourceVerdict heard = reader.verdict(1.0, paced.pauses(), sourceLateLimit, stopped);
            // Blocks made of samples the source held back are timed by when they came, which tells
            // nothing of the program, and they are left out. Where the sound comes back after a gap
            // and settles on its level, leaving blocks out could hide a program slow to see the gap:
            // that step's settling is judged only where the source ran true there (the writer takes
            // a pause a moment after it was asked for). A loaded machine now and then holds the
            // source back there: one step of the four may go unjudged. The others still show a
            // program that settles slowly at every gap, and the levels and the last block show
            // every gap, however short, where it was.
            std::vector<std::pair<double, double>> clean, held;
            size_t threadHeld = 0; // steps where only the capture thread was held back
            stepJudged.clear();
            for (const test::PacedMicrophone::Pause& pause : paced.pauses()) {
                const double back = pause.at + pause.seconds;
                const std::pair<double, double> step{back - heldBackReach, back + settling + 2 * heldBackReach};
                const bool heldThere = heard.heldBackWithin(step.first, step.second);
                const bool threadHeldThere = captureThread.heldWithin(step.first, step.second);
                (heldThere ? held : clean).push_back(step);
                threadHeld += threadHeldThere && !heldThere;
                stepJudged.push_back(!heldThere && !threadHeldThere);
            }
            source = heard.within(held.size() + threadHeld > 1 ? held : clean);
            if (held.empty() && threadHeld > 1)
                source.failure = QStringLiteral("the machine held the program's capture thread back at %1 of the gaps").arg(threadHeld);
            const auto heldBack = [&](double time) {
                return heard.heldBackWithin(time - heldBackReach, time + heldBackReach)
                    || captureThread.heldWithin(time - heldBackReach, time + heldBackReach);
            };

            std::lock_guard lock(mutex);
            ASSERT_GT(blocks.size(), 50u);
            // Samples the source held back by less than the limit are still timed that much late.
            const auto toleranceAt = [&](double time) {
                return levelTolerance + heard.heldBackMost(time - heldBackReach, time + heldBackReach);
            };
            walk = walkLevels(blocks, levels, toleranceAt, heldBack);
            lastTolerance = toleranceAt(walk.lastTime);
            std::string figures;
            for (size_t i = 0; i < levels.size(); ++i) {
                char text[96];
                if (i > 0) {
                    std::snprintf(text, sizeof text, ", %.1f ms between%s, ", walk.between[i] * 1000,
                                  i - 1 < stepJudged.size() && !stepJudged[i - 1] ? " (not judged: held back)" : "");
                    figures += text;
                }
                std::snprintf(text, sizeof text, "%.0f ms at %zu", walk.atLevel[i] * 1000, i);
                figures += text;
                if (walk.leftOut[i] > 0) {
                    std::snprintf(text, sizeof text, " (%.0f ms next to it left out, held back)", walk.leftOut[i] * 1000);
                    figures += text;
                }
            }
            std::printf("%zu blocks: %s; the last %+.1f ms from where every gap puts it%s%s\n", blocks.size(), figures.c_str(),
                        (walk.last - levels.back()) * 1000, walk.fault.empty() ? "" : "; ", walk.fault.c_str());
            for (const test::PacedSourceVerdict::Gap& g : heard.heldBack)
                std::printf("source held back %.1f ms from %.3f to %.3f s after the first block\n", g.seconds * 1000,
                            g.from - blocks.front().second, g.to - blocks.front().second);
            for (const test::HeldThreadWatch::Stretch& h : captureThread.stretches())
                std::printf("capture thread held back %.1f ms from %.3f to %.3f s after the first block\n", h.held * 1000,
                            h.from - blocks.front().second, h.to - blocks.front().second);
        },
        [&] {
            EXPECT_EQ(walk.fault, "");
            EXPECT_NEAR(walk.last, levels.back(), lastTolerance) << "every gap where it was";
            for (size_t i = 0; i < levels.size(); ++i) {
                // Each stretch between the gaps is 0.7 s long.
                EXPECT_GE(walk.atLevel[i] + walk.leftOut[i], 0.5) << "seconds of sound after " << i << " gaps";
                if (i > 0 && stepJudged[i - 1]) {
                    EXPECT_LE(walk.between[i], settling) << "seconds of sound between the levels before and after gap " << i;
                }
            }
        },
        // An attempt takes six seconds. A machine with every processor busy, a virtual one above
        // all, stalls as a whole now and then for up to a tenth of a second, and it takes more of
        // them to find one where the source kept the gaps.
        droppingOutAttempts);
}

// The verdict on the paced source, from what its reader would have seen of made-up sources: one that
// ran true, however its pieces were handed to the reader, is never judged untrue, and one that lost
// samples or held them back is, by as much as it did. Pieces come every 5 ms, as the writer makes
// them, from t = 100 s for 3 s; the verdict covers the first 2.5 s, the rest telling what was lost.
TEST(PacedSourceVerdict, JudgesWhatTheSourceDidNotHowTheReaderHeardIt)
{
    struct Stretch {
        double from, seconds;
    };
    const struct Case {
        const char* name;
        double factor;
        std::vector<Stretch> planned; // pauses asked for: never delivered, and meant not to be
        double takenLate;             // how long after it was asked for the writer took each
        std::vector<Stretch> lost;    // never delivered
        std::vector<Stretch> late;    // delivered at the stretch's end
        bool lateAtOnce;              // in one piece, as a server that read late hands them on
        double readerLate;            // up to this much on its way to the reader, piece by piece
        bool ranTrue;
        double lostSeconds, heldBack; // what the verdict tells of them
    } cases[] = {
        {"true", 1.0, {}, 0, {}, {}, false, 0, true, 0, 0},
        {"true, 0.2 % fast", 1.002, {}, 0, {}, {}, false, 0, true, 0, 0},
        {"true, handed on unevenly", 0.998, {}, 0, {}, {}, false, 0.004, true, 0, 0.004},
        {"a planned pause", 1.0, {{101.0, 0.3}}, 0, {}, {}, false, 0.004, true, 0, 0.004},
        // Taken as one from after the pause, the least late it may be.
        {"a planned pause, the piece before it handed on after its end", 1.0, {{101.0, 0.02}}, 0, {}, {{100.995, 0.03}}, false, 0, true,
         0, 0.005},
        // Its last piece before the pause came after the pause was due to end: still no gap.
        {"a planned pause the writer took late", 1.0, {{101.0, 0.02}}, 0.015, {}, {{101.012, 0.009}}, false, 0, true, 0, 0.006},
        {"samples lost", 1.0, {}, 0, {{101.0, 0.02}}, {}, false, 0, false, 0.02, 0},
        {"samples lost beside a planned pause", 1.0, {{101.0, 0.3}}, 0, {{101.7, 0.15}}, {}, false, 0.004, false, 0.15, 0.004},
        // Their oldest samples waited 30 ms, 5 of them in the writer, as every sample may.
        {"held back and caught up", 1.0, {}, 0, {}, {{101.0, 0.03}}, false, 0, false, 0, 0.025},
        {"held back and caught up at once", 1.0, {}, 0, {}, {{101.0, 0.03}}, true, 0, false, 0, 0.025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto within = [](const std::vector<Stretch>& stretches, double t) {
            return std::any_of(stretches.begin(), stretches.end(), [&](const Stretch& s) { return t >= s.from && t < s.from + s.seconds; });
        };
        std::vector<test::PacedSourceReader::Arrival> arrivals;
        std::vector<test::PacedMicrophone::Pause> pauses;
        for (const Stretch& p : c.planned)
            pauses.push_back({p.from, p.seconds});
        double delivered = 0; // seconds of sound
        for (int k = 1; k <= 600; ++k) {
            const double due = 100 + k * 0.005;
            if (within(c.planned, due - 0.0025 - c.takenLate) || within(c.lost, due - 0.0025))
                continue;
            delivered += 0.005;
            double at = due + c.readerLate * ((k * 7) % 5) / 4;
            bool held = false;
            for (const Stretch& s : c.late)
                if (due > s.from && due <= s.from + s.seconds) {
                    at = std::max(at, s.from + s.seconds);
                    held = true;
                }
            const auto frames = qint64(std::llround(delivered * 48000 * c.factor));
            if (held && c.lateAtOnce && !arrivals.empty() && arrivals.back().at == at)
                arrivals.back().frames = frames;
            else
                arrivals.push_back({at, frames});
        }
        std::sort(arrivals.begin(), arrivals.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        // Held back longer than 8 ms counts, as for the drop-out test above. The figures come within
        // a millisecond or two: whole frames, and the writer's 5 ms pieces.
        const test::PacedSourceVerdict v = test::PacedSourceReader::judge(arrivals, c.factor, pauses, 0.008, 102.5);
        EXPECT_TRUE(v.failure.isEmpty()) << v.failure.toStdString();
        EXPECT_EQ(v.ranTrue(), c.ranTrue) << v.figures();
        EXPECT_NEAR(v.lost, c.lostSeconds, 0.001) << v.figures();
        double paused = 0;
        for (const Stretch& p : c.planned)
            paused += p.seconds;
        EXPECT_NEAR(v.rate, c.factor * (1 - c.lostSeconds / (2.5 - paused)), 0.0005) << v.figures();
        EXPECT_NEAR(v.late, c.heldBack, 0.0015) << v.figures();
    }
}

TEST(MicrophoneSource, AnUnknownDeviceIsAnError)
{
    if (qEnvironmentVariable("KESTROVA_PULSE") != "1")
        GTEST_SKIP() << "PulseAudio is not running";
    MicrophoneSource::Options options;
    options.deviceId = "no-such-source";
    MicrophoneSource microphone(options);
    QString error;
    EXPECT_FALSE(startAndWait(microphone, [](const float*, int, double) {}, &error));
    EXPECT_TRUE(error.contains("no-such-source")) << error.toStdString();
    EXPECT_FALSE(microphone.isRunning());
    microphone.stop(); // harmless
}

// A source asked for by its PulseAudio name is the one recorded; an output's monitor is no
// microphone and is refused as an unknown one is.
TEST(MicrophoneSource, ADeviceAskedForByNameIsThatSourceIfItIsAMicrophone)
{
    if (qEnvironmentVariable("KESTROVA_PULSE") != "1")
        GTEST_SKIP() << "PulseAudio with the sine source is not running (scripts/test starts it)";
    const struct Case {
        QByteArray name;
        bool starts;
    } cases[] = {
        {"sinemic", true},
        {"vsink.monitor", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        MicrophoneSource::Options options;
        options.deviceId = c.name;
        MicrophoneSource microphone(options);
        std::atomic<int> blocks{0};
        QString error;
        EXPECT_EQ(startAndWait(microphone, [&](const float*, int, double) { ++blocks; }, &error), c.starts) << error.toStdString();
        if (!c.starts) {
            EXPECT_EQ(error, "The audio input \"" + c.name + "\" is not available");
            continue;
        }
        EXPECT_EQ(microphone.deviceId(), c.name);
        EXPECT_TRUE(test::waitUntil([&] { return blocks > 0; }, 10s));
        microphone.stop();
    }
}

// The input ending by itself at any moment: the sound server stopped (as when PulseAudio or
// PipeWire crashes or is restarted), the source removed, or the source delivering nothing while the
// input stays "active" (as it does when the server drops the stream). What was captured before is handed on, the loss is reported
// once and nothing follows it, stop() (also one racing the loss) and the destructor are harmless,
// and the next microphone works once the server is back. Reading the input's device after the
// server had gone crashed, and a connection lost on an ended capture thread never came back.
TEST(MicrophoneSource, AnInputThatGoesAwayEndsTheMicrophoneCleanly)
{
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    enum class Loss { serverStopped, sourceRemoved, nothingDelivered };
    enum class When { beforeTheFirstBlock, afterTheFirstBlock };
    enum class Stop { afterTheLoss, atOnce };
    const struct Case {
        const char* name;
        Loss loss;
        When when;
        Stop stop;
        QRegularExpression reason;
    } cases[] = {
        // The removals first, on a server that has not been restarted yet.
        {"source removed", Loss::sourceRemoved, When::afterTheFirstBlock, Stop::afterTheLoss, QRegularExpression(" was removed$")},
        {"source removed, stop at once", Loss::sourceRemoved, When::afterTheFirstBlock, Stop::atOnce, {}},
        // A server on its way out may first take its sources away.
        {"server stopped", Loss::serverStopped, When::afterTheFirstBlock, Stop::afterTheLoss, QRegularExpression(" failed$| was removed$")},
        {"server stopped before the first block", Loss::serverStopped, When::beforeTheFirstBlock, Stop::afterTheLoss,
         QRegularExpression(" failed$| was removed$")},
        {"server stopped, stop at once", Loss::serverStopped, When::afterTheFirstBlock, Stop::atOnce, {}},
        {"nothing delivered", Loss::nothingDelivered, When::afterTheFirstBlock, Stop::afterTheLoss,
         QRegularExpression(" stopped delivering sound$")},
    };
    const auto check = [](const Case& c) {
        const test::SoundServerRestorer restore;
        ASSERT_TRUE(test::SoundServer::start());
        std::mutex mutex;
        int blocks = 0;
        int blocksAtLoss = -1;
        bool stopped = false;
        QStringList losses;
        QStringList late; // what came after stop() returned
        {
            MicrophoneSource microphone;
            QString error;
            // A server just started again may not take a stream at once.
            ASSERT_TRUE(test::waitUntil([&] {
                return startAndWait(microphone,
                    [&](const float*, int, double) {
                        std::lock_guard lock(mutex);
                        ++blocks;
                        if (stopped)
                            late.append("block");
                    },
                    &error,
                    [&](const QString& reason) {
                        std::lock_guard lock(mutex);
                        losses.append(reason);
                        blocksAtLoss = blocks;
                        if (stopped)
                            late.append("loss");
                    });
            }, 20s)) << error.toStdString();
            if (c.when == When::afterTheFirstBlock) {
                ASSERT_TRUE(test::waitUntil([&] {
                    std::lock_guard lock(mutex);
                    return blocks > 0;
                }, 10s));
            }
            switch (c.loss) {
            case Loss::serverStopped:
                ASSERT_TRUE(test::SoundServer::stop());
                break;
            case Loss::sourceRemoved:
                ASSERT_TRUE(test::SoundServer::removeMicrophone());
                break;
            case Loss::nothingDelivered:
                ASSERT_TRUE(test::SoundServer::suspendMicrophone());
                break;
            }
            if (c.stop == Stop::afterTheLoss) {
                // A source that stops may still hand on what it had rendered ahead.
                EXPECT_TRUE(test::waitUntil([&] { return !microphone.isRunning(); },
                                            std::chrono::milliseconds(MicrophoneSource::stallLimitMs) + 10s))
                    << "the loss is noticed";
                test::spin(300ms);
            }
            microphone.stop();
            {
                std::lock_guard lock(mutex);
                stopped = true;
            }
            EXPECT_FALSE(microphone.isRunning());
            test::spin(500ms);
            microphone.stop();
        }
        std::lock_guard lock(mutex);
        EXPECT_TRUE(late.isEmpty()) << late.join(' ').toStdString();
        if (c.stop == Stop::atOnce) {
            EXPECT_LE(losses.size(), 1);
            return;
        }
        ASSERT_EQ(losses.size(), 1);
        EXPECT_TRUE(losses[0].startsWith("The audio input \"")) << losses[0].toStdString();
        EXPECT_TRUE(c.reason.match(losses[0]).hasMatch()) << losses[0].toStdString();
        EXPECT_EQ(blocks, blocksAtLoss) << "no block after the loss";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
        // The next microphone, on the server that came back.
        ASSERT_TRUE(test::SoundServer::start());
        MicrophoneSource next;
        std::atomic<int> blocks{0};
        QString error;
        EXPECT_TRUE(test::waitUntil([&] { return startAndWait(next, [&](const float*, int, double) { ++blocks; }, &error); }, 20s))
            << error.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return blocks > 0; }, 10s));
        next.stop();
    }
}

// The sound server stopped, and started again only 8 s later, after Qt Multimedia's one attempt to
// reconnect (3 s after the loss) had found nothing: a microphone while the server is away fails
// and names the cause, and the first one after the server is back connects afresh and hears the
// sine. Every microphone failed then until the program was started again.
TEST(MicrophoneSource, AMicrophoneAfterTheServerCameBackLateConnectsAfresh)
{
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    const test::SoundServerRestorer restore;
    ASSERT_TRUE(test::SoundServer::start());
    std::mutex mutex;
    std::vector<float> left;
    const auto keepLeft = [&](const float* samples, int frames, double) {
        std::lock_guard lock(mutex);
        for (int i = 0; i < frames; ++i)
            left.push_back(samples[i * 2]);
    };
    const auto heard = [&] {
        std::lock_guard lock(mutex);
        return !left.empty();
    };
    {
        // The server there: the process has known it before it goes.
        MicrophoneSource microphone;
        QString error;
        ASSERT_TRUE(test::waitUntil([&] { return startAndWait(microphone, keepLeft, &error); }, 20s)) << error.toStdString();
        ASSERT_TRUE(test::waitUntil(heard, 10s));
        microphone.stop();
    }
    ASSERT_TRUE(test::SoundServer::stop());
    QElapsedTimer sinceStopped;
    sinceStopped.start();
    {
        MicrophoneSource microphone;
        QString error;
        EXPECT_FALSE(startAndWait(microphone, [](const float*, int, double) {}, &error));
        EXPECT_TRUE(error.startsWith("The sound server could not be reached: ")) << error.toStdString();
        EXPECT_FALSE(microphone.isRunning());
    }
    test::spin(std::max(0ms, 8000ms - std::chrono::milliseconds(sinceStopped.elapsed())));
    ASSERT_TRUE(test::SoundServer::start());
    {
        std::lock_guard lock(mutex);
        left.clear();
    }
    MicrophoneSource microphone;
    QString error;
    ASSERT_TRUE(startAndWait(microphone, keepLeft, &error)) << error.toStdString();
    EXPECT_EQ(microphone.deviceId(), "sinemic");
    // The sine source delivers in bursts of up to two seconds.
    test::spin(3s);
    microphone.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(media::dominantFrequency(left, rate), 440);
}

// A sound server that hangs (stopped: it keeps its socket and answers nothing) holds up neither the
// start nor the stop: the start returns at once and the answer comes when the server answers, or
// as a failure once it has not for 5 s; a stop while it has not answered returns at once and
// nothing is told after it. The start waited the 5 s, and the GUI thread with it.
TEST(MicrophoneSource, AStartNeverWaitsForTheSoundServer)
{
    if (!test::SoundServer::ours())
        GTEST_SKIP() << "needs the private PulseAudio of scripts/headless";
    enum class Then { thawAfterASecond, stayFrozen, stopAfterASecond };
    const struct Case {
        const char* name;
        Then then;
    } cases[] = {
        {"thawed after a second", Then::thawAfterASecond},
        {"frozen past the time allowed", Then::stayFrozen},
        {"stopped before the server answered", Then::stopAfterASecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::SoundServerRestorer restore;
        ASSERT_TRUE(test::SoundServer::start());
        ASSERT_TRUE(test::SoundServer::freeze());
        struct Told {
            std::mutex mutex;
            QStringList answers;
            int blocks = 0;
        };
        auto told = std::make_shared<Told>();
        MicrophoneSource microphone;
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(microphone.start(
            [told](const float*, int, double) {
                std::lock_guard lock(told->mutex);
                ++told->blocks;
            },
            [told](const QString& failure) {
                std::lock_guard lock(told->mutex);
                told->answers.append(failure.isEmpty() ? "started" : failure);
            }));
        // One that waited for the server would take its 5 s time-out.
        EXPECT_LT(clock.elapsed(), test::timeLimit(500ms).count()) << "the start returns at once";
        const auto answers = [&] {
            std::lock_guard lock(told->mutex);
            return told->answers;
        };
        test::spin(1s);
        EXPECT_TRUE(answers().isEmpty()) << "nothing to tell while the server says nothing";
        switch (c.then) {
        case Then::thawAfterASecond:
            ASSERT_TRUE(test::SoundServer::thaw());
            ASSERT_TRUE(test::waitUntil([&] { return !answers().isEmpty(); }, 10s));
            EXPECT_EQ(answers(), QStringList{"started"});
            EXPECT_TRUE(microphone.isRunning());
            EXPECT_TRUE(test::waitUntil([&] {
                std::lock_guard lock(told->mutex);
                return told->blocks > 0;
            }, 10s));
            break;
        case Then::stayFrozen:
            ASSERT_TRUE(test::waitUntil([&] { return !answers().isEmpty(); }, 10s));
            EXPECT_GE(clock.elapsed(), MicrophoneSource::serverTimeoutMs - 100);
            EXPECT_EQ(answers(), QStringList{"The sound server did not answer within 5 s"});
            EXPECT_FALSE(microphone.isRunning());
            break;
        case Then::stopAfterASecond:
            break;
        }
        clock.restart();
        microphone.stop();
        EXPECT_LT(clock.elapsed(), test::timeLimit(500ms).count()) << "the stop returns at once";
        const QStringList atTheStop = answers();
        test::SoundServer::thaw();
        test::spin(1s);
        EXPECT_EQ(answers(), atTheStop) << "nothing told after the stop";
    }
}
