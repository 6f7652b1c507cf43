#pragma once

#include "support/HostSteal.h"
#include "support/SanitizedBuild.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace test {

// Made on the GUI thread: while it lives, notes how long that thread went without answering (a
// timer ticking every 10 ms there, by the wall clock plus the few milliseconds a waiting loop
// sleeps) and how much of it the thread spent working (its own CPU time). On a loaded machine the
// scheduler alone can hold a thread back for a while; work of ours that keeps it from answering
// shows in its CPU time whatever the load.
//
// The CPU time is read by a thread of its own every millisecond. When the whole virtual machine is
// stopped by its host, the guest's kernel can count up to 100 ms of the stop as the CPU time of a
// thread that was running, at once when the machine goes on: the work between two readings is
// taken as no more than the time between them, and no more than 10 ms where the reading came that
// much late. The host can also stop the one processor the GUI thread runs on: the kernel then
// counts the stop as the thread's work, and the thread's work after it partly not. Such a stretch
// cannot be told from work; `told` says whether the longest stretches still are too long without
// the time the host reports it stole from the thread's processors meanwhile.
class GuiThreadLateness {
public:
    GuiThreadLateness()
    {
        pthread_getcpuclockid(pthread_self(), &m_guiClock);
        m_guiThread = static_cast<pid_t>(syscall(SYS_gettid));
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(interval);
        m_timer.callOnTimeout([this] { tick(); });
        m_last = std::chrono::steady_clock::now();
        m_timer.start();
        m_watch = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    ~GuiThreadLateness()
    {
        m_watch.request_stop();
        m_watch.join();
    }
    GuiThreadLateness(const GuiThreadLateness&) = delete;
    GuiThreadLateness& operator=(const GuiThreadLateness&) = delete;

    // Up to now, the time since the last tick counted too.
    std::chrono::milliseconds worst() const
    {
        return std::max(m_worst, inMilliseconds(std::chrono::steady_clock::now() - m_last) - interval);
    }
    // Up to now, the stretch since the last tick counted too.
    std::chrono::milliseconds worstWork() const
    {
        awaitReadings(false);
        return inMilliseconds(Nanoseconds(std::max(m_worstWork.load(), m_ongoing.load())));
    }
    // Whether the work figure tells of the program: nothing took `work` or more, or something did
    // even without the time stolen from the thread's processors meanwhile. Otherwise the program is
    // to be measured again.
    bool told(std::chrono::milliseconds work = std::chrono::milliseconds(100)) const
    {
        work = timeLimit(work);
        if (worstWork() < work)
            return true;
        awaitReadings(true);
        return inMilliseconds(Nanoseconds(std::max(m_worstWithoutStolen.load(), m_ongoing.load()))) >= work;
    }

    // The thread answered: it never worked `work` or more without answering, and never waited `wait`
    // or more, which leaves the scheduler of a loaded machine room. Both grow in a sanitized build.
    // Work that reached `work` only with the time the host stole meanwhile is not held against it
    // (`told`), and said so on the console.
    testing::AssertionResult answered(std::chrono::milliseconds work = std::chrono::milliseconds(100),
                                      std::chrono::milliseconds wait = std::chrono::seconds(2)) const
    {
        const bool tellsOfTheProgram = told(work);
        work = timeLimit(work);
        wait = timeLimit(wait);
        const auto busy = worstWork();
        const auto late = worst();
        if (!tellsOfTheProgram)
            std::printf("the GUI thread went up to %lld ms working, no longer than the time the host stole from it meanwhile\n",
                        static_cast<long long>(busy.count()));
        if ((busy < work || !tellsOfTheProgram) && late < wait)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the GUI thread went " << late.count() << " ms without answering, "
                                           << busy.count() << " ms of it working";
    }

private:
    using Nanoseconds = std::chrono::nanoseconds;

    // Waits for the readings to pass the moment of the call and, if asked, for the stolen time of
    // the stretches that ended before it to be reported.
    void awaitReadings(bool settled) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        const unsigned asked = m_samples.load();
        while ((m_samples.load() - asked < 2 || (settled && m_unsettled.load() > 0)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The work since a tick. `uncounted` is CPU time the readings left out as no work already.
    struct Stretch {
        Nanoseconds work{0};
        Nanoseconds uncounted{0};
        int firstProcessor = -1;
        int lastProcessor = -1;
        std::vector<Nanoseconds> stolenBefore;
        Nanoseconds settledAt{0};
    };

    static Nanoseconds now(clockid_t clock)
    {
        timespec t {};
        clock_gettime(clock, &t);
        return std::chrono::seconds(t.tv_sec) + Nanoseconds(t.tv_nsec);
    }
    template <typename Duration>
    static std::chrono::milliseconds inMilliseconds(Duration d)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d);
    }
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        m_worst = std::max(m_worst, inMilliseconds(now - m_last) - interval);
        m_last = now;
        m_ticks.fetch_add(1, std::memory_order_relaxed);
    }
    static void noteMost(std::atomic<Nanoseconds::rep>& most, Nanoseconds value)
    {
        if (value.count() > most.load())
            most.store(value.count());
    }
    // The work since the last tick: the GUI thread's CPU time between readings, each time no more
    // than the wall clock between them and no more than `blind`; and, once the host had time to
    // report it, the same without the time stolen from its processors meanwhile that the readings
    // did not leave out already.
    void watch(std::stop_token stop)
    {
        auto cpu = now(m_guiClock);
        auto wall = now(CLOCK_MONOTONIC);
        auto ticks = m_ticks.load(std::memory_order_relaxed);
        Stretch stretch;
        std::vector<Stretch> unsettled;
        while (!stop.stop_requested()) {
            const timespec pause{0, 1'000'000};
            nanosleep(&pause, nullptr);
            const auto cpuNow = now(m_guiClock);
            const auto wallNow = now(CLOCK_MONOTONIC);
            const auto ticksNow = m_ticks.load(std::memory_order_relaxed);
            if (ticksNow != ticks) {
                noteMost(m_worstWork, stretch.work);
                if (stretch.work > noticed) {
                    stretch.lastProcessor = hoststeal::processorOf("/proc/self/task/" + std::to_string(m_guiThread));
                    stretch.settledAt = wallNow + settling;
                    unsettled.push_back(std::move(stretch));
                    m_unsettled.fetch_add(1);
                } else {
                    noteMost(m_worstWithoutStolen, stretch.work);
                }
                stretch = Stretch();
            }
            // The stolen time is reported when the processor goes on, not during the stop: read
            // once the stretch is long enough to look at, it is the time before the stop.
            const bool before = stretch.work <= noticed;
            const Nanoseconds read = std::min(cpuNow - cpu, wallNow - wall);
            stretch.work += std::min(read, blind);
            stretch.uncounted += read - std::min(read, blind);
            if (before && stretch.work > noticed) {
                stretch.firstProcessor = hoststeal::processorOf("/proc/self/task/" + std::to_string(m_guiThread));
                stretch.stolenBefore = hoststeal::stolen();
            }
            m_ongoing.store(stretch.work.count());
            settle(unsettled, wallNow);
            cpu = cpuNow;
            wall = wallNow;
            ticks = ticksNow;
            m_samples.fetch_add(1);
        }
    }
    void settle(std::vector<Stretch>& unsettled, Nanoseconds wallNow)
    {
        if (unsettled.empty())
            return;
        const auto after = hoststeal::stolen();
        int settled = 0;
        for (auto it = unsettled.begin(); it != unsettled.end();) {
            if (wallNow < it->settledAt) {
                ++it;
                continue;
            }
            const Nanoseconds taken = std::max(hoststeal::stolenMeanwhile(it->stolenBefore, after, it->firstProcessor),
                                               hoststeal::stolenMeanwhile(it->stolenBefore, after, it->lastProcessor));
            noteMost(m_worstWithoutStolen, std::max(Nanoseconds{0}, it->work - std::max(Nanoseconds{0}, taken - it->uncounted)));
            it = unsettled.erase(it);
            ++settled;
        }
        m_unsettled.fetch_sub(settled);
    }

    static constexpr std::chrono::milliseconds interval{10};
    static constexpr Nanoseconds blind = std::chrono::milliseconds(10);
    static constexpr Nanoseconds noticed = std::chrono::milliseconds(2);
    // The host reports a stop at the processor's next scheduler tick after it: 4 ms at most here.
    static constexpr Nanoseconds settling = std::chrono::milliseconds(20);
    QTimer m_timer;
    clockid_t m_guiClock {};
    pid_t m_guiThread = 0;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::milliseconds m_worst{0};
    std::atomic<unsigned> m_ticks{0};
    std::atomic<Nanoseconds::rep> m_worstWork{0};
    std::atomic<Nanoseconds::rep> m_worstWithoutStolen{0};
    std::atomic<Nanoseconds::rep> m_ongoing{0};
    std::atomic<int> m_unsettled{0};
    std::atomic<unsigned> m_samples{0};
    std::jthread m_watch;
};

} // namespace test
