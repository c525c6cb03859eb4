#pragma once
// The frame buffers of one acquisition: one block holding them all, a free queue the assembly takes from, a ready
// queue of complete frames, and the one frame handed out by getImage, which stays off the free queue until the next
// getImage or release(), so the assembly cannot write into it while the caller reads it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "DeviceInstance/Usb3Device/CameraInfo.h"

namespace zv::usb3 {

class FramePool {
public:
    // count buffers of bufferSize bytes each (memory untouched until used). False when it cannot be had.
    bool allocate(int count, size_t bufferSize);
    // Empties the queues, wakes a waiting getImage and frees the buffers.
    void release();
    // Every buffer back on the free queue (a new acquisition on the same memory).
    void recycle();

    size_t bufferSize() const { return m_bufferSize; }
    int count() const { return m_count; }

    // Assembly side.
    uint8_t* takeFree();            // front of the free queue, or null
    void pushReady(uint8_t* buffer); // a complete frame
    void giveBack(uint8_t* buffer);  // an abandoned one, back to the free queue

    // Consumer side: the next ready frame within timeoutMs. Returns the previously handed-out frame to the free
    // queue first.
    bool getImage(CAMERA_INFO** frame, uint32_t timeoutMs);
    // Wakes a getImage wait at once; getImage then returns false until the next allocate or recycle.
    void interrupt();

    size_t freeCount() const;
    size_t readyCount() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::unique_ptr<uint8_t[]> m_block;
    size_t m_bufferSize = 0;
    int m_count = 0;
    std::deque<uint8_t*> m_free;
    std::deque<uint8_t*> m_ready;
    uint8_t* m_handedOut = nullptr;
    bool m_framePushed = false;
    bool m_interrupted = false;
    uint64_t m_generation = 0; // grows at release(), ending a wait
};

} // namespace zv::usb3
