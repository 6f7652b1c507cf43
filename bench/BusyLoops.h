#pragma once
// Processes that spin beside a benchmark, 2 x nproc of them, to measure it on a loaded machine.
#include <algorithm>
#include <csignal>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class BusyLoops {
public:
    BusyLoops()
    {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                m_loops.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (pid_t loop : m_loops) {
            ::kill(loop, SIGKILL);
            waitpid(loop, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    size_t count() const { return m_loops.size(); }

private:
    std::vector<pid_t> m_loops;
};

} // namespace bench
