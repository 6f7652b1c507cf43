#pragma once
// A client of its own on the paced microphone (support/PacedMicrophone.h), and its verdict on
// whether the source did what it was asked. parec records the source beside the program; a thread
// of ours notes when each piece arrives and how many samples have come by then.
//
// A loaded machine can hold the paced writer or the sound server back. The source then hands its
// samples on late, or loses them once the FIFO holds a tenth of a second, and with them its rate;
// the program can only time what the source gave it. The source ran true when it lost nothing
// beyond its planned pauses, and so kept its rate, and held nothing back longer than the test can
// tell from a mistiming of the program's. Samples lost show for good in the counts, whatever holds
// the reader back; a stretch held back shows only while it lasts, and the reader runs ahead of the
// suite's work so that its own lateness does not pass for the source's. Nothing of GoogleTest: a
// benchmark uses it too.
#include "PacedMicrophone.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

struct PacedSourceVerdict {
    // Samples it never delivered, beyond the planned gaps, past which its rate counts as missed and
    // a gap as made: the level of a true source holds within a millisecond, and the writer drops
    // whole periods of 5 ms.
    static constexpr double lostLimit = 0.003;

    struct Gap {
        double from = 0, to = 0; // monotonic seconds: from the last arrival on time to the next one
        double seconds = 0;      // how long
        bool lost = false;       // samples it never delivered; else held back and caught up
    };

    QString failure;       // the reader's own, when it has no verdict
    double asked = 1;      // the factor the source was asked to run at
    double lateLimit = 0;  // what the test can tell from the program's own mistiming
    double rate = 0;       // its clock as the reader counts it, beyond the planned gaps (1: 48000 a second)
    double span = 0;       // seconds judged
    double lost = 0;       // seconds of samples it never delivered, beyond the planned gaps
    double lostAtOnce = 0; // the most of them in one gap
    double late = 0;       // the longest it held samples back and caught up again, in seconds
    std::vector<Gap> heldBack; // where it held them back longer than `lateLimit`, in order
    std::vector<Gap> lateAll;  // every stretch it held them back, however short, in order
    int heldBackElsewhere = 0; // and where the test does not listen (within())
    std::vector<Gap> gaps;     // unplanned, the longest few, in order, for the figures

    bool rateReached() const { return failure.isEmpty() && std::abs(lost) <= lostLimit; }
    bool unplannedGap() const { return !failure.isEmpty() || !heldBack.empty() || lostAtOnce > lostLimit; }
    bool ranTrue() const { return rateReached() && !unplannedGap(); }

    // The most it held samples back by in a stretch that touches [from, to], in seconds.
    double heldBackMost(double from, double to) const
    {
        double most = 0;
        for (const Gap& g : lateAll)
            if (g.from <= to && g.to >= from)
                most = std::max(most, g.seconds);
        return most;
    }
    // Whether it held samples back at any moment within [from, to].
    bool heldBackWithin(double from, double to) const
    {
        return std::any_of(heldBack.begin(), heldBack.end(), [&](const Gap& g) { return g.from <= to && g.to >= from; });
    }
    // The verdict for a test that listens only within `windows` (monotonic from and to): samples held
    // back at other moments cannot have touched what it measures. Samples lost still count, since
    // they cost the source its rate.
    PacedSourceVerdict within(const std::vector<std::pair<double, double>>& windows) const
    {
        PacedSourceVerdict v = *this;
        v.heldBack.clear();
        for (const Gap& g : heldBack) {
            if (std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return g.from <= w.second && g.to >= w.first; }))
                v.heldBack.push_back(g);
            else
                ++v.heldBackElsewhere;
        }
        return v;
    }

    std::string figures() const
    {
        if (!failure.isEmpty())
            return "not judged: " + failure.toStdString();
        char line[256];
        std::snprintf(line, sizeof line,
                      "source ran %s: rate %.5f (asked %.5f) over %.1f s, %.1f ms lost, held back up to %.1f ms (%.1f allowed)",
                      ranTrue() ? "true" : "UNTRUE", rate, asked, span, lost * 1000, late * 1000, lateLimit * 1000);
        std::string text = line;
        if (heldBackElsewhere > 0) {
            std::snprintf(line, sizeof line, ", %d times longer where the test does not listen", heldBackElsewhere);
            text += line;
        }
        for (const Gap& g : gaps) {
            std::snprintf(line, sizeof line, "; %s %.1f ms at %.3f", g.lost ? "lost" : "late", g.seconds * 1000, g.from);
            text += line;
        }
        return text;
    }
};

