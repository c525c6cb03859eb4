#include "ImageOutput/ColourKernels.h"

#include <algorithm>
#include <cstring>

#include "ImageOutput/PixelKernels.h"
#include "zvcam/ZvCamApi.h"

namespace ColourKernels {

namespace {

Format mono(unsigned bits, Packing packing)
{
    Format f;
    f.kind = Kind::Mono;
    f.bits = bits;
    f.packing = packing;
    return f;
}

Format bayer(unsigned bits, Packing packing, Order order)
{
    Format f = mono(bits, packing);
    f.kind = Kind::Bayer;
    f.order = order;
    return f;
}

Format rgb(unsigned channels, bool bgr)
{
    Format f;
    f.kind = Kind::Rgb;
    f.bits = 8;
    f.channels = channels;
    f.bgr = bgr;
    return f;
}

Format yuv(Chroma chroma)
{
    Format f;
    f.kind = Kind::Yuv;
    f.bits = 8;
    f.chroma = chroma;
    return f;
}

// Luma weights in 14-bit fixed point: 0.299, 0.587, 0.114, rounded so that they add up to 1 exactly.
constexpr int kLumaR = 4899;
constexpr int kLumaG = 9617;
constexpr int kLumaB = 1868;

inline uint8_t luma(int r, int g, int b)
{
    return static_cast<uint8_t>((r * kLumaR + g * kLumaG + b * kLumaB + (1 << 13)) >> 14);
}

// BT.601 video range in 20-bit fixed point: 255/219 for Y, and the chroma factors scaled by 255/224.
constexpr int kShift = 20;
constexpr int kCy = 1220542;   // 1.164
constexpr int kCvr = 1673527;  // 1.596
constexpr int kCvg = -852492;  // -0.813
constexpr int kCug = -409993;  // -0.391
constexpr int kCub = 2116026;  // 2.018

inline uint8_t clamp8(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One pixel from its Y and the pair's chroma terms; black below Y 16 as in the reference decoder.
inline void yuvPixel(int y, int ruv, int guv, int buv, uint8_t* out, int iR, int iB)
{
    const int yy = std::max(0, y - 16) * kCy;
    out[iR] = clamp8((yy + ruv) >> kShift);
    out[1] = clamp8((yy + guv) >> kShift);
    out[iB] = clamp8((yy + buv) >> kShift);
}

inline void chromaTerms(int u, int v, int& ruv, int& guv, int& buv)
{
    u -= 128;
    v -= 128;
    const int half = 1 << (kShift - 1);
    ruv = half + kCvr * v;
    guv = half + kCvg * v + kCug * u;
    buv = half + kCub * u;
}

// Colour (0 R, 1 G, 2 B) of each position of the top-left 2 x 2 block, row by row.
const int* patternOf(Order order)
{
    static const int rg[4] = {0, 1, 1, 2};
    static const int gr[4] = {1, 0, 2, 1};
    static const int gb[4] = {1, 2, 0, 1};
    static const int bg[4] = {2, 1, 1, 0};
    switch (order) {
    case Order::RG: return rg;
    case Order::GR: return gr;
    case Order::GB: return gb;
    default: return bg;
    }
}

inline int mirror(int i, int n)
{
    if (i < 0) {
        return n > 1 ? 1 : 0;
    }
    if (i >= n) {
        return n > 1 ? n - 2 : 0;
    }
    return i;
}

// Any pixel, with mirrored neighbours: used for the border rows and columns.
void demosaicPixel(const uint8_t* m, int w, int h, int x, int y, const int* pat, const int* idx, uint8_t* out)
{
    auto at = [&](int xx, int yy) { return static_cast<int>(m[static_cast<size_t>(mirror(yy, h)) * w + mirror(xx, w)]); };
    const int c = pat[(y & 1) * 2 + (x & 1)];
    const int centre = at(x, y);
    if (c == 1) {
        const int hc = pat[(y & 1) * 2 + ((x + 1) & 1)];
        const int vc = pat[((y + 1) & 1) * 2 + (x & 1)];
        out[idx[1]] = static_cast<uint8_t>(centre);
        out[idx[hc]] = static_cast<uint8_t>((at(x - 1, y) + at(x + 1, y) + 1) >> 1);
        out[idx[vc]] = static_cast<uint8_t>((at(x, y - 1) + at(x, y + 1) + 1) >> 1);
    } else {
        out[idx[c]] = static_cast<uint8_t>(centre);
        out[idx[1]] = static_cast<uint8_t>((at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) >> 2);
        out[idx[2 - c]] =
            static_cast<uint8_t>((at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) >> 2);
    }
}

// The inner part of one row, in pairs of pixels: the first of each pair is green when OddIsGreen (it sits at an
// odd column), the other carries colour C, written at channel IC; the remaining colour goes to channel IO.
template <bool OddIsGreen, int IC, int IO>
void demosaicRow(const uint8_t* __restrict u, const uint8_t* __restrict m, const uint8_t* __restrict d,
                 uint8_t* __restrict out, int w)
{
    auto green = [&](int x) {
        uint8_t* o = out + 3 * x;
        o[IC] = static_cast<uint8_t>((m[x - 1] + m[x + 1] + 1) >> 1);
        o[1] = m[x];
        o[IO] = static_cast<uint8_t>((u[x] + d[x] + 1) >> 1);
    };
    auto colour = [&](int x) {
        uint8_t* o = out + 3 * x;
        o[IC] = m[x];
        o[1] = static_cast<uint8_t>((m[x - 1] + m[x + 1] + u[x] + d[x] + 2) >> 2);
        o[IO] = static_cast<uint8_t>((u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1] + 2) >> 2);
    };
    int x = 1;
    for (; x + 1 < w - 1; x += 2) {
        if constexpr (OddIsGreen) {
            green(x);
            colour(x + 1);
        } else {
            colour(x);
            green(x + 1);
        }
    }
    if (x < w - 1) {
        if constexpr (OddIsGreen) {
            green(x);
        } else {
            colour(x);
        }
    }
}

using RowFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);

RowFn rowFunction(bool oddIsGreen, int ic)
{
    if (oddIsGreen) {
        return ic == 0 ? demosaicRow<true, 0, 2> : demosaicRow<true, 2, 0>;
    }
    return ic == 0 ? demosaicRow<false, 0, 2> : demosaicRow<false, 2, 0>;
}

// PFNC "p" packing: samples follow each other in a little-endian bit stream.
inline unsigned lsbSample(const uint8_t* src, size_t i, unsigned bits)
{
    if (bits == 12) {
        const uint8_t* g = src + 3 * (i / 2);
        return (i & 1) ? (g[1] >> 4) | (g[2] << 4) : g[0] | ((g[1] & 0x0F) << 8);
    }
    const uint8_t* g = src + 5 * (i / 4);
    const unsigned shift = 2 * (i % 4);
    const unsigned lo = g[i % 4] >> shift;
    const unsigned hi = g[i % 4 + 1] << (8 - shift);
    return (lo | hi) & 0x3FF;
}

} // namespace

