// RawHeader: the 18-byte big-endian header that may lead a raw image file, and whose first 14 bytes also lead a
// raw recording stream (where the last field holds the frame rate x 100 instead of the data length).
#pragma once

#include <array>
#include <cstdint>

namespace RawHeader {

constexpr size_t kBytes = 18;
using Bytes = std::array<uint8_t, kBytes>;

inline void putBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// 0x01, bits per pixel (bits 16..23 of the format), format, width, height, then lastField.
inline Bytes make(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t lastField)
{
    Bytes h{};
    h[0] = 0x01;
    h[1] = static_cast<uint8_t>(pixelFormat >> 16);
    putBigEndian32(h.data() + 2, pixelFormat);
    putBigEndian32(h.data() + 6, width);
    putBigEndian32(h.data() + 10, height);
    putBigEndian32(h.data() + 14, lastField);
    return h;
}

} // namespace RawHeader
