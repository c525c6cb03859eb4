#pragma once
// The line-packet (test) mode of the stream: blocks of 16-bit words carrying packets (sync words, type, length,
// payload) that build 1000 x 1000 frames of 8-bit pixels in a 4 MiB working buffer: an info packet, a first line,
// lines and a last line. Complete frames are copied into a buffer of the frame pool. The state survives from one
// block to the next; everything written is kept inside the working buffer and the frame buffer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DeviceInstance/Usb3Device/Stream/FramePool.h"
#include "DeviceInstance/Usb3Device/Stream/StreamCounters.h"

namespace zv::usb3 {

class LinePacketDecoder {
public:
    static constexpr size_t kWorkingSize = 4 * 1024 * 1024;
    static constexpr size_t kInfoOffset = CameraInfoSize;         // info area behind the header
    static constexpr size_t kPixelOffset = kInfoOffset + 10000;   // pixels behind the info area

    LinePacketDecoder(FramePool& pool, StreamCounters& counters) : m_pool(pool), m_counters(counters) {}

    // Takes the working buffer (acquisition start); false when it cannot be had.
    bool prepare();
    void release();
    // A leader: the frame id of what follows; the decoder state and the working frame are dropped.
    void reset(uint32_t frameId);
    // One block of BlockSize bytes.
    void processBlock(const uint8_t* block);

    uint32_t lineCounter() const { return m_lineCounter; }
    bool hasWorkingFrame() const { return m_working; }

private:
    enum State { Sync0, Sync1, Sync2, Type, SkipWord, LengthHigh, LengthLow, Payload };
    void beginPacket();
    void endPacket();
    void createWorkingFrame();
    void output();
    CAMERA_INFO* header() { return reinterpret_cast<CAMERA_INFO*>(m_buffer.get()); }

    FramePool& m_pool;
    StreamCounters& m_counters;
    std::unique_ptr<uint8_t[]> m_buffer;
    State m_state = Sync0;
    uint8_t m_type = 0;
    uint32_t m_length = 0;      // payload words of the current packet
    uint32_t m_position = 0;    // payload words consumed
    uint8_t* m_dest = nullptr;  // where the payload goes (null: skipped)
    size_t m_destCapacity = 0;  // bytes the destination can take
    uint32_t m_lineCounter = 0;
    uint32_t m_frameId = 0;
    bool m_headerSeen = false;
    bool m_working = false;
    size_t m_pixelOffset = kPixelOffset;
    uint64_t m_blockIndex = 0;
    uint64_t m_infoBlock = 0;
};

} // namespace zv::usb3
