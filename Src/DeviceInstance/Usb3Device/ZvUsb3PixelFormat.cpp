/*
 * Maps a frame's image type and the camera's data width to a pixel format code with its bits and
 * bytes per pixel.
 */
#include "DeviceInstance/Usb3Device/ZvUsb3PixelFormat.h"

ZvUsb3FrameFormat usb3FrameFormat(uint32_t imageType, uint32_t imageDataWidth)
{
    switch (imageType) {
    // Type 0 is mono. Widths up to 8 use one byte, 9 to 16 two bytes and 17 to 31 four bytes,
    // while 32 and above fall to the one-byte colour entry.
    case 0:
        if (imageDataWidth <= 8)
            return {0x01080001, 8, 1}; // Mono8
        if (imageDataWidth == 10)
            return {0x01100003, 16, 2}; // Mono10
        if (imageDataWidth == 12)
            return {0x01100005, 16, 2}; // Mono12
        if (imageDataWidth == 14)
            return {0x01100025, 16, 2}; // Mono14
        if (imageDataWidth <= 16)
            return {0x01100007, 16, 2}; // Mono16, also for 9, 11, 13, 15
        if (imageDataWidth < 32)
            return {0x01200111, 32, 4}; // Mono32
        return {0x01080009, 8, 1};      // BayerRG8
    case 1:
        return {0x01080009, 8, 1}; // BayerRG8
    case 2:
        return {0x01080008, 8, 1}; // BayerGR8
    case 3:
        return {0x0108000B, 8, 1}; // BayerBG8
    case 5:
        return {0x02180014, 24, 3}; // RGB8
    case 6:
        return {0x02100032, 16, 2}; // YUV422_8
    // Unlisted types, such as 4, give all-zero fields, so a copy sized by bytesPerPixel takes 0
    // bytes.
    default:
        return {0, 0, 0};
    }
}
