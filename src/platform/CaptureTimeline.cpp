#include "platform/CaptureTimeline.h"

#include <algorithm>

namespace platform {

CaptureTimeline::CaptureTimeline(int sampleRate, double streamStart)
    : m_rate(sampleRate > 0 ? sampleRate : 1)
    , m_streamStart(streamStart)
{
}

double CaptureTimeline::place(qint64 frames, double arrival, std::optional<double> latency)
{
    const double length = double(std::max<qint64>(frames, 0)) / m_rate;
    double time = 0;
    if (latency) {
        time = std::min(arrival - *latency, arrival);
        if (!m_shift) {
            // Blocks placed before the server told its timing have begun the time line.
            const double begun = m_next.value_or(m_streamStart);
            m_shift = time < begun - maximumHistory ? begun - time : 0.0;
        }
        time += *m_shift;
    } else if (m_next) {
        time = *m_next;
    } else {
        time = arrival - length;
    }
    m_next = time + length;
    return time;
}

} // namespace platform
