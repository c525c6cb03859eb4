#pragma once
// The stream path of one acquisition without USB: bytes pushed in (by the bulk transfer completions, or by a test
// or bench) go into the receive ring; the byte-processing thread takes them out in 4096-byte blocks, processed in
// place where they lie in the ring, and the frame assembly fills the frame pool, from which getImage hands frames
// out. The ring and the pool exist only between start() and stop().
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "DeviceInstance/Usb3Device/Stream/FrameAssembler.h"
#include "DeviceInstance/Usb3Device/Stream/FramePool.h"
#include "DeviceInstance/Usb3Device/Stream/ReceiveRing.h"
#include "DeviceInstance/Usb3Device/Stream/StreamCounters.h"
#include "DeviceInstance/Usb3Device/Stream/StreamSettings.h"

namespace zv::usb3 {

class StreamPipeline {
public:
    static constexpr uint32_t kWaitMs = 100; // the byte-processing thread notices a stop within this

    // ringSize 0: the ring is sized at every start from the settings (StreamSettings::ringSize); otherwise fixed.
    explicit StreamPipeline(size_t ringSize = 0) : m_ringSize(ringSize) {}
    ~StreamPipeline() { stop(); }
    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;

    // Allocates the ring and the frame pool and starts the byte-processing thread. False when memory is missing.
    bool start(const StreamSettings& settings);
    // Stops and joins the thread, then frees the ring and the pool (a frame handed out is no longer readable).
    void stop();
    bool running() const { return m_running.load(); }

    // Writer side (one thread at a time): the bytes of one transfer. False when the ring had no room for them.
    bool push(const uint8_t* data, size_t length);
    bool getImage(CAMERA_INFO** frame, uint32_t timeoutMs) { return m_pool.getImage(frame, timeoutMs); }
    // Ends a getImage wait now; later ones return false until the next start.
    void interruptGetImage() { m_pool.interrupt(); }

    StreamCounters& counters() { return m_counters; }
    const ReceiveRing& ring() const { return m_ring; }
    const FramePool& pool() const { return m_pool; }

private:
    void byteProc();

    size_t m_ringSize;
    StreamSettings m_settings;
    ReceiveRing m_ring;
    FramePool m_pool;
    StreamCounters m_counters;
    FrameAssembler m_assembler{m_pool, m_counters};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace zv::usb3
