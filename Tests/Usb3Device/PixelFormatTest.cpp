// The format of a USB3 frame by image type and image data width.
#include <gtest/gtest.h>

#include "DeviceInstance/Usb3Device/ZvUsb3PixelFormat.h"

TEST(Usb3FrameFormat, TableByImageTypeAndDataWidth)
{
    struct Case {
        uint32_t type, width, format, bits, bytes;
    };
    // For type 0, widths 1 and 8 give one byte. Widths 9 to 16 give two bytes: 10, 12 and 14 each
    // have their own format, and the others share 0x01100007. Widths 17 to 31 give four bytes, and
    // 32 gives one byte again. Type 1 ignores the width, and types 4 and 7 give all zeros.
    const Case cases[] = {
        {0, 8, 0x01080001, 8, 1},   {0, 1, 0x01080001, 8, 1},   {0, 10, 0x01100003, 16, 2},
        {0, 12, 0x01100005, 16, 2}, {0, 14, 0x01100025, 16, 2}, {0, 16, 0x01100007, 16, 2},
        {0, 9, 0x01100007, 16, 2},  {0, 15, 0x01100007, 16, 2}, {0, 17, 0x01200111, 32, 4},
        {0, 31, 0x01200111, 32, 4}, {0, 32, 0x01080009, 8, 1},  {1, 12, 0x01080009, 8, 1},
        {2, 8, 0x01080008, 8, 1},   {3, 8, 0x0108000B, 8, 1},   {4, 8, 0, 0, 0},
        {5, 8, 0x02180014, 24, 3},  {6, 8, 0x02100032, 16, 2},  {7, 8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ZvUsb3FrameFormat f = usb3FrameFormat(c.type, c.width);
        EXPECT_EQ(f.pixelFormat, c.format) << c.type << "/" << c.width;
        EXPECT_EQ(f.bitsPerPixel, c.bits) << c.type << "/" << c.width;
        EXPECT_EQ(f.bytesPerPixel, c.bytes) << c.type << "/" << c.width;
    }
}
