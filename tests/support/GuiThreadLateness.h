#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace test {

// A timer ticking every 10 ms on the GUI thread while it lives; its worst lateness is the longest
// the thread went without answering (plus the few milliseconds a waiting loop sleeps).
class GuiThreadLateness {
public:
    GuiThreadLateness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(interval);
        m_timer.callOnTimeout([this] {
            const auto now = std::chrono::steady_clock::now();
            m_worst = std::max(m_worst, std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last) - interval);
            m_last = now;
        });
        m_last = std::chrono::steady_clock::now();
        m_timer.start();
    }

    // Up to now, the time since the last tick counted too.
    std::chrono::milliseconds worst() const
    {
        const auto sinceLast = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_last);
        return std::max(m_worst, sinceLast - interval);
    }

private:
    static constexpr std::chrono::milliseconds interval{10};
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::milliseconds m_worst{0};
};

} // namespace test
