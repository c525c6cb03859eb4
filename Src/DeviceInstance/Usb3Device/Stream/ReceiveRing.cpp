/*
 * A byte ring for one writer and one reader, with 64-bit write and read positions that only grow
 * and are reduced modulo the size only when the buffer is addressed. write copies without the lock
 * and then publishes its new position. A write that would overrun unread bytes is dropped whole,
 * and its position is recorded as a gap where the reader's span stops. The reader waits with
 * waitReadable, reads through contiguous or copyOut, advances with consume, and calls passGap once
 * it has reached a gap.
 */
#include "DeviceInstance/Usb3Device/Stream/ReceiveRing.h"

#include <chrono>
#include <cstring>
#include <new>

#include <spdlog/spdlog.h>

#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

namespace zv::usb3 {

bool ReceiveRing::allocate(size_t size)
{
    const size_t block = stream::BlockSize;
    // Rounded up to whole blocks, at least one; with 4096-byte blocks, 5000 bytes becomes 8192.
    size = (std::max<size_t>(size, block) + block - 1) / block * block;
    release();
    // Not initialised: pages become resident only as the stream reaches them.
    m_buffer.reset(new (std::nothrow) uint8_t[size]);
    if (!m_buffer)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_size = size;
    m_writePos = 0;
    m_readPos = 0;
    m_gaps.clear();
    m_woken = false;
    m_written = 0;
    m_overruns = 0;
    m_lost = 0;
    return true;
}

void ReceiveRing::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffer.reset();
    m_size = 0;
    m_gaps.clear();
}

bool ReceiveRing::write(const uint8_t* data, size_t length)
{
    if (!length || !m_size)
        return true;
    const uint64_t w = m_writePos.load(std::memory_order_relaxed);
    const uint64_t r = m_readPos.load(std::memory_order_acquire);
    // w - r is the unread byte count; with size 8192, w 10000 and r 4096 leave 2288 bytes free, so
    // a 4096-byte write is dropped.
    if (w + length - r > m_size) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Drops made in a row at one write position form a single gap; when the list is full,
            // the newest entry is replaced, so the earliest gaps the reader meets are kept.
            if (m_gaps.empty() || m_gaps.back() != w) {
                if (m_gaps.size() >= kMaxGaps)
                    m_gaps.pop_back();
                m_gaps.push_back(w);
            }
        }
        m_overruns.fetch_add(1, std::memory_order_relaxed);
        m_lost.fetch_add(length, std::memory_order_relaxed);
        uint64_t occurrences = 0;
        if (m_report.due(occurrences))
            spdlog::warn("func:{}, receive ring full: {} bytes dropped ({} overruns since the last report), "
                         "assembly resumes at the next leader",
                         "ReceiveRing::write", length, occurrences);
        m_cond.notify_one();
        return false;
    }
    // Only the writer moves the write position, and the reader never reads past it: the copy needs no lock.
    const size_t offset = static_cast<size_t>(w % m_size);
    const size_t first = std::min(length, m_size - offset);
    std::memcpy(m_buffer.get() + offset, data, first);
    if (first < length)
        std::memcpy(m_buffer.get(), data + first, length - first);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored under the mutex, so a waiter's predicate check cannot fall between this update
        // and the notify, and no wakeup is lost.
        m_writePos.store(w + length, std::memory_order_release);
    }
    m_written.fetch_add(length, std::memory_order_relaxed);
    m_cond.notify_one();
    return true;
}

ReceiveRing::Span ReceiveRing::spanLocked() const
{
    Span s;
    s.position = m_readPos.load(std::memory_order_relaxed);
    uint64_t limit = m_writePos.load(std::memory_order_acquire);
    // Only the earliest gap counts, and only once the writer has reached it; the span then ends
    // there and is flagged.
    if (!m_gaps.empty() && m_gaps.front() <= limit) {
        limit = m_gaps.front();
        s.gap = true;
    }
    s.available = limit > s.position ? static_cast<size_t>(limit - s.position) : 0;
    return s;
}

ReceiveRing::Span ReceiveRing::readable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return spanLocked();
}

ReceiveRing::Span ReceiveRing::waitReadable(size_t minBytes, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const Span s = spanLocked();
        return m_woken || s.gap || s.available >= minBytes;
    });
    m_woken = false;
    return spanLocked();
}

const uint8_t* ReceiveRing::contiguous(uint64_t position, size_t count) const
{
    const size_t offset = static_cast<size_t>(position % m_size);
    // Null when the range wraps past the buffer's end; copyOut splits such a range into two
    // copies.
    return offset + count <= m_size ? m_buffer.get() + offset : nullptr;
}

void ReceiveRing::copyOut(uint64_t position, uint8_t* out, size_t count) const
{
    const size_t offset = static_cast<size_t>(position % m_size);
    const size_t first = std::min(count, m_size - offset);
    std::memcpy(out, m_buffer.get() + offset, first);
    if (first < count)
        std::memcpy(out + first, m_buffer.get(), count - first);
}

void ReceiveRing::consume(size_t count)
{
    // The release order makes the writer's acquire load see the freed space only after the reader
    // is done with it.
    m_readPos.fetch_add(count, std::memory_order_release);
}

void ReceiveRing::passGap()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t r = m_readPos.load(std::memory_order_relaxed);
    while (!m_gaps.empty() && m_gaps.front() <= r)
        m_gaps.pop_front();
}

void ReceiveRing::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_cond.notify_all();
}

} // namespace zv::usb3
