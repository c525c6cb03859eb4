#pragma once
// The pixel format of a USB3 frame, found from the frame's image type and the camera's image data width.
#include <cstdint>

struct ZvUsb3FrameFormat {
    uint32_t pixelFormat = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t bytesPerPixel = 0; // the frame has this times width times height data bytes
};

ZvUsb3FrameFormat usb3FrameFormat(uint32_t imageType, uint32_t imageDataWidth);
