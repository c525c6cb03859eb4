/*
 * Writes an image as an uncompressed BMP file: 8 bits per pixel with a grey-ramp palette, or 24
 * bits with no palette when the image has three channels. Headers and palette go into one buffer,
 * and writeWholeFile writes it followed by the image bytes as they are.
 */
#include "ImageOutput/BmpWriter.h"

#include <array>

#include "ImageOutput/FileOutput.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kPaletteBytes = 256 * 4;
// 14 + 40 + 1024 = 1078, where grey pixel data begins; colour pixels begin at 54.
constexpr size_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes + kPaletteBytes;

void putLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

} // namespace

bool writeBmp(const GreyImage& image, const char* path)
{
    // The format's sizes are 32-bit.
    if (!image.isValid() || image.sizeInBytes() > 0xFFFFFFFFu - kPixelOffset) {
        return false;
    }
    const uint32_t pixelBytes = static_cast<uint32_t>(image.sizeInBytes());
    std::array<uint8_t, kPixelOffset> head{};
    // Colour: 24 bits per pixel, no palette; the image already holds B,G,R rows bottom-up, padded to 4 bytes.
    const bool colour = image.channels() == 3;
    const size_t offset = colour ? kFileHeaderBytes + kInfoHeaderBytes : kPixelOffset;
    uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    // File size: 1078 + 307200 = 308278 for a grey image of 307200 bytes.
    putLe(p + 2, static_cast<uint32_t>(offset) + pixelBytes, 4);
    putLe(p + 10, static_cast<uint32_t>(offset), 4);
    uint8_t* info = p + kFileHeaderBytes;
    putLe(info + 0, kInfoHeaderBytes, 4);
    putLe(info + 4, image.width(), 4);
    putLe(info + 8, image.height(), 4); // positive: bottom-up rows
    putLe(info + 12, 1, 2);
    putLe(info + 14, colour ? 24 : 8, 2);
    putLe(info + 20, pixelBytes, 4);
    putLe(info + 24, 2835, 4); // 72 dpi
    putLe(info + 28, 2835, 4);
    // Palette entry count: 256 for grey, 0 for colour.
    putLe(info + 32, colour ? 0 : 256, 4);
    uint8_t* palette = info + kInfoHeaderBytes;
    // Entry i is blue, green, red = i, with the fourth byte left zero: a linear grey ramp.
    for (int i = 0; i < 256 && !colour; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
    }
    // For colour the first span stops at 54 bytes, so the palette area is never written.
    return writeWholeFile(path, {std::span<const uint8_t>(head.data(), offset),
                                 std::span<const uint8_t>(image.bits(), pixelBytes)});
}
