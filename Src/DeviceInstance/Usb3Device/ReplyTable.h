#pragma once
// Replies to register commands: the last bytes received for each register address, and the one address a command
// waits for. The command thread stores replies; a register command clears the flag, sends, and waits.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace zv::usb3 {

class ReplyTable {
public:
    // Before a frame is sent: clear the reply flag and await this address.
    void expect(uint32_t address);
    // The same, storing data as the address's entry first (a write remembers what it wrote).
    void expect(uint32_t address, const uint8_t* data, size_t length);
    // Sets the address's entry without touching the reply flag.
    void remember(uint32_t address, const uint8_t* data, size_t length);
    // A reply arrived: replace the address's entry; wake the waiters when it is the awaited address.
    void store(uint32_t address, const uint8_t* data, size_t length);
    // Waits until the awaited reply arrived or timeoutMs passed.
    bool wait(uint32_t timeoutMs);
    // Copies min(capacity, entry size) bytes of the address's entry (absent: empty); returns the count.
    size_t copy(uint32_t address, void* out, size_t capacity) const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<uint32_t, std::vector<uint8_t>> m_table;
    uint32_t m_awaited = 0;
    bool m_replied = false;
};

} // namespace zv::usb3
