#include "recording/FramePipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto period = 33ms;
constexpr int capacity = 5;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one run saw: the times of the grabs, and the frames the encoder got, in its order.
struct PipelineRun {
    std::mutex mutex;
    std::vector<double> grabbed;
    std::vector<double> encoded;
    std::vector<int> encodedIds; // each frame's pixel: the grab's number
    long long dropped = 0;
};

QImage blank()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Gaps of more than two periods: a tick missed.
int lateGrabs(const std::vector<double>& times)
{
    int late = 0;
    for (size_t i = 1; i < times.size(); ++i)
        late += times[i] - times[i - 1] > 0.067;
    return late;
}

// Runs a pipeline for `length`; the encoder takes `encodeCost(n)` for its n-th frame.
template <typename Cost>
void runFor(PipelineRun& run, std::chrono::milliseconds length, Cost encodeCost)
{
    const auto start = Clock::now();
    int grabs = 0;
    int encodes = 0;
    FramePipeline pipeline(
        period, capacity, blank(),
        [&](QImage& buffer, double& seconds) {
            seconds = secondsSince(start);
            buffer.setPixel(0, 0, qRgb(grabs % 256, grabs / 256 % 256, 0));
            ++grabs;
            std::lock_guard lock(run.mutex);
            run.grabbed.push_back(seconds);
            return true;
        },
        [&](const QImage& frame, double seconds) {
            std::this_thread::sleep_for(encodeCost(encodes++));
            const QRgb pixel = frame.pixel(0, 0);
            std::lock_guard lock(run.mutex);
            run.encoded.push_back(seconds);
            run.encodedIds.push_back(qRed(pixel) + 256 * qGreen(pixel));
        });
    pipeline.start();
    std::this_thread::sleep_for(length);
    pipeline.stop();
    run.dropped = pipeline.droppedTicks();
}

} // namespace

// An encoder that stalls at every cut (a key frame, a fragment written out) costs the grab
// nothing: the beat holds, and every frame grabbed reaches it, in order, with its grab time.
TEST(FramePipeline, StallsOfTheEncoderDoNotDelayTheGrab)
{
    struct Case {
        std::chrono::milliseconds stall;
        int every; // frames between two stalls: 7 is a quarter second at 30 frames a second
    };
    for (const Case c : {Case{50ms, 7}, Case{100ms, 7}, Case{150ms, 7}, Case{10ms, 1}}) {
        SCOPED_TRACE(testing::Message() << c.stall.count() << " ms every " << c.every << " frames");
        PipelineRun run;
        runFor(run, 2500ms, [&](int n) { return n % c.every == c.every - 1 ? c.stall : 0ms; });
        ASSERT_GT(run.grabbed.size(), 30u);
        // A grab that waited for the encoder would be late at every stall, 10 times here; a loaded
        // machine's scheduler may hold a tick back now and then.
        EXPECT_LE(lateGrabs(run.grabbed), 3) << "the grab waited for the encoder";
        EXPECT_EQ(run.dropped, 0);
        EXPECT_EQ(run.encoded, run.grabbed) << "stop encodes every frame grabbed, at its grab time";
        for (size_t i = 0; i < run.encodedIds.size(); ++i)
            ASSERT_EQ(run.encodedIds[i], int(i)) << "the frames in the order grabbed, each its own buffer";
        // The beat is the clock's, not the sum of late ticks: 2.5 s holds 76 ticks of 33 ms.
        EXPECT_GE(run.grabbed.size(), 72u);
    }
}

// An encoder that falls behind by more than the queue: the ticks that find it full grab nothing
// (they are counted), the others keep their beat, and nothing waits past the queue's length.
TEST(FramePipeline, AnEncoderFarBehindDropsTicksNotTheBeat)
{
    PipelineRun run;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::thread opener([&] {
        std::this_thread::sleep_for(600ms);
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
    });
    runFor(run, 1200ms, [&](int) {
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return open; });
        return 0ms;
    });
    opener.join();
    // About 18 ticks while the encoder was stuck: the first frame in its hands, `capacity` waiting,
    // the rest dropped.
    EXPECT_GE(run.dropped, 8);
    EXPECT_LE(run.dropped, 20);
    EXPECT_EQ(run.encoded, run.grabbed);
    const auto firstAfter = std::find_if(run.grabbed.begin(), run.grabbed.end(), [](double t) { return t > 0.5; });
    ASSERT_NE(firstAfter, run.grabbed.end());
    EXPECT_EQ(firstAfter - run.grabbed.begin(), capacity + 1) << "one being encoded and a full queue";
    EXPECT_GT(*firstAfter, 0.59);
    // The beat goes on; a loaded machine's scheduler may hold a tick or two back.
    EXPECT_LE(lateGrabs(std::vector<double>(firstAfter, run.grabbed.end())), 2);
}

// A grab that comes late runs as soon as it can, with its own time; the beat then goes on from
// the next tick due, not from the late one.
TEST(FramePipeline, ALateGrabKeepsTheBeatOnTheClock)
{
    const auto start = Clock::now();
    std::vector<double> grabbed;
    int grabs = 0;
    FramePipeline pipeline(
        period, capacity, blank(),
        [&](QImage&, double& seconds) {
            if (++grabs == 10)
                std::this_thread::sleep_for(80ms); // held back: the ticks at 330 ms and 363 ms are missed
            seconds = secondsSince(start);
            grabbed.push_back(seconds);
            return true;
        },
        [](const QImage&, double) {});
    pipeline.start();
    std::this_thread::sleep_for(1000ms);
    pipeline.stop();
    ASSERT_GT(grabbed.size(), 20u);
    // Ticks missed merge into one; every later tick falls on the grid of 33 ms from the start.
    EXPECT_GE(grabbed.size(), 28u);
    int offGrid = 0;
    for (size_t i = 12; i < grabbed.size(); ++i) {
        const double phase = std::fmod(grabbed[i], 0.033);
        offGrid += std::min(phase, 0.033 - phase) > 0.010;
    }
    // A loaded machine wakes a thread late now and then; a beat counted from the late grab is
    // off the grid at every tick.
    EXPECT_LE(offGrid, 4) << "the beat drifted after the late grab";
}

// Stop returns with every frame encoded, also when many wait.
TEST(FramePipeline, StopEncodesWhatWaits)
{
    PipelineRun run;
    runFor(run, 300ms, [](int) { return 40ms; });
    EXPECT_EQ(run.encoded, run.grabbed);
    EXPECT_GE(run.grabbed.size(), 6u);
}