Format describe(uint32_t pfnc)
{
    switch (pfnc) {
    case ZV_PIXEL_MONO8: return mono(8, Packing::Bytes);
    case ZV_PIXEL_MONO10: return mono(10, Packing::Words);
    case ZV_PIXEL_MONO12: return mono(12, Packing::Words);
    case ZV_PIXEL_MONO14: return mono(14, Packing::Words);
    case ZV_PIXEL_MONO16: return mono(16, Packing::Words);
    case ZV_PIXEL_MONO10_PACKED: return mono(10, Packing::GigePacked);
    case ZV_PIXEL_MONO12_PACKED: return mono(12, Packing::GigePacked);
    case ZV_PIXEL_MONO10P: return mono(10, Packing::LsbPacked);
    case ZV_PIXEL_MONO12P: return mono(12, Packing::LsbPacked);
    case ZV_PIXEL_BAYER_RG8: return bayer(8, Packing::Bytes, Order::RG);
    case ZV_PIXEL_BAYER_GR8: return bayer(8, Packing::Bytes, Order::GR);
    case ZV_PIXEL_BAYER_GB8: return bayer(8, Packing::Bytes, Order::GB);
    case ZV_PIXEL_BAYER_BG8: return bayer(8, Packing::Bytes, Order::BG);
    case ZV_PIXEL_BAYER_RG10: return bayer(10, Packing::Words, Order::RG);
    case ZV_PIXEL_BAYER_GR10: return bayer(10, Packing::Words, Order::GR);
    case ZV_PIXEL_BAYER_GB10: return bayer(10, Packing::Words, Order::GB);
    case ZV_PIXEL_BAYER_BG10: return bayer(10, Packing::Words, Order::BG);
    case ZV_PIXEL_BAYER_RG12: return bayer(12, Packing::Words, Order::RG);
    case ZV_PIXEL_BAYER_GR12: return bayer(12, Packing::Words, Order::GR);
    case ZV_PIXEL_BAYER_GB12: return bayer(12, Packing::Words, Order::GB);
    case ZV_PIXEL_BAYER_BG12: return bayer(12, Packing::Words, Order::BG);
    case ZV_PIXEL_BAYER_RG16: return bayer(16, Packing::Words, Order::RG);
    case ZV_PIXEL_BAYER_GR16: return bayer(16, Packing::Words, Order::GR);
    case ZV_PIXEL_BAYER_GB16: return bayer(16, Packing::Words, Order::GB);
    case ZV_PIXEL_BAYER_BG16: return bayer(16, Packing::Words, Order::BG);
    case ZV_PIXEL_BAYER_RG10P: return bayer(10, Packing::LsbPacked, Order::RG);
    case ZV_PIXEL_BAYER_GR10P: return bayer(10, Packing::LsbPacked, Order::GR);
    case ZV_PIXEL_BAYER_GB10P: return bayer(10, Packing::LsbPacked, Order::GB);
    case ZV_PIXEL_BAYER_BG10P: return bayer(10, Packing::LsbPacked, Order::BG);
    case ZV_PIXEL_BAYER_RG12P: return bayer(12, Packing::LsbPacked, Order::RG);
    case ZV_PIXEL_BAYER_GR12P: return bayer(12, Packing::LsbPacked, Order::GR);
    case ZV_PIXEL_BAYER_GB12P: return bayer(12, Packing::LsbPacked, Order::GB);
    case ZV_PIXEL_BAYER_BG12P: return bayer(12, Packing::LsbPacked, Order::BG);
    case ZV_PIXEL_RGB8: return rgb(3, false);
    case ZV_PIXEL_BGR8: return rgb(3, true);
    case ZV_PIXEL_RGBA8: return rgb(4, false);
    case ZV_PIXEL_BGRA8: return rgb(4, true);
    case ZV_PIXEL_YUV422_8: return yuv(Chroma::Yuyv);
    case ZV_PIXEL_YUV422_8_UYVY: return yuv(Chroma::Uyvy);
    case ZV_PIXEL_YUV411_8_UYYVYY: return yuv(Chroma::Uyyvyy);
    case ZV_PIXEL_YUV8_UYV: return yuv(Chroma::Uyv);
    default: return Format{};
    }
}

