#include "recording/FramePipeline.h"

#include <algorithm>

FramePipeline::FramePipeline(std::chrono::nanoseconds period, int capacity, QImage blank, Grab grab, Encode encode)
    : m_period(std::max(period, std::chrono::nanoseconds(1)))
    , m_capacity(static_cast<size_t>(std::max(capacity, 1)))
    , m_blank(std::move(blank))
    , m_grab(std::move(grab))
    , m_encode(std::move(encode))
{
}

FramePipeline::~FramePipeline()
{
    stop();
}

void FramePipeline::start()
{
    if (m_beat.joinable() || m_encoder.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_beatEnded = false;
    }
    m_encoder = std::thread([this] { runEncoder(); });
    m_beat = std::thread([this] { runBeat(); });
}

void FramePipeline::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_beat.joinable())
        m_beat.join();
    {
        std::lock_guard lock(m_mutex);
        m_beatEnded = true;
    }
    m_queued.notify_all();
    if (m_encoder.joinable())
        m_encoder.join();
}

long long FramePipeline::droppedTicks() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

bool FramePipeline::takeBuffer(QImage& buffer)
{
    std::lock_guard lock(m_mutex);
    if (m_queue.size() >= m_capacity) {
        ++m_dropped;
        return false;
    }
    if (!m_free.empty()) {
        buffer = std::move(m_free.back());
        m_free.pop_back();
    } else {
        buffer = m_blank.copy();
    }
    return true;
}

void FramePipeline::giveBack(QImage buffer)
{
    std::lock_guard lock(m_mutex);
    m_free.push_back(std::move(buffer));
}

void FramePipeline::runBeat()
{
    using clock = std::chrono::steady_clock;
    auto due = clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_until(lock, due, [this] { return m_stopping; }))
            return;
        lock.unlock();
        QImage buffer;
        if (takeBuffer(buffer)) {
            double seconds = 0;
            if (m_grab(buffer, seconds)) {
                {
                    std::lock_guard queueLock(m_mutex);
                    m_queue.push_back({std::move(buffer), seconds});
                }
                m_queued.notify_one();
            } else {
                giveBack(std::move(buffer));
            }
        }
        lock.lock();
        // The next tick due on the grid; ticks that passed while this one ran merge into one run at once.
        due += m_period;
        const auto now = clock::now();
        if (due < now)
            due += (now - due) / m_period * m_period;
    }
}

void FramePipeline::runEncoder()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return !m_queue.empty() || m_beatEnded; });
        if (m_queue.empty())
            return;
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_encode(next.frame, next.seconds);
        lock.lock();
        m_free.push_back(std::move(next.frame));
    }
}
