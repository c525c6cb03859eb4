#pragma once
// The receive ring between the bulk transfer completions (one writer) and the byte-processing thread (one reader).
//
// Positions count bytes since the start of acquisition and only grow; the ring offset is the position modulo the
// size (a multiple of the block size, so a block never straddles the end unless the stream lost its alignment).
// The writer never overwrites unread bytes: a transfer that does not fit is dropped whole, counted, reported at
// most once per second, and its place is marked as a gap, at which the reader abandons the frame it assembles.
// Memory is taken at allocate() (acquisition start) and returned at release().
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "DeviceInstance/Usb3Device/OncePerSecond.h"

namespace zv::usb3 {

class ReceiveRing {
public:
    static constexpr size_t kMaxGaps = 1024; // gaps beyond this merge into the last one

    // Sizes are rounded up to whole blocks. False when the memory cannot be had.
    bool allocate(size_t size);
    void release();
    size_t size() const { return m_size; }

    // Writer side. Returns false when the bytes were dropped for want of space.
    bool write(const uint8_t* data, size_t length);

    // Reader side.
    struct Span {
        uint64_t position = 0; // the read position
        size_t available = 0;  // readable bytes from there (up to the next gap or the write position)
        bool gap = false;      // a gap follows the available bytes
    };
    Span readable() const;
    // Waits up to timeoutMs until at least minBytes are readable, a gap is reached, or wake() was called.
    Span waitReadable(size_t minBytes, uint32_t timeoutMs);
    // Ring memory of the bytes at position, or null when the count wraps past the end.
    const uint8_t* contiguous(uint64_t position, size_t count) const;
    void copyOut(uint64_t position, uint8_t* out, size_t count) const;
    // Gives count bytes from the read position back to the writer.
    void consume(size_t count);
    // Drops the gap that the read position has reached.
    void passGap();
    void wake();

    uint64_t bytesWritten() const { return m_written.load(std::memory_order_relaxed); }
    uint64_t overruns() const { return m_overruns.load(std::memory_order_relaxed); }
    uint64_t bytesLost() const { return m_lost.load(std::memory_order_relaxed); }

private:
    Span spanLocked() const;

    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_size = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::atomic<uint64_t> m_writePos{0};
    std::atomic<uint64_t> m_readPos{0};
    std::deque<uint64_t> m_gaps; // positions where dropped bytes would have been
    bool m_woken = false;
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_overruns{0};
    std::atomic<uint64_t> m_lost{0};
    OncePerSecond m_report;
};

} // namespace zv::usb3
