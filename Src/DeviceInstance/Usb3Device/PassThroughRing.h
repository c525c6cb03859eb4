#pragma once
// The receiving side of the pass-through channel: a 2048-byte ring filled by the command thread with the data of
// pass-through frames and emptied by CameraReadBuffer. Bytes that find the ring full are dropped, counted and
// reported (never written over unread ones).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "DeviceInstance/Usb3Device/OncePerSecond.h"

namespace zv::usb3 {

class PassThroughRing {
public:
    static constexpr size_t kSize = 2048;

    // Appends what fits and wakes the readers; returns the bytes dropped.
    size_t append(const uint8_t* data, size_t length);
    // Waits up to timeoutMs for unread bytes, then copies the unread bytes that lie contiguously from the read
    // index, at most capacity. Returns the count, or -1 when nothing arrived in time.
    int read(uint8_t* out, size_t capacity, uint32_t timeoutMs);
    uint64_t bytesLost() const;

    // Test access: place the indices as if count unread bytes started at index.
    void setUnread(size_t index, size_t count);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    uint8_t m_ring[kSize] = {};
    size_t m_read = 0;
    size_t m_unread = 0;
    bool m_dataFlag = false;
    uint64_t m_lost = 0;
    OncePerSecond m_report;
};

} // namespace zv::usb3
