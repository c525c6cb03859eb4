#pragma once
// The simulator's verifiable image content: pixel (x, y) of frame f holds (f + x + 7 * y) modulo 2^bits, where
// bits is the pixel format's significant bit depth. A receiver that knows the frame's block id can check every
// pixel, and pixel (0, 0) gives the frame number modulo 2^bits.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace zv::gige {

namespace pixel_format {
constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono10 = 0x01100003;
constexpr uint32_t Mono12 = 0x01100005;
constexpr uint32_t Mono12Packed = 0x010C0006;
constexpr uint32_t Mono16 = 0x01100007;
} // namespace pixel_format

struct PatternFormat {
    unsigned significantBits;  // value range of a pixel
    unsigned storageBitsPerPixel;
};

inline std::optional<PatternFormat> patternFormat(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case pixel_format::Mono8: return PatternFormat{8, 8};
    case pixel_format::Mono10: return PatternFormat{10, 16};
    case pixel_format::Mono12: return PatternFormat{12, 16};
    case pixel_format::Mono12Packed: return PatternFormat{12, 12};
    case pixel_format::Mono16: return PatternFormat{16, 16};
    default: return std::nullopt;
    }
}

// Bytes of one image; Mono12Packed needs an even pixel count per line.
inline size_t patternImageSize(uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    auto f = patternFormat(pixelFormat);
    if (!f)
        return 0;
    return static_cast<size_t>(width) * height * f->storageBitsPerPixel / 8;
}

inline uint32_t patternValue(uint64_t frame, uint32_t x, uint32_t y, unsigned bits)
{
    return static_cast<uint32_t>((frame + x + 7ull * y) & ((1ull << bits) - 1));
}

// Writes one line of the pattern; out must hold width * storage bits / 8 bytes. 16-bit storage is little-endian,
// Mono12Packed puts two pixels into three bytes (first pixel high 8 bits, both low nibbles, second pixel high 8).
inline void fillPatternLine(std::span<uint8_t> out, uint32_t pixelFormat, uint64_t frame, uint32_t y, uint32_t width)
{
    auto f = patternFormat(pixelFormat);
    if (!f)
        return;
    if (f->storageBitsPerPixel == 8) {
        // The line repeats every 256 pixels: copied from a ramp, so that a simulator fills frames at memcpy speed.
        static constexpr auto ramp = [] {
            std::array<uint8_t, 512> r{};
            for (size_t i = 0; i < r.size(); ++i)
                r[i] = static_cast<uint8_t>(i);
            return r;
        }();
        const uint8_t base = static_cast<uint8_t>(frame + 7ull * y);
        const size_t n = std::min<size_t>(width, out.size());
        for (size_t x = 0; x < n; x += 256)
            std::memcpy(out.data() + x, ramp.data() + base, std::min<size_t>(256, n - x));
    } else if (f->storageBitsPerPixel == 16) {
        for (uint32_t x = 0; x < width && 2 * x + 1 < out.size(); ++x) {
            const uint32_t v = patternValue(frame, x, y, f->significantBits);
            out[2 * x] = static_cast<uint8_t>(v);
            out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        for (uint32_t x = 0; x + 1 < width && 3 * (x / 2) + 2 < out.size(); x += 2) {
            const uint32_t a = patternValue(frame, x, y, 12);
            const uint32_t b = patternValue(frame, x + 1, y, 12);
            uint8_t* p = &out[3 * (x / 2)];
            p[0] = static_cast<uint8_t>(a >> 4);
            p[1] = static_cast<uint8_t>((a & 0x0F) | ((b & 0x0F) << 4));
            p[2] = static_cast<uint8_t>(b >> 4);
        }
    }
}

// Number of pixels of an image that do not hold the pattern of the given frame (all of them for a size mismatch).
inline size_t countPatternErrors(std::span<const uint8_t> image, uint32_t pixelFormat, uint64_t frame,
                                 uint32_t width, uint32_t height)
{
    const size_t size = patternImageSize(pixelFormat, width, height);
    if (size == 0 || image.size() < size)
        return static_cast<size_t>(width) * height;
    const size_t lineBytes = size / height;
    uint8_t line[65536];
    if (lineBytes > sizeof(line))
        return static_cast<size_t>(width) * height;
    auto f = patternFormat(pixelFormat);
    const size_t bytesPerPixelGroup = f->storageBitsPerPixel == 12 ? 3 : f->storageBitsPerPixel / 8;
    const size_t pixelsPerGroup = f->storageBitsPerPixel == 12 ? 2 : 1;
    size_t errors = 0;
    for (uint32_t y = 0; y < height; ++y) {
        fillPatternLine(std::span<uint8_t>(line, lineBytes), pixelFormat, frame, y, width);
        const uint8_t* got = image.data() + y * lineBytes;
        for (size_t g = 0; g < lineBytes; g += bytesPerPixelGroup)
            if (std::memcmp(got + g, line + g, bytesPerPixelGroup) != 0)
                errors += pixelsPerGroup;
    }
    return errors;
}

} // namespace zv::gige
