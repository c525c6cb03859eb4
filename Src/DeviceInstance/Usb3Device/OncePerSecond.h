#pragma once
// Lets a recurring warning through at most once per second; the occurrences in between are counted so the next
// line can say how many there were.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace zv::usb3 {

class OncePerSecond {
public:
    // Counts one occurrence. True when a line is due; suppressed then holds the occurrences since the last line
    // (this one included).
    bool due(uint64_t& suppressed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
        const auto now = std::chrono::steady_clock::now();
        if (m_logged && now - m_last < std::chrono::seconds(1))
            return false;
        m_logged = true;
        m_last = now;
        suppressed = m_pending;
        m_pending = 0;
        return true;
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_last{};
    uint64_t m_pending = 0;
    bool m_logged = false;
};

} // namespace zv::usb3
