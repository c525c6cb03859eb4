/*
 * Keeps, under one mutex, the last bytes seen for each register address plus a single awaited
 * address and its reply flag. A caller runs expect before sending and then wait; store sets the
 * flag and wakes waiters only for the awaited address, and copy reads an entry afterwards.
 */
#include "DeviceInstance/Usb3Device/ReplyTable.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zv::usb3 {

void ReplyTable::expect(uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is cleared before the frame goes out, so only a reply stored after this call ends
    // the wait, not one left over from an earlier command.
    m_replied = false;
    m_awaited = address;
}

void ReplyTable::expect(uint32_t address, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replied = false;
    m_awaited = address;
    m_table[address].assign(data, data + length);
}

void ReplyTable::remember(uint32_t address, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table[address].assign(data, data + length);
}

void ReplyTable::store(uint32_t address, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table[address].assign(data, data + length);
    if (address == m_awaited) {
        m_replied = true;
        m_cond.notify_all();
    }
}

bool ReplyTable::wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wakeups and a store that ran before wait was entered; the
    // result is false only when the timeout passes with no reply.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_replied; });
}

size_t ReplyTable::copy(uint32_t address, void* out, size_t capacity) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_table.find(address);
    if (it == m_table.end() || !out)
        return 0;
    const size_t n = std::min(capacity, it->second.size());
    if (n)
        std::memcpy(out, it->second.data(), n);
    return n;
}

} // namespace zv::usb3
