#pragma once
// Where the machine held a thread back: stretches in which the thread did not run
// while it was ready to, or ran on a processor its host had stopped. A thread that sleeps of its
// own accord for a while does not count, and a program that does its work late shows as late
// whatever the machine does: such a stretch tells only what the machine did.
//
// A thread of its own reads the watched thread's /proc schedstat every millisecond: the time it
// ran, the time it waited to run and how often it was given a processor. A stretch without a turn
// counts where at least half of it went to waiting, or to time the host took from the thread's
// processor (the guest counts that as the thread's running): its own work does not count. The
// watching thread goes ahead of the suite's work where the system allows; where it was itself held
// back longer than the limit, the whole machine was, and that stretch counts too. Nothing of
// GoogleTest.
#include "HostSteal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <time.h>

namespace test {

class HeldThreadWatch {
public:
    struct Stretch {
        double from = 0, to = 0; // monotonic seconds
        double held = 0;         // seconds of it the thread waited or the host took
    };

    // Watches the thread named `name` of the process `pid` (0: this one) from now on, noting
    // stretches longer than `limit` without a turn.
    HeldThreadWatch(const std::string& name, std::chrono::milliseconds limit, pid_t pid = 0)
        : m_limit(std::chrono::duration<double>(limit).count())
    {
        m_task = findThread(pid > 0 ? "/proc/" + std::to_string(pid) + "/task" : "/proc/self/task", name);
        if (m_task.empty())
            return;
        m_watch = std::thread([this] { watch(); });
    }
    ~HeldThreadWatch() { stop(); }
    HeldThreadWatch(const HeldThreadWatch&) = delete;
    HeldThreadWatch& operator=(const HeldThreadWatch&) = delete;

    bool found() const { return !m_task.empty(); }
    void stop()
    {
        m_stop = true;
        if (m_watch.joinable())
            m_watch.join();
    }
    std::vector<Stretch> stretches() const
    {
        std::lock_guard lock(m_mutex);
        return m_stretches;
    }
    // Whether a stretch touches [from, to].
    bool heldWithin(double from, double to) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_stretches.begin(), m_stretches.end(), [&](const Stretch& s) { return s.from <= to && s.to >= from; });
    }

private:
    struct Reading {
        double at = 0;
        double ran = 0, waited = 0; // seconds
        unsigned long long turns = 0;
    };

    static double now()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The folder of the thread named `name` among `tasks`; empty when there is none.
    static std::string findThread(const std::string& tasks, const std::string& name)
    {
        std::string found;
        DIR* folder = opendir(tasks.c_str());
        if (!folder)
            return found;
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + entry->d_name;
            std::ifstream comm(task + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) {
                found = task;
                break;
            }
        }
        closedir(folder);
        return found;
    }

    bool read(Reading& reading) const
    {
        std::ifstream stat(m_task + "/schedstat");
        unsigned long long ran = 0, waited = 0, turns = 0;
        if (!(stat >> ran >> waited >> turns))
            return false;
        reading = {now(), double(ran) / 1e9, double(waited) / 1e9, turns};
        return true;
    }

    void note(double from, double to, double held)
    {
        std::lock_guard lock(m_mutex);
        m_stretches.push_back({from, to, held});
    }

    void watch()
    {
        sched_param ahead{};
        ahead.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &ahead);
        Reading turn; // the reading that first saw the thread's latest turn
        Reading last; // the latest reading
        if (!read(turn))
            return;
        last = turn;
        int turnProcessor = hoststeal::processorOf(m_task);
        std::vector<hoststeal::Nanoseconds> turnStolen = hoststeal::stolen();
        // Stretches in which the thread was on its processor most of the time without a turn: held
        // only where the host took that time. It reports a stop at the processor's next scheduler
        // tick after it, so they are weighed a little later.
        struct Pending {
            Reading from, to;
            int firstProcessor, lastProcessor;
            std::vector<hoststeal::Nanoseconds> stolenBefore;
        };
        std::vector<Pending> pending;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!m_stop) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            Reading reading;
            if (!read(reading))
                return; // the thread has ended
            if (reading.at - last.at > m_limit)
                note(last.at, reading.at, reading.at - last.at);
            if (reading.turns != turn.turns) {
                const double without = reading.at - turn.at;
                const double waited = reading.waited - turn.waited;
                const double ran = reading.ran - turn.ran;
                const int processor = hoststeal::processorOf(m_task);
                if (without > m_limit && waited > without / 2)
                    note(turn.at, reading.at, waited);
                else if (without > m_limit && waited + ran > without / 2)
                    pending.push_back({turn, reading, turnProcessor, processor, turnStolen});
                turn = reading;
                turnProcessor = processor;
                turnStolen = hoststeal::stolen();
            }
            last = reading;
            for (auto it = pending.begin(); it != pending.end();) {
                if (reading.at < it->to.at + 0.02) {
                    ++it;
                    continue;
                }
                const auto stolenNow = hoststeal::stolen();
                const double taken = std::chrono::duration<double>(
                                         std::max(hoststeal::stolenMeanwhile(it->stolenBefore, stolenNow, it->firstProcessor),
                                                  hoststeal::stolenMeanwhile(it->stolenBefore, stolenNow, it->lastProcessor)))
                                         .count();
                const double held = (it->to.waited - it->from.waited) + std::min(it->to.ran - it->from.ran, taken);
                if (held > (it->to.at - it->from.at) / 2)
                    note(it->from.at, it->to.at, held);
                it = pending.erase(it);
            }
            // A late reading leaves the timer behind: it goes on from now.
            if (reading.at - (double(next.tv_sec) + double(next.tv_nsec) / 1e9) > m_limit)
                clock_gettime(CLOCK_MONOTONIC, &next);
        }
    }

    const double m_limit;
    std::string m_task; // its /proc folder
    std::atomic<bool> m_stop{false};
    std::thread m_watch;
    mutable std::mutex m_mutex;
    std::vector<Stretch> m_stretches;
};

} // namespace test
