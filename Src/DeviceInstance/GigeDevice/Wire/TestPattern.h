#pragma once
// The simulator's verifiable image content: pixel (x, y) of frame f holds (f + x + 7 * y) modulo 2^bits, where
// bits is the pixel format's significant bit depth (colour formats: the colour bars below). A receiver that knows the frame's block id can check every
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
constexpr uint32_t Mono12p = 0x010C0047;
constexpr uint32_t BayerGR8 = 0x01080008;
constexpr uint32_t BayerRG8 = 0x01080009;
constexpr uint32_t BayerGB8 = 0x0108000A;
constexpr uint32_t BayerBG8 = 0x0108000B;
constexpr uint32_t RGB8 = 0x02180014;
constexpr uint32_t YUV422_8 = 0x02100032;
} // namespace pixel_format

// Colour formats carry eight vertical bars instead of the counting pattern, so that a picture's colours are
// known: bar b (x * 8 / width) has red, green and blue each 200 or 20 by bits 2, 1 and 0 of b (black, blue, green,
// cyan, red, magenta, yellow, white from the left). Bayer frames hold each site's own colour of its bar; YUV422
// (Y0 U Y1 V) holds BT.601 video-range values, the chroma of each pair taken from its first pixel.
struct BarColour {
    uint8_t r, g, b;
};

inline BarColour barColour(uint32_t x, uint32_t width)
{
    const uint32_t bar = width ? x * 8 / width : 0;
    auto level = [](bool on) { return static_cast<uint8_t>(on ? 200 : 20); };
    return BarColour{level(bar & 4), level(bar & 2), level(bar & 1)};
}

// BT.601 video range, rounded: Y 16..235, U and V 16..240.
inline void barYuv(const BarColour& c, uint8_t& y, uint8_t& u, uint8_t& v)
{
    const int r = c.r, g = c.g, b = c.b;
    y = static_cast<uint8_t>(16 + (65481 * r + 128553 * g + 24966 * b + 127500) / 255000);
    u = static_cast<uint8_t>((128 * 255000 - 37797 * r - 74203 * g + 112000 * b + 127500) / 255000);
    v = static_cast<uint8_t>((128 * 255000 + 112000 * r - 93786 * g - 18214 * b + 127500) / 255000);
}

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
    case pixel_format::Mono12p: return PatternFormat{12, 12};
    case pixel_format::BayerGR8:
    case pixel_format::BayerRG8:
    case pixel_format::BayerGB8:
    case pixel_format::BayerBG8: return PatternFormat{8, 8};
    case pixel_format::RGB8: return PatternFormat{8, 24};
    case pixel_format::YUV422_8: return PatternFormat{8, 16};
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
// The colour bars of one line; false for a format without them.
inline bool fillColourLine(std::span<uint8_t> out, uint32_t pixelFormat, uint32_t y, uint32_t width)
{
    using namespace pixel_format;
    // Colour of each site of the 2 x 2 Bayer block, row by row: 0 red, 1 green, 2 blue.
    static constexpr uint8_t rg[4] = {0, 1, 1, 2}, gr[4] = {1, 0, 2, 1}, gb[4] = {1, 2, 0, 1}, bg[4] = {2, 1, 1, 0};
    const uint8_t* sites = pixelFormat == BayerRG8 ? rg : pixelFormat == BayerGR8 ? gr
                         : pixelFormat == BayerGB8 ? gb : pixelFormat == BayerBG8 ? bg : nullptr;
    if (sites != nullptr) {
        for (uint32_t x = 0; x < width && x < out.size(); ++x) {
            const BarColour c = barColour(x, width);
            const uint8_t site = sites[(y & 1) * 2 + (x & 1)];
            out[x] = site == 0 ? c.r : site == 1 ? c.g : c.b;
        }
        return true;
    }
    if (pixelFormat == RGB8) {
        for (uint32_t x = 0; x < width && 3 * x + 2 < out.size(); ++x) {
            const BarColour c = barColour(x, width);
            out[3 * x] = c.r;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.b;
        }
        return true;
    }
    if (pixelFormat == YUV422_8) {
        for (uint32_t x = 0; x + 1 < width && 2 * x + 3 < out.size(); x += 2) {
            uint8_t y0, u, v, y1, u1, v1;
            barYuv(barColour(x, width), y0, u, v);
            barYuv(barColour(x + 1, width), y1, u1, v1);
            out[2 * x] = y0;
            out[2 * x + 1] = u;
            out[2 * x + 2] = y1;
            out[2 * x + 3] = v;
        }
        return true;
    }
    return false;
}

inline void fillPatternLine(std::span<uint8_t> out, uint32_t pixelFormat, uint64_t frame, uint32_t y, uint32_t width)
{
    auto f = patternFormat(pixelFormat);
    if (!f || fillColourLine(out, pixelFormat, y, width))
        return;
    if (pixelFormat == pixel_format::Mono12p) {
        // Two pixels in three bytes, lowest bits first.
        for (uint32_t x = 0; x + 1 < width && 3 * (x / 2) + 2 < out.size(); x += 2) {
            const uint32_t a = patternValue(frame, x, y, 12);
            const uint32_t b = patternValue(frame, x + 1, y, 12);
            uint8_t* p = &out[3 * (x / 2)];
            p[0] = static_cast<uint8_t>(a);
            p[1] = static_cast<uint8_t>((a >> 8) | ((b & 0x0F) << 4));
            p[2] = static_cast<uint8_t>(b >> 4);
        }
        return;
    }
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