uint64_t frameBytes(const Format& f, uint64_t count, uint32_t width)
{
    switch (f.kind) {
    case Kind::Mono:
    case Kind::Bayer:
        switch (f.packing) {
        case Packing::Bytes: return count;
        case Packing::Words: return 2 * count;
        case Packing::GigePacked: return (3 * count + 1) / 2;
        case Packing::LsbPacked: return (count * f.bits + 7) / 8;
        }
        return 0;
    case Kind::Rgb: return f.channels * count;
    case Kind::Yuv:
        switch (f.chroma) {
        case Chroma::Yuyv:
        case Chroma::Uyvy: return width % 2 == 0 ? 2 * count : 0;
        case Chroma::Uyyvyy: return width % 4 == 0 ? count * 3 / 2 : 0;
        case Chroma::Uyv: return 3 * count;
        case Chroma::None: return 0;
        }
        return 0;
    case Kind::Unknown: return 0;
    }
    return 0;
}

void samplesToBytes(const Format& f, const uint8_t* src, uint8_t* dst, size_t count, unsigned bits)
{
    switch (f.packing) {
    case Packing::Bytes: std::memcpy(dst, src, count); return;
    case Packing::Words:
        if (bits == f.bits) {
            PixelKernels::wordsToBytes(src, dst, count, bits - 8);
        } else {
            PixelKernels::wordsToBytesSaturated(src, dst, count, bits - 8);
        }
        return;
    case Packing::GigePacked: PixelKernels::packedToBytes(src, dst, count); return;
    case Packing::LsbPacked: {
        const unsigned shift = f.bits - 8;
        for (size_t i = 0; i < count; ++i) {
            dst[i] = static_cast<uint8_t>(lsbSample(src, i, f.bits) >> shift);
        }
        return;
    }
    }
}

void samplesToWords(const Format& f, const uint8_t* src, uint8_t* dst, size_t count)
{
    switch (f.packing) {
    case Packing::Bytes: PixelKernels::bytesToWords(src, dst, count); return;
    case Packing::Words: std::memcpy(dst, src, 2 * count); return;
    case Packing::GigePacked:
        PixelKernels::packedToWords(src, dst, count, f.bits == 10 ? 2 : 4, f.bits == 10 ? 0x03 : 0x0F);
        return;
    case Packing::LsbPacked:
        for (size_t i = 0; i < count; ++i) {
            const uint16_t v = static_cast<uint16_t>(lsbSample(src, i, f.bits));
            std::memcpy(dst + 2 * i, &v, 2);
        }
        return;
    }
}

