#include "recording/FramePipeline.h"

#include "support/Median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto period = 33ms;
constexpr double periodSeconds = 0.033;
constexpr int capacity = 5;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one run saw: the times of the grabs, the frames the encoder got, in its order, and when the
// encoder was busy with each.
struct PipelineRun {
    std::mutex mutex;
    Clock::time_point start;
    std::vector<double> grabbed;
    std::vector<double> encoded;
    std::vector<int> encodedIds; // each frame's pixel: the grab's number
    std::vector<std::pair<double, double>> encoding; // from the encoder's taking each frame to its return
    long long dropped = 0;
};

QImage blank()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// How long after the last tick of the grid through `origin` the moment `t` comes, in [0, period).
double lateness(double t, double origin)
{
    const double r = std::fmod(t - origin, periodSeconds);
    return r < 0 ? r + periodSeconds : r;
}

// Sleeps until a moment from `from` on (seconds from `start`) that lies half-way between two
// ticks of the grid through `grid`, give or take 4.5 ms: a loaded machine may wake the thread later,
// and it then sleeps on to the next such moment.
void sleepTillHalfWayOffTheGrid(Clock::time_point start, double grid, double from)
{
    const auto at = [&](double seconds) { return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); };
    double target = from - lateness(from, grid) + periodSeconds / 2;
    if (target < from)
        target += periodSeconds;
    for (;;) {
        std::this_thread::sleep_until(at(target));
        const double off = lateness(secondsSince(start), grid);
        if (off >= 0.012 && off <= 0.021)
            return;
        target += periodSeconds * std::ceil((secondsSince(start) - target) / periodSeconds + 0.01);
    }
}

// Where `times` fall between the ticks of the grid through `origin`, as the least late of them
// do: the first quartile of their offsets from the nearest tick, from -16.5 to 16.5 ms. A loaded
// machine holds many grabs back, some a long way; the quartile stays with those it did not.
double phaseOf(const std::vector<double>& times, double origin)
{
    std::vector<double> offsets;
    for (const double t : times) {
        const double late = lateness(t, origin);
        offsets.push_back(late > periodSeconds / 2 ? late - periodSeconds : late);
    }
    std::nth_element(offsets.begin(), offsets.begin() + qsizetype(offsets.size() / 4), offsets.end());
    return offsets[offsets.size() / 4];
}

// How far apart two phases lie on the circle of one period.
double phaseDistance(double a, double b)
{
    const double d = lateness(a - b, 0);
    return std::min(d, periodSeconds - d);
}

double medianGap(const std::vector<double>& times)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    return test::median(gaps);
}

// Runs a pipeline until `done` holds (looked at every 5 ms) or `longest` has passed; the encoder
// takes `encodeCost(n)` for its n-th frame.
template <typename Cost>
void runUntil(PipelineRun& run, const std::function<bool()>& done, std::chrono::milliseconds longest, Cost encodeCost)
{
    run.start = Clock::now();
    const auto start = run.start;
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
            const double taken = secondsSince(start);
            std::this_thread::sleep_for(encodeCost(encodes++));
            const QRgb pixel = frame.pixel(0, 0);
            std::lock_guard lock(run.mutex);
            run.encoded.push_back(seconds);
            run.encodedIds.push_back(qRed(pixel) + 256 * qGreen(pixel));
            run.encoding.emplace_back(taken, secondsSince(start));
        });
    pipeline.start();
    while (Clock::now() - start < longest) {
        {
            std::lock_guard lock(run.mutex);
            if (done())
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pipeline.stop();
    run.dropped = pipeline.droppedTicks();
}

template <typename Cost>
void runFor(PipelineRun& run, std::chrono::milliseconds length, Cost encodeCost)
{
    runUntil(run, [] { return false; }, length, encodeCost);
}

// The ticks that can have found the queue full: a tick drops its frame only when `capacity`
// frames wait, and the grabs and the encoder's takings say when that can have been. At most
// `capacity` frames wait from a grab that left that many grabbed and not yet taken until the
// encoder takes the next; the ticks that fall in between are at most one a period, and one at once
// for ticks missed before.
int ticksWithAFullQueue(const PipelineRun& run)
{
    int ticks = 0;
    for (size_t i = 0; i < run.grabbed.size(); ++i) {
        const double at = run.grabbed[i];
        const auto takenBefore = std::count_if(run.encoding.begin(), run.encoding.end(), [&](const auto& e) { return e.first < at; });
        if (qsizetype(i + 1) - qsizetype(takenBefore) < capacity)
            continue;
        double until = run.grabbed.back() + 1; // every frame is taken by the end of the stop
        for (const auto& e : run.encoding)
            if (e.first >= at)
                until = std::min(until, e.first);
        ticks += int(std::floor((until - at) / periodSeconds)) + 1;
    }
    return ticks;
}

} // namespace

