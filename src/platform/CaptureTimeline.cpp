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
        if (!m_shift)
            m_shift = time < m_streamStart - maximumHistory ? m_streamStart - time : 0.0;
        time += *m_shift;
    } else if (m_next) {
        time = *m_next;
    } else {
        time = arrival - length;
        m_shift = 0.0;
    }
    m_next = time + length;
    return time;
}

} // namespace platform
