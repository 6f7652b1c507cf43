#pragma once

#include "support/SanitizedBuild.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <time.h>

namespace test {

// A timer ticking every 10 ms on the GUI thread while it lives. Between two ticks it notes how long
// the thread went without answering (the wall clock, plus the few milliseconds a waiting loop
// sleeps) and how much of that the thread spent working (its own CPU time). On a loaded machine the
// scheduler alone can hold a thread back for a while; work of ours that keeps it from answering
// shows in its CPU time whatever the load.
class GuiThreadLateness {
public:
    GuiThreadLateness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(interval);
        m_timer.callOnTimeout([this] { tick(); });
        m_last = std::chrono::steady_clock::now();
        m_lastWork = threadTime();
        m_timer.start();
    }

    // Up to now, the time since the last tick counted too.
    std::chrono::milliseconds worst() const
    {
        return std::max(m_worst, inMilliseconds(std::chrono::steady_clock::now() - m_last) - interval);
    }
    std::chrono::milliseconds worstWork() const { return std::max(m_worstWork, inMilliseconds(threadTime() - m_lastWork)); }

    // The thread answered: it never worked `work` or more without answering, and never waited `wait`
    // or more, which leaves the scheduler of a loaded machine room. Both grow in a sanitized build.
    testing::AssertionResult answered(std::chrono::milliseconds work = std::chrono::milliseconds(100),
                                      std::chrono::milliseconds wait = std::chrono::seconds(2)) const
    {
        work = timeLimit(work);
        wait = timeLimit(wait);
        const auto busy = worstWork();
        const auto late = worst();
        if (busy < work && late < wait)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the GUI thread went " << late.count() << " ms without answering, "
                                           << busy.count() << " ms of it working";
    }

private:
    static std::chrono::nanoseconds threadTime()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    template <typename Duration>
    static std::chrono::milliseconds inMilliseconds(Duration d)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d);
    }
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const auto work = threadTime();
        m_worst = std::max(m_worst, inMilliseconds(now - m_last) - interval);
        m_worstWork = std::max(m_worstWork, inMilliseconds(work - m_lastWork));
        m_last = now;
        m_lastWork = work;
    }

    static constexpr std::chrono::milliseconds interval{10};
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::nanoseconds m_lastWork{0};
    std::chrono::milliseconds m_worst{0};
    std::chrono::milliseconds m_worstWork{0};
};

} // namespace test
