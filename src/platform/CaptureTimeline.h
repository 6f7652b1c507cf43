#pragma once

#include <QtGlobal>

#include <optional>

namespace platform {

// The media-clock moment each block of a capture stream was captured at. The sound server tells,
// as a block is read, how long ago its first sample was captured (the source's latency and what
// waits in the stream's buffer); that moment is the block's time. So samples lost upstream, and a
// device whose clock runs fast or slow against the system's, show as they are, for the writer to
// place: counting samples from the start instead drifts with the device's clock and closes every
// gap.
//
// A sample cannot be captured after it arrived. Nor long before the stream began: a source whose
// first timed block claims so renders ahead of time (PulseAudio's sine source hands out two seconds
// at a time, as captured two seconds ago), and its time line is moved to begin with the stream, or
// to follow the blocks placed before the server told its timing.
class CaptureTimeline {
public:
    // The most a source's first block may claim to have been captured before the stream began: a
    // device's own buffer, which the stream's start asked to hold 30 ms, stays well under it.
    static constexpr double maximumHistory = 0.25;

    CaptureTimeline(int sampleRate, double streamStart);
    // `frames` samples read at `arrival`, the first of them captured `latency` seconds before;
    // without a latency (the server has not told one yet) they follow the block before, or end at
    // `arrival`. Returns the moment their first sample was captured.
    double place(qint64 frames, double arrival, std::optional<double> latency);

private:
    double m_rate;
    double m_streamStart;
    std::optional<double> m_shift; // set by the first block with a latency
    std::optional<double> m_next;  // the moment after the last block
};

} // namespace platform
