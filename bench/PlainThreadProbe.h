#pragma once
// The machine's own share of a stall: a thread that shares nothing with the program sleeps 1 ms
// again and again while it runs; how late it wakes is what any thread here can expect.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace bench {

class PlainThreadProbe {
public:
    PlainThreadProbe()
        : m_thread([this] {
            while (m_running) {
                const auto t = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
                m_worst = std::max(m_worst.load(), ms);
            }
        })
    {
    }
    ~PlainThreadProbe() { stop(); }
    PlainThreadProbe(const PlainThreadProbe&) = delete;
    PlainThreadProbe& operator=(const PlainThreadProbe&) = delete;

    // Ends the probe; the longest of its sleeps, in ms.
    double stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_worst;
    }

private:
    std::atomic<bool> m_running{true};
    std::atomic<double> m_worst{0};
    std::thread m_thread;
};

} // namespace bench
