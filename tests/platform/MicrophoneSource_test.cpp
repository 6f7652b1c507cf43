#include "platform/MicrophoneSource.h"

#include "platform/MediaClock.h"
#include "recording/MediaFileProbe.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using platform::AudioSampleClock;
using platform::MicrophoneSource;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 44100;

struct Chunk {
    qint64 frames;
    double arrival;
};

std::vector<double> run(AudioSampleClock& clock, const std::vector<Chunk>& chunks)
{
    std::vector<double> times;
    for (const Chunk& c : chunks)
        times.push_back(clock.advance(c.frames, c.arrival));
    return times;
}

} // namespace

// A microphone delivering 10 ms periods with a few ms of varying latency: samples are timed from
// the earliest the arrivals allow, and stay gapless.
TEST(AudioSampleClock, SteadyDeviceIsTimedByItsLeastLateArrival)
{
    AudioSampleClock clock(rate, 100.0);
    std::vector<Chunk> chunks;
    const double jitter[] = {0.004, 0.002, 0.003, 0.001, 0.003, 0.002};
    for (int k = 0; k < 60; ++k)
        chunks.push_back({441, 100.0 + 0.01 * (k + 1) + jitter[k % 6]});
    const auto times = run(clock, chunks);
    EXPECT_NEAR(clock.anchor(), 100.001, 1e-6);
    EXPECT_NEAR(times.front(), 100.004, 1e-6) << "first chunk: its own arrival is all we know";
    for (size_t k = 5; k < times.size(); ++k)
        EXPECT_NEAR(times[k], 100.001 + 0.01 * double(k), 1e-6) << k;
}

TEST(AudioSampleClock, SamplesHandedOutAheadOfTimeStartWithTheStream)
{
    // A virtual source that renders two seconds at a time, ahead of the clock.
    AudioSampleClock clock(rate, 10.0);
    const auto times = run(clock, {{2 * rate, 11.95}, {2 * rate, 12.95}, {2 * rate, 14.9}});
    EXPECT_DOUBLE_EQ(times[0], 10.0);
    EXPECT_DOUBLE_EQ(times[1], 12.0);
    EXPECT_DOUBLE_EQ(times[2], 14.0);
}

TEST(AudioSampleClock, ABacklogDeliveredLateKeepsItsPlace)
{
    AudioSampleClock clock(rate, 5.0);
    const auto times = run(clock, {{rate / 2, 5.6}, {441, 5.61}, {441, 5.62}});
    EXPECT_NEAR(times[0], 5.1, 1e-9);
    EXPECT_NEAR(times[1], 5.6, 1e-9);
    EXPECT_NEAR(times[2], 5.61, 1e-9);
}

TEST(AudioSampleClock, LostSamplesMoveTheClockOnInsteadOfDelayingTheRest)
{
    AudioSampleClock clock(rate, 0.0);
    std::vector<Chunk> chunks;
    for (int k = 1; k <= 50; ++k)
        chunks.push_back({441, 0.01 * k});
    // A second of samples never arrives; delivery goes on in real time.
    for (int k = 151; k <= 160; ++k)
        chunks.push_back({441, 0.01 * k});
    const auto times = run(clock, chunks);
    EXPECT_NEAR(times[49], 0.49, 1e-9);
    EXPECT_NEAR(times[50], 1.50, 1e-9) << "the first chunk after the gap sits where it was captured";
    EXPECT_NEAR(times[59], 1.59, 1e-9);
}

TEST(MicrophoneSource, SineSourceGivesGaplessTimedBlocks)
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
    ASSERT_TRUE(microphone.start(
        [&](const float* samples, int frames, double time) {
            std::lock_guard lock(mutex);
            blocks.push_back({frames, time});
            for (int i = 0; i < frames; ++i)
                left.push_back(samples[i * 2]);
        },
        &error))
        << error.toStdString();
    // Connecting to the sound server can take a while on a loaded machine; the blocks must cover
    // the time from the end of start() to stop(), not the time start() itself took.
    const double started = platform::MediaClock::now();
    EXPECT_TRUE(microphone.isRunning());
    EXPECT_EQ(microphone.deviceId(), "sinemic");
    // The sine source delivers in bursts of up to two seconds.
    test::spin(std::chrono::seconds(3));
    microphone.stop();
    const double stopped = platform::MediaClock::now();
    EXPECT_FALSE(microphone.isRunning());

    std::lock_guard lock(mutex);
    const size_t count = blocks.size();
    ASSERT_GT(count, 10u);
    for (size_t i = 0; i + 1 < count; ++i) {
        EXPECT_EQ(blocks[i].frames, 1024) << i;
        EXPECT_NEAR(blocks[i + 1].time - blocks[i].time, 1024.0 / rate, 1e-6) << i;
    }
    EXPECT_LE(blocks.back().frames, 1024);
    EXPECT_GE(blocks.front().time, before);
    const double end = blocks.back().time + double(blocks.back().frames) / rate;
    EXPECT_LE(end, stopped) << "nothing timed after the stop";
    EXPECT_LE(end - blocks.front().time, stopped - before + 0.2);
    EXPECT_GE(end - blocks.front().time, stopped - started - 0.2);
    EXPECT_EQ(media::dominantFrequency(left, rate), 440);

    test::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(blocks.size(), count) << "no block after stop()";
}

TEST(MicrophoneSource, AnUnknownDeviceIsAnError)
{
    if (qEnvironmentVariable("KESTROVA_PULSE") != "1")
        GTEST_SKIP() << "PulseAudio is not running";
    MicrophoneSource::Options options;
    options.deviceId = "no-such-source";
    MicrophoneSource microphone(options);
    QString error;
    EXPECT_FALSE(microphone.start([](const float*, int, double) {}, &error));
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
        EXPECT_EQ(microphone.start([&](const float*, int, double) { ++blocks; }, &error), c.starts) << error.toStdString();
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
                return microphone.start(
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
        EXPECT_TRUE(test::waitUntil([&] { return next.start([&](const float*, int, double) { ++blocks; }, &error); }, 20s))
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
        ASSERT_TRUE(test::waitUntil([&] { return microphone.start(keepLeft, &error); }, 20s)) << error.toStdString();
        ASSERT_TRUE(test::waitUntil(heard, 10s));
        microphone.stop();
    }
    ASSERT_TRUE(test::SoundServer::stop());
    QElapsedTimer sinceStopped;
    sinceStopped.start();
    {
        MicrophoneSource microphone;
        QString error;
        EXPECT_FALSE(microphone.start([](const float*, int, double) {}, &error));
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
    ASSERT_TRUE(microphone.start(keepLeft, &error)) << error.toStdString();
    EXPECT_EQ(microphone.deviceId(), "sinemic");
    // The sine source delivers in bursts of up to two seconds.
    test::spin(3s);
    microphone.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(media::dominantFrequency(left, rate), 440);
}