// An encoder that stalls at every cut (a key frame, a fragment written out) costs the grab
// nothing: the beat holds, and every frame grabbed reaches it, in order, with its grab time.
//
// What the machine lets each thread do varies, so the limits are the run's own: the grabs made
// while the encoder sat on a frame, the encoder's takings for the drops, the grid of the grabs
// themselves for the beat.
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
        EXPECT_EQ(run.encoded, run.grabbed) << "stop encodes every frame grabbed, at its grab time";
        for (size_t i = 0; i < run.encodedIds.size(); ++i)
            ASSERT_EQ(run.encodedIds[i], int(i)) << "the frames in the order grabbed, each its own buffer";

        // Grabs go on while the encoder sits on a frame for longer than a period and a half: a
        // grab that waited for the encoder would come only after. A loaded machine may hold the
        // grab back past a stall now and then.
        int stalls = 0;
        int grabbedDuring = 0;
        for (size_t n = 0; n < run.encoding.size(); ++n) {
            const auto [taken, done] = run.encoding[n];
            if (c.stall < 50ms || int(n) % c.every != c.every - 1)
                continue;
            ++stalls;
            grabbedDuring += std::any_of(run.grabbed.begin(), run.grabbed.end(), [&](double t) { return t > taken && t < done; });
        }
        EXPECT_GE(2 * grabbedDuring, stalls) << "the grab waited for the encoder";

        // Dropped only where the queue can have been full: none while the stalls fit in it.
        const int full = ticksWithAFullQueue(run);
        EXPECT_LE(run.dropped, full);

        // The beat holds: one grab a period apart from the last, but where the machine held one back.
        const double gap = medianGap(run.grabbed);
        std::printf("%lld ms every %d: %zu grabs, %d of %d stalls with a grab, %lld dropped of %d ticks with a full queue, "
                    "the median gap %.1f ms\n",
                    static_cast<long long>(c.stall.count()), c.every, run.grabbed.size(), grabbedDuring, stalls, run.dropped,
                    full, gap * 1000);
        EXPECT_NEAR(gap, periodSeconds, periodSeconds / 4);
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
    Clock::time_point openedAt;
    std::atomic<double> openedAfter = -1;
    std::thread opener([&] {
        std::this_thread::sleep_for(600ms);
        {
            std::lock_guard lock(gate);
            openedAt = Clock::now();
            open = true;
        }
        openedAfter = std::chrono::duration<double>(openedAt - run.start).count();
        opened.notify_all();
    });
    // Till 18 more ticks have come after the encoder went on, however long the machine takes.
    runUntil(
        run,
        [&] {
            const double from = openedAfter;
            return from >= 0 && std::count_if(run.grabbed.begin(), run.grabbed.end(), [&](double t) { return t >= from; }) >= 18;
        },
        30s, [&](int) {
            std::unique_lock lock(gate);
            opened.wait(lock, [&] { return open; });
            return 0ms;
        });
    opener.join();
    EXPECT_EQ(run.encoded, run.grabbed);
    // Till the encoder goes on: the first frame in its hands, `capacity` waiting, nothing more.
    const auto firstAfter
        = std::find_if(run.grabbed.begin(), run.grabbed.end(), [from = openedAfter.load()](double t) { return t >= from; });
    ASSERT_NE(firstAfter, run.grabbed.end()) << "no grab after the encoder went on";
    EXPECT_EQ(firstAfter - run.grabbed.begin(), capacity + 1) << "one being encoded and a full queue";
    ASSERT_GT(firstAfter - run.grabbed.begin(), capacity);
    // The ticks that found the queue full meanwhile, between the grab that filled it and the
    // first after the encoder went on: some dropped (a loaded machine may merge others), none
    // counted twice.
    const double filled = run.grabbed[capacity];
    const double ticksBetween = std::floor((*firstAfter - filled) / periodSeconds) + 1;
    EXPECT_GE(run.dropped, 1) << "a full queue held the beat up";
    EXPECT_LE(double(run.dropped), ticksBetween);
    // The beat goes on: a grab a period after the last, but where the machine held one back.
    const std::vector<double> after(firstAfter, run.grabbed.end());
    const double gap = medianGap(after);
    std::printf("went on after %.3f s; %lld dropped of %.0f ticks; %zu grabs after, the median gap %.1f ms\n",
                openedAfter.load(), run.dropped, ticksBetween, after.size(), gap * 1000);
    EXPECT_NEAR(gap, periodSeconds, periodSeconds / 4) << "the beat did not go on";
}

