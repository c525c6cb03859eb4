#pragma once
// What acquisition is started with, and the sizes derived from it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "DeviceInstance/Usb3Device/CameraInfo.h"
#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

namespace zv::usb3 {

struct StreamSettings {
    static constexpr int kMaxFrameBuffers = 64;
    static constexpr int kMaxTransferUnits = 1024; // 4 MiB per transfer
    static constexpr int kMaxPixelSize = 16;
    // Raw pixels start this far into a frame buffer (header included).
    static constexpr size_t kRawPixelOffset = 0x100000 + CameraInfoSize;

    int width = 1024;
    int height = 1024;
    int bitsPerPixel = 8;
    int frameBuffers = 3;
    int transferUnits = 16;
    int pixelSize = 2;
    // Maximum packet size of the stream endpoint: a transfer cut short ends on a packet boundary, so a stream that
    // lost its block grid is searched for a leader in these steps.
    int packetSize = 1024;

    // Values that cannot be used are brought into range when acquisition starts.
    StreamSettings clamped() const
    {
        StreamSettings s = *this;
        // A leader carries 16-bit sizes; larger settings would only inflate the buffers.
        s.width = std::clamp(s.width, 0, 65535);
        s.height = std::clamp(s.height, 0, 65535);
        s.frameBuffers = std::clamp(s.frameBuffers, 1, kMaxFrameBuffers);
        s.transferUnits = std::clamp(s.transferUnits, 1, kMaxTransferUnits);
        s.pixelSize = std::clamp(s.pixelSize, 1, kMaxPixelSize);
        // A power of two up to the block size, so that the steps stay on the packet grid of every block.
        int p = 64;
        while (p < s.packetSize && p < static_cast<int>(stream::BlockSize))
            p *= 2;
        s.packetSize = p;
        return s;
    }
    size_t transferBytes() const { return static_cast<size_t>(transferUnits) * stream::BlockSize; }
    // The pixels of one frame of the configured size, in whole blocks.
    size_t payloadBytes() const
    {
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(pixelSize);
        return (bytes + stream::BlockSize - 1) / stream::BlockSize * stream::BlockSize;
    }
    // One frame buffer: the header area and the configured frame's pixels. A line-packet frame (1000 x 1000 behind
    // its info area) fits in the header area and any pixels; frames larger than configured are cut at the buffer's
    // end (and then skipped by their size).
    size_t frameBufferSize() const { return kRawPixelOffset + payloadBytes(); }
    // The receive ring: four frames, and twice what the transfers in flight deliver, within 8 MiB and 160 MiB.
    // It only has to absorb the byte-processing thread's latency, which is one memcpy per block.
    static constexpr size_t kMinRingSize = size_t{8} << 20;
    static constexpr size_t kMaxRingSize = 0xA000000;
    size_t ringSize(int transfersInFlight) const
    {
        const size_t want = std::max(4 * payloadBytes(), 2 * static_cast<size_t>(transfersInFlight) * transferBytes());
        return std::clamp(want, kMinRingSize, kMaxRingSize);
    }
};

} // namespace zv::usb3
