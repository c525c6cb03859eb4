#pragma once
// Cuts frames out of the stream, one 4096-byte block at a time: a leader block starts a frame (again, when one was
// being assembled); in raw mode the following blocks are copied into a frame buffer until the frame's payload
// (width x height x bytes per pixel) is complete, or until the block count the leader announced is reached, which
// cuts the frame (counted as lost); the cameras' fixed count 305 ends nothing. In line-packet mode the blocks go to
// the line-packet decoder. Blocks outside a frame are ignored. Nothing the camera announces (width, height, block
// count) can make a copy leave its buffer.
#include <cstddef>
#include <cstdint>

#include "DeviceInstance/Usb3Device/OncePerSecond.h"
#include "DeviceInstance/Usb3Device/Stream/FramePool.h"
#include "DeviceInstance/Usb3Device/Stream/LinePacketDecoder.h"
#include "DeviceInstance/Usb3Device/Stream/StreamCounters.h"
#include "DeviceInstance/Usb3Device/Stream/StreamSettings.h"
#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

namespace zv::usb3 {

class FrameAssembler {
public:
    FrameAssembler(FramePool& pool, StreamCounters& counters) : m_pool(pool), m_counters(counters), m_lines(pool, counters) {}

    // Acquisition start: the settings in force and the line-packet working buffer. False when memory is missing.
    bool start(const StreamSettings& settings);
    // Acquisition end: the buffer being filled goes back, the working buffer is freed.
    void finish();

    void processBlock(const uint8_t* block);
    // After the last block of a chunk of transferUnits blocks: a frame still open may take one block more.
    void endOfChunk();
    // Bytes were lost before the next block: the frame being assembled is abandoned until the next leader.
    void resync();

    bool inFrame() const { return m_inFrame; }
    uint32_t blockCounter() const { return m_blockCounter; }

private:
    void rawBlock(const uint8_t* block);
    void abandonRaw();

    FramePool& m_pool;
    StreamCounters& m_counters;
    LinePacketDecoder m_lines;
    StreamSettings m_settings;
    stream::Leader m_leader;
    bool m_inFrame = false;
    uint64_t m_bytesReceived = 0;
    uint32_t m_blockCounter = 0;
    uint8_t* m_filling = nullptr; // raw mode: the frame buffer being filled
    OncePerSecond m_cutReport;
};

} // namespace zv::usb3
