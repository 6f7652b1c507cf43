#include "platform/CaptureTimeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using platform::CaptureTimeline;

namespace {

constexpr int rate = 44100;

struct Block {
    qint64 frames;
    double arrival;
    std::optional<double> latency;
    double expected; // the moment its first sample was captured
};

} // namespace

// Each block's moment as the server's timing tells it, whatever the count of samples before it
// says: a device whose clock runs fast or slow, samples lost upstream and a backlog delivered late
// all keep their moments. Counting samples from the start instead drifted with the device's clock
// and closed every gap.
TEST(CaptureTimeline, EachBlockKeepsTheMomentItWasCapturedAt)
{
    const struct Case {
        const char* what;
        double streamStart;
        std::vector<Block> blocks;
    } cases[] = {
        {"a steady device, its latency moving by a few milliseconds", 10.0,
         {{441, 10.020, 0.012, 10.008}, {441, 10.031, 0.013, 10.018}, {441, 10.039, 0.011, 10.028}}},
        // 0.2 % fast: 1323 samples in 0.03 s hold 0.03006 s of the nominal rate.
        {"a device whose clock runs fast", 0.0,
         {{1323, 0.040, 0.010, 0.030}, {1323, 10.040, 0.010, 10.030}, {1323, 20.040, 0.010, 20.030}}},
        {"samples lost upstream: the next block is where it was captured", 0.0,
         {{441, 0.020, 0.010, 0.010}, {441, 0.330, 0.010, 0.320}}},
        {"a backlog read late keeps its moments", 0.0, {{22050, 0.600, 0.550, 0.050}, {441, 0.610, 0.010, 0.600}}},
        {"a device's own buffer from before the stream began", 5.0, {{441, 5.020, 0.100, 4.920}, {441, 5.030, 0.100, 4.930}}},
        {"a latency after the arrival: no sample is captured after it arrived", 0.0, {{441, 1.0, -0.020, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureTimeline timeline(rate, c.streamStart);
        for (const Block& b : c.blocks)
            EXPECT_NEAR(timeline.place(b.frames, b.arrival, b.latency), b.expected, 1e-9) << b.arrival;
    }
}

// A source that renders ahead claims its first block was captured long before the stream began
// (PulseAudio's sine source: two seconds at a time, as captured two seconds before): its time line
// begins with the stream, or follows the blocks read before the server told its timing, and keeps
// the same distance after. A first block without timing fixed the time line where the source put
// it: the sound jumped two seconds back.
TEST(CaptureTimeline, ASourceThatRendersAheadStartsWithTheStream)
{
    CaptureTimeline timeline(rate, 100.0);
    EXPECT_DOUBLE_EQ(timeline.place(2 * rate, 100.01, 2.0), 100.0);
    EXPECT_NEAR(timeline.place(2 * rate, 102.01, 2.0), 102.0, 1e-9);
    // Its first blocks read before the server told its timing: the timed ones follow them, not two
    // seconds back.
    CaptureTimeline untimedFirst(rate, 100.0);
    EXPECT_NEAR(untimedFirst.place(441, 100.02, std::nullopt), 100.01, 1e-9);
    EXPECT_NEAR(untimedFirst.place(2 * rate, 100.03, 2.0), 100.02, 1e-9);
    EXPECT_NEAR(untimedFirst.place(2 * rate, 102.03, 2.0), 102.02, 1e-9);
    // Within the history a device may hold, nothing moves.
    CaptureTimeline device(rate, 100.0);
    EXPECT_NEAR(device.place(441, 100.01, 0.25), 99.76, 1e-9);
}

// Before the server has told a latency, a block ends where it arrived and the next follows it.
TEST(CaptureTimeline, WithoutTimingBlocksFollowOneAnother)
{
    CaptureTimeline timeline(rate, 0.0);
    EXPECT_NEAR(timeline.place(441, 1.0, std::nullopt), 0.99, 1e-9);
    EXPECT_NEAR(timeline.place(441, 1.5, std::nullopt), 1.0, 1e-9);
    EXPECT_NEAR(timeline.place(441, 1.5, 0.2), 1.3, 1e-9) << "a latency told later counts at once";
}
