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
        return s;
    }
    size_t transferBytes() const { return static_cast<size_t>(transferUnits) * stream::BlockSize; }
    // One frame buffer: max(width, 4096) x max(height, 4096) x 4 + 1 MiB + the header.
    size_t frameBufferSize() const
    {
        return static_cast<size_t>(std::max(width, 4096)) * static_cast<size_t>(std::max(height, 4096)) * 4 +
               kRawPixelOffset;
    }
};

} // namespace zv::usb3