class PacedSourceReader {
public:
    struct Arrival {
        double at;     // monotonic seconds
        qint64 frames; // all read by then
    };

    PacedSourceReader()
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        const char* const words[] = {"parec", "-d", PacedMicrophone::name, "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                                     "--latency-msec=20", nullptr};
        char* const* arguments = const_cast<char* const*>(words);
        // parec, as the thread that reads it, runs ahead of the suite's work where the system allows.
        posix_spawnattr_t ahead;
        posix_spawnattr_init(&ahead);
        sched_param priority{};
        priority.sched_priority = 1;
        posix_spawnattr_setschedpolicy(&ahead, SCHED_FIFO);
        posix_spawnattr_setschedparam(&ahead, &priority);
        posix_spawnattr_setflags(&ahead, POSIX_SPAWN_SETSCHEDULER);
        bool spawned = posix_spawn(&m_pid, "/usr/bin/parec", &actions, &ahead, arguments, environ) == 0;
        if (!spawned)
            spawned = posix_spawn(&m_pid, "/usr/bin/parec", &actions, nullptr, arguments, environ) == 0;
        posix_spawnattr_destroy(&ahead);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (!spawned) {
            m_pid = -1;
            ::close(pipe[0]);
            return;
        }
        m_started = true;
        m_thread = std::thread([this, fd = pipe[0]] { read(fd); });
    }
    ~PacedSourceReader() { stop(); }
    PacedSourceReader(const PacedSourceReader&) = delete;
    PacedSourceReader& operator=(const PacedSourceReader&) = delete;

    // Whether parec could be started.
    bool started() const { return m_started; }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    std::vector<Arrival> arrivals() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

    // The verdict on the source over the arrivals up to `until` (monotonic seconds; all of them
    // when 0), which was asked to run at `factor` with the pauses of `planned`, for a test that
    // cannot tell a source that held samples back longer than `lateLimit` from the program's own
    // mistiming. The arrivals after `until`, when the reader read on, still tell whether what came
    // before was lost or only late.
    PacedSourceVerdict verdict(double factor, const std::vector<PacedMicrophone::Pause>& planned, double lateLimit,
                               double until = 0) const
    {
        return judge(arrivals(), factor, planned, lateLimit, until);
    }