// A grab that comes late runs as soon as it can, with its own time; the beat then goes on from
// the next tick due, not from the late one. The grab is held back past two ticks at least, until
// half-way between two: a beat counted from it would go on half a period off the grid.
TEST(FramePipeline, ALateGrabKeepsTheBeatOnTheClock)
{
    constexpr int held = 16; // the grab held back, counted from 1
    const auto start = Clock::now();
    std::vector<double> grabbed;
    FramePipeline pipeline(
        period, capacity, blank(),
        [&](QImage&, double& seconds) {
            if (grabbed.size() + 1 == size_t(held)) {
                // The grid as the grabs so far keep it (the first may itself have come late).
                const double grid = grabbed.front() + phaseOf(grabbed, grabbed.front());
                sleepTillHalfWayOffTheGrid(start, grid, grabbed.front() + (held + 1) * periodSeconds);
            }
            seconds = secondsSince(start);
            grabbed.push_back(seconds);
            return true;
        },
        [](const QImage&, double) {});
    pipeline.start();
    std::this_thread::sleep_for(1200ms);
    pipeline.stop();
    ASSERT_GT(grabbed.size(), size_t(held + 1));
    // The missed ticks merge into one run at once after the late grab; the grabs from the one after
    // that on fall between the ticks where those before it did, not where the late grab did, 12 to
    // 21 ms after a tick of their grid.
    const double origin = grabbed.front();
    const std::vector<double> after(grabbed.begin() + held + 1, grabbed.end());
    ASSERT_GE(after.size(), 5u) << "the beat stopped after the late grab";
    const double before = phaseOf(std::vector<double>(grabbed.begin(), grabbed.begin() + held - 1), origin);
    const double heldBack = phaseOf({grabbed[held - 1]}, origin);
    const double since = phaseOf(after, origin);
    std::printf("the grabs %.1f ms off the grid before the late one, %.1f ms after it; the late one %.1f ms off\n",
                before * 1000, since * 1000, heldBack * 1000);
    EXPECT_LT(phaseDistance(since, before), phaseDistance(since, heldBack)) << "the beat drifted after the late grab";
}

// Stop returns with every frame encoded, also when several wait.
TEST(FramePipeline, StopEncodesWhatWaits)
{
    PipelineRun run;
    // Stopped once the encoder, at 40 ms a frame, has fallen three frames behind the beat.
    bool behind = false;
    runUntil(
        run, [&] { return behind = run.grabbed.size() >= 6 && run.grabbed.size() >= run.encoding.size() + 3; }, 10s,
        [](int) { return 40ms; });
    EXPECT_TRUE(behind);
    EXPECT_EQ(run.encoded, run.grabbed);
}
