/*
 * Everything runs under one mutex. append copies what fits after the unread bytes and then
 * notifies the condition variable. read waits on it and takes one contiguous run from the read
 * index, so unread bytes that wrap past the end take two reads. Dropped bytes add up in m_lost,
 * and overrun warnings are rate-limited through m_report.
 */
#include "DeviceInstance/Usb3Device/PassThroughRing.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

namespace zv::usb3 {

size_t PassThroughRing::append(const uint8_t* data, size_t length)
{
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the free space is written: with 2000 bytes unread, a 100-byte append stores 48 and
        // drops 52.
        const size_t fits = std::min(length, kSize - m_unread);
        // The write position is not stored but derived: the unread run ends at read index plus
        // unread count, modulo the size.
        size_t write = (m_read + m_unread) % kSize;
        for (size_t i = 0; i < fits; ++i) {
            m_ring[write] = data[i];
            write = write + 1 == kSize ? 0 : write + 1;
        }
        m_unread += fits;
        dropped = length - fits;
        m_lost += dropped;
        m_dataFlag = true;
    }
    m_cond.notify_all();
    uint64_t occurrences = 0;
    if (dropped && m_report.due(occurrences))
        spdlog::warn("func:{}, pass-through ring full: {} bytes dropped ({} overruns since the last report)",
                     "PassThroughRing::append", dropped, occurrences);
    return dropped;
}

int PassThroughRing::read(uint8_t* out, size_t capacity, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_dataFlag = false;
    if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_unread > 0; }))
        return -1;
    // Example: with the read index at 2040 and 20 bytes unread, 8 bytes are contiguous; the other
    // 12 come on the next call, from index 0.
    const size_t contiguous = std::min(m_unread, kSize - m_read);
    const size_t n = std::min(contiguous, capacity);
    std::copy_n(m_ring + m_read, n, out);
    m_read = (m_read + n) % kSize;
    m_unread -= n;
    return static_cast<int>(n);
}

uint64_t PassThroughRing::bytesLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

void PassThroughRing::setUnread(size_t index, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_read = index % kSize;
    m_unread = std::min(count, kSize);
}

} // namespace zv::usb3
