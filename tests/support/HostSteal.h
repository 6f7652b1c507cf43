#pragma once
// What the host of a virtual machine took from its processors: the time it stopped each one, as the
// guest's kernel reports it, and the processor a thread of this process ran on last.
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace test::hoststeal {

using Nanoseconds = std::chrono::nanoseconds;

// Each processor's stolen time so far, by its number N, from the "cpuN" lines of /proc/stat (a
// processor offline has none and reads 0).
inline std::vector<Nanoseconds> stolen()
{
    std::vector<Nanoseconds> result;
    std::ifstream stat("/proc/stat");
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    for (std::string line; std::getline(stat, line);) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        size_t number = 0;
        long long user, nice, system, idle, iowait, irq, softirq, steal = 0;
        if (!(fields >> number >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || number > 4096)
            continue;
        if (result.size() <= number)
            result.resize(number + 1, Nanoseconds{0});
        result[number] = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(double(steal) / ticksPerSecond));
    }
    return result;
}

// What the host took from processor `cpu` between two readings of stolen().
inline Nanoseconds stolenMeanwhile(const std::vector<Nanoseconds>& before, const std::vector<Nanoseconds>& after, int cpu)
{
    if (cpu < 0 || size_t(cpu) >= before.size() || size_t(cpu) >= after.size())
        return Nanoseconds{0};
    return std::max(Nanoseconds{0}, after[size_t(cpu)] - before[size_t(cpu)]);
}

// The processor a thread ran on last, by its /proc folder ("/proc/self/task/<tid>"): field 39 of
// its stat line; -1 when it cannot be read.
inline int processorOf(const std::string& task)
{
    std::ifstream stat(task + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name = line.rfind(')');
    if (name == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    for (int i = 3; i < 39 && fields >> field; ++i) {
    }
    int cpu = -1;
    fields >> cpu;
    return cpu;
}

} // namespace test::hoststeal