void demosaicBilinear(const uint8_t* m, uint32_t width, uint32_t height, Order order, bool bgr, uint8_t* dst)
{
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int* pat = patternOf(order);
    const int idx[3] = {bgr ? 2 : 0, 1, bgr ? 0 : 2};
    const size_t rowBytes = 3 * static_cast<size_t>(w);
    for (int y = 0; y < h; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * rowBytes;
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x) {
                demosaicPixel(m, w, h, x, y, pat, idx, out + 3 * x);
            }
            continue;
        }
        demosaicPixel(m, w, h, 0, y, pat, idx, out);
        const bool oddIsGreen = pat[(y & 1) * 2 + 1] == 1;
        const int nonGreen = oddIsGreen ? pat[(y & 1) * 2] : pat[(y & 1) * 2 + 1];
        const uint8_t* mid = m + static_cast<size_t>(y) * w;
        rowFunction(oddIsGreen, idx[nonGreen])(mid - w, mid, mid + w, out, w);
        demosaicPixel(m, w, h, w - 1, y, pat, idx, out + 3 * (w - 1));
    }
}

void rgbToRgb(const Format& f, const uint8_t* src, uint8_t* dst, size_t count, bool bgr)
{
    const size_t step = f.channels;
    if (step == 3 && f.bgr == bgr) {
        std::memcpy(dst, src, 3 * count);
        return;
    }
    const int a = f.bgr == bgr ? 0 : 2;
    const int c = 2 - a;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = src + step * i;
        uint8_t* o = dst + 3 * i;
        o[0] = s[a];
        o[1] = s[1];
        o[2] = s[c];
    }
}

void rgb24ToGrey(const uint8_t* rgb, uint8_t* dst, size_t count, bool bgr)
{
    const int r = bgr ? 2 : 0;
    const int b = 2 - r;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = rgb + 3 * i;
        dst[i] = luma(s[r], s[1], s[b]);
    }
}

void rgbToGrey(const Format& f, const uint8_t* src, uint8_t* dst, size_t count)
{
    const int r = f.bgr ? 2 : 0;
    const int b = 2 - r;
    const size_t step = f.channels;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = src + step * i;
        dst[i] = luma(s[r], s[1], s[b]);
    }
}

void yuvToRgb(const Format& f, const uint8_t* src, uint8_t* dst, size_t count, bool bgr)
{
    const int iR = bgr ? 2 : 0;
    const int iB = 2 - iR;
    int ruv;
    int guv;
    int buv;
    switch (f.chroma) {
    case Chroma::Yuyv:
    case Chroma::Uyvy: {
        const bool uyvy = f.chroma == Chroma::Uyvy;
        const int y0 = uyvy ? 1 : 0;
        const int y1 = uyvy ? 3 : 2;
        const int ui = uyvy ? 0 : 1;
        const int vi = uyvy ? 2 : 3;
        for (size_t i = 0; i + 1 < count + 1; i += 2) {
            const uint8_t* s = src + 2 * i;
            chromaTerms(s[ui], s[vi], ruv, guv, buv);
            yuvPixel(s[y0], ruv, guv, buv, dst + 3 * i, iR, iB);
            if (i + 1 < count) {
                yuvPixel(s[y1], ruv, guv, buv, dst + 3 * i + 3, iR, iB);
            }
        }
        return;
    }
    case Chroma::Uyyvyy:
        for (size_t i = 0; i < count; i += 4) {
            const uint8_t* s = src + 3 * (i / 2);
            chromaTerms(s[0], s[3], ruv, guv, buv);
            const int ys[4] = {s[1], s[2], s[4], s[5]};
            for (size_t k = 0; k < 4 && i + k < count; ++k) {
                yuvPixel(ys[k], ruv, guv, buv, dst + 3 * (i + k), iR, iB);
            }
        }
        return;
    case Chroma::Uyv:
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* s = src + 3 * i;
            chromaTerms(s[0], s[2], ruv, guv, buv);
            yuvPixel(s[1], ruv, guv, buv, dst + 3 * i, iR, iB);
        }
        return;
    case Chroma::None: return;
    }
}

void yuvToGrey(const Format& f, const uint8_t* src, uint8_t* dst, size_t count)
{
    switch (f.chroma) {
    case Chroma::Yuyv:
    case Chroma::Uyvy: {
        const size_t first = f.chroma == Chroma::Uyvy ? 1 : 0;
        for (size_t i = 0; i < count; ++i) {
            dst[i] = src[2 * i + first];
        }
        return;
    }
    case Chroma::Uyyvyy: {
        static const int pos[4] = {1, 2, 4, 5};
        for (size_t i = 0; i < count; ++i) {
            dst[i] = src[6 * (i / 4) + pos[i % 4]];
        }
        return;
    }
    case Chroma::Uyv:
        for (size_t i = 0; i < count; ++i) {
            dst[i] = src[3 * i + 1];
        }
        return;
    case Chroma::None: return;
    }
}

void greyToRgb(const uint8_t* src, uint8_t* dst, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
    }
}

} // namespace ColourKernels