    static PacedSourceVerdict judge(const std::vector<Arrival>& arrivals, double factor,
                                    std::vector<PacedMicrophone::Pause> planned, double lateLimit, double until = 0)
    {
        PacedSourceVerdict v;
        v.asked = factor;
        v.lateLimit = lateLimit;
        std::sort(planned.begin(), planned.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        // How far each arrival is behind the asked clock: when it came, less when its last sample
        // was due counting from the first. A source that runs true keeps a level, stepped up by
        // each planned pause, that the most punctual arrivals lie on and the rest a little above.
        const double perSecond = 48000 * factor;
        std::vector<double> behind;
        for (const Arrival& a : arrivals)
            behind.push_back(a.at - double(a.frames) / perSecond);
        // Its level from the arrivals before the first pause: none of them can be one after it.
        double level = INFINITY;
        size_t before = 0;
        for (size_t i = 0; i < arrivals.size() && (planned.empty() || arrivals[i].at < planned.front().at); ++i, ++before)
            level = std::min(level, behind[i]);
        // A fifth of a second of them at least, which holds its most punctual ones.
        if (before < 40) {
            v.failure = QStringLiteral("%1 pieces read before the first pause").arg(before);
            return v;
        }
        // Each arrival's distance from the level. A pause can only have stepped it up once its
        // end has come; an arrival is taken as after the latest such pause that leaves it no
        // earlier than the level, as one held back on its way to the reader may be still from
        // before it. The punctual arrivals of a true source lie within a millisecond of the
        // level: one within two is on it.
        constexpr double levelNoise = 0.002;
        std::vector<double> late(arrivals.size());
        for (size_t i = 0; i < arrivals.size(); ++i) {
            double steps = 0, step = 0;
            for (size_t p = 0; p <= planned.size(); ++p) {
                if (behind[i] - steps >= level - levelNoise)
                    step = steps;
                if (p == planned.size() || planned[p].at + planned[p].seconds > arrivals[i].at)
                    break;
                steps += planned[p].seconds;
            }
            late[i] = behind[i] - level - step;
        }
        // Samples lost hold the level up for good; a late stretch comes down again. So as much of a
        // distance as no later arrival undercuts is lost.
        std::vector<double> lost(late.size());
        double lowest = INFINITY;
        for (size_t i = late.size(); i-- > 0;)
            lost[i] = lowest = std::min(lowest, late[i]);
        size_t last = 0;
        for (size_t i = 0; i < arrivals.size() && (until <= 0 || arrivals[i].at <= until); ++i)
            last = i;
        v.lost = lost[last] - lost[0];
        v.span = arrivals[last].at - arrivals[0].at;
        double pausedWithin = 0;
        for (const auto& p : planned)
            if (p.at >= arrivals[0].at && p.at + p.seconds <= arrivals[last].at)
                pausedWithin += p.seconds;
        v.rate = v.span > pausedWithin ? factor * (1 - v.lost / (v.span - pausedWithin)) : 0;

        // The writer hands on every 5 ms what fell due since (tests/fakes/paced_microphone.py), so
        // a source that runs true delivers its samples up to that long after they were due. How
        // long it held back the oldest sample of each arrival beyond that: its last one's distance
        // from the level, and how much longer than a period of the writer the arrival is.
        constexpr double writerPeriod = 0.005;
        std::vector<PacedSourceVerdict::Gap> gaps;
        double recorded = lost[0], stretch = 0, onTime = arrivals[0].at;
        for (size_t i = 0; i <= last; ++i) {
            const double at = arrivals[i].at;
            // Less than a millisecond, a fifth of the least the writer drops at once, is the level's noise.
            if (lost[i] > recorded + 0.001) {
                gaps.push_back({at, at, lost[i] - recorded, true});
                v.lostAtOnce = std::max(v.lostAtOnce, lost[i] - recorded);
                recorded = lost[i];
            }
            const double length = i > 0 ? double(arrivals[i].frames - arrivals[i - 1].frames) / perSecond : 0.0;
            stretch = std::max(stretch, late[i] - lost[i] + std::max(0.0, length - writerPeriod));
            // A stretch ends with an arrival back on the level.
            if (late[i] - lost[i] >= levelNoise && i != last)
                continue;
            if (stretch > 0) {
                const PacedSourceVerdict::Gap held{onTime, at, stretch, false};
                v.lateAll.push_back(held);
                if (stretch > lateLimit)
                    v.heldBack.push_back(held);
                if (stretch > lateLimit / 2)
                    gaps.push_back(held);
                v.late = std::max(v.late, stretch);
                stretch = 0;
            }
            onTime = at;
        }
        // The longest few of those that tell, lost or late, for the figures.
        std::stable_sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
        gaps.resize(std::min<size_t>(gaps.size(), 6));
        std::sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
        v.gaps = gaps;
        return v;
    }

private:
    void read(int fd)
    {
        // Ahead of the suite's work, as the paced writer, so that what it notes is the source's
        // lateness and not its own; as it is where the system allows no real-time thread.
        sched_param priority{};
        priority.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        std::vector<char> buffer(1 << 16);
        qint64 bytes = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            bytes += got;
            std::lock_guard lock(m_mutex);
            m_arrivals.push_back({at, bytes / 4});
        }
        ::close(fd);
    }

    pid_t m_pid = -1;
    bool m_started = false;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
};

} // namespace test
