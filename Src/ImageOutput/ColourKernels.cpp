/*
 * Converts camera frames into 8-bit grey, 8-bit RGB/BGR or 16-bit samples. describe maps a
 * pixel-format code to a Format; frameBytes gives the byte size such a frame must have, and 0
 * marks combinations that can't be handled. samplesToBytes and samplesToWords unpack mono and
 * Bayer samples, and demosaicBilinear turns an 8-bit Bayer mosaic into three-byte pixels. The RGB
 * and YUV functions reorder, convert or take luma. Where haveAvx2 reports support, the AVX2
 * routines do the first part of a row and return where they stopped, and the scalar code continues
 * from there with the same arithmetic.
 */
#include "ImageOutput/ColourKernels.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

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

// Four channels means a fourth byte per pixel that every conversion skips.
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

// Adding 1 << 13 rounds to nearest; white 255,255,255 gives (255 * 16384 + 8192) >> 14 = 255.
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
    // Y below 16 gives 0 before scaling. Y 235 with U = V = 128: (219 * 1220542 + 524288) >> 20 =
    // 255.
    const int yy = std::max(0, y - 16) * kCy;
    out[iR] = clamp8((yy + ruv) >> kShift);
    out[1] = clamp8((yy + guv) >> kShift);
    out[iB] = clamp8((yy + buv) >> kShift);
}

// Computed once for each group of pixels that share chroma. The half added to each term turns the
// later >> 20 into rounding to nearest.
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
    // RG: red at (0,0), green at (1,0) and (0,1), blue at (1,1).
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

// Reflects one step beyond an edge: -1 becomes 1 and n becomes n - 2; a one-pixel dimension always
// gives 0. Neighbours are never more than one step away, so that suffices.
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
    // idx maps R, G, B to output channels, swapping 0 and 2 for BGR.
    const int c = pat[(y & 1) * 2 + (x & 1)];
    const int centre = at(x, y);
    // A green site takes the horizontal pair's colour from its left and right neighbours and the
    // vertical pair's colour from those above and below.
    if (c == 1) {
        const int hc = pat[(y & 1) * 2 + ((x + 1) & 1)];
        const int vc = pat[((y + 1) & 1) * 2 + (x & 1)];
        out[idx[1]] = static_cast<uint8_t>(centre);
        out[idx[hc]] = static_cast<uint8_t>((at(x - 1, y) + at(x + 1, y) + 1) >> 1);
        out[idx[vc]] = static_cast<uint8_t>((at(x, y - 1) + at(x, y + 1) + 1) >> 1);
    } else {
        out[idx[c]] = static_cast<uint8_t>(centre);
        out[idx[1]] = static_cast<uint8_t>((at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) >> 2);
        // 2 - c is the other non-green colour: red for blue and blue for red, taken from the four
        // diagonals.
        out[idx[2 - c]] =
            static_cast<uint8_t>((at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) >> 2);
    }
}

// The inner part of one row, in pairs of pixels: the first of each pair is green when OddIsGreen (it sits at an
// odd column), the other carries colour C, written at channel IC; the remaining colour goes to channel IO.
// Starts at the odd column x0.
template <bool OddIsGreen, int IC, int IO>
void demosaicRow(const uint8_t* __restrict u, const uint8_t* __restrict m, const uint8_t* __restrict d,
                 uint8_t* __restrict out, int w, int x0)
{
    // At a green site, colour C lies left and right in this row and the other colour lies above
    // and below.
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
    int x = x0;
    // Stops before column w - 1, which the caller fills with mirrored neighbours. w 8 from x 1
    // does pairs 1-2, 3-4 and 5-6; w 7 does two pairs and leaves x 5 for the single pixel below.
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

using RowFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, int);

// Picks a template instance so that the site choice per pixel is fixed at compile time; ic, 0 or
// 2, is the output channel of the row's non-green colour.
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
    // Two 12-bit samples share three bytes: the even one is byte 0 plus the low nibble of byte 1,
    // the odd one the high nibble of byte 1 plus byte 2.
    if (bits == 12) {
        const uint8_t* g = src + 3 * (i / 2);
        return (i & 1) ? (g[1] >> 4) | (g[2] << 4) : g[0] | ((g[1] & 0x0F) << 8);
    }
    // Four 10-bit samples share five bytes; sample k starts at bit 10k, in byte k with shift 2k.
    // Sample 1 is (g[1] >> 2) | (g[2] << 6), masked to 10 bits.
    const uint8_t* g = src + 5 * (i / 4);
    const unsigned shift = 2 * (i % 4);
    const unsigned lo = g[i % 4] >> shift;
    const unsigned hi = g[i % 4 + 1] << (8 - shift);
    return (lo | hi) & 0x3FF;
}


bool haveAvx2()
{
    // Evaluated once, on first use; a function-local static is initialised only once even with
    // concurrent callers.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

// Byte shuffles that interleave three 16-byte channel vectors into 48 bytes of pixels: masks[block][channel].
struct InterleaveMasks {
    // Aligned to 16 because the masks are loaded with aligned loads.
    alignas(16) int8_t m[3][3][16];
};

const InterleaveMasks& interleaveMasks()
{
    static const InterleaveMasks k = [] {
        InterleaveMasks r{};
        for (int block = 0; block < 3; ++block) {
            for (int byte = 0; byte < 16; ++byte) {
                const int index = 16 * block + byte;
                for (int ch = 0; ch < 3; ++ch) {
                    // Output byte index belongs to channel index % 3 of pixel index / 3; -1 makes
                    // the shuffle write zero. Output byte 4 is channel 1 of pixel 1.
                    r.m[block][ch][byte] = static_cast<int8_t>(index % 3 == ch ? index / 3 : -1);
                }
            }
        }
        return r;
    }();
    return k;
}

__attribute__((target("avx2"))) inline void store48(uint8_t* out, __m128i c0, __m128i c1, __m128i c2,
                                                    const InterleaveMasks& k)
{
    // Each output byte is nonzero in only one of the three shuffles, so OR-ing them interleaves;
    // 48 bytes are 16 pixels.
    for (int block = 0; block < 3; ++block) {
        const __m128i a = _mm_shuffle_epi8(c0, _mm_load_si128(reinterpret_cast<const __m128i*>(k.m[block][0])));
        const __m128i b = _mm_shuffle_epi8(c1, _mm_load_si128(reinterpret_cast<const __m128i*>(k.m[block][1])));
        const __m128i c = _mm_shuffle_epi8(c2, _mm_load_si128(reinterpret_cast<const __m128i*>(k.m[block][2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), _mm_or_si128(_mm_or_si128(a, b), c));
    }
}

// (a + b + c + d + 2) >> 2 per byte, exactly. Unpacking and packing stay within each 128-bit lane, so the
// bytes keep their places.
__attribute__((target("avx2"))) inline __m256i average4(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i two = _mm256_set1_epi16(2);
    __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z)),
                                  _mm256_add_epi16(_mm256_unpacklo_epi8(c, z), _mm256_unpacklo_epi8(d, z)));
    __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z)),
                                  _mm256_add_epi16(_mm256_unpackhi_epi8(c, z), _mm256_unpackhi_epi8(d, z)));
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, two), 2);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2);
    return _mm256_packus_epi16(lo, hi);
}

inline __m128i loadu(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline __m256i loadu32(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 32 pixels of an inner row at a time, from x = 1; returns the first x left for the caller. The same sums as
// demosaicRow, with the green and the colour site chosen per lane.
__attribute__((target("avx2"))) int demosaicRowAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d,
                                                   uint8_t* out, int w, bool oddIsGreen, int ic)
{
    const InterleaveMasks& k = interleaveMasks();
    // Lane j holds x = 1 + j (+ 32 n): odd for even j.
    const __m256i evenLanes = _mm256_set1_epi16(0x00FF);
    const __m256i green = oddIsGreen ? evenLanes : _mm256_xor_si256(evenLanes, _mm256_set1_epi8(-1));
    int x = 1;
    // x + 33 <= w keeps the loads at m + x + 1 within the row, up to column w - 1, and leaves that
    // column to the caller.
    for (; x + 33 <= w; x += 32) {
        const __m256i mc = loadu32(m + x);
        const __m256i ml = loadu32(m + x - 1);
        const __m256i mr = loadu32(m + x + 1);
        const __m256i uc = loadu32(u + x);
        const __m256i dc = loadu32(d + x);
        // avg_epu8 rounds as (a + b + 1) >> 1, exactly as the scalar pair averages.
        const __m256i hAvg = _mm256_avg_epu8(ml, mr);
        const __m256i vAvg = _mm256_avg_epu8(uc, dc);
        const __m256i cross = average4(ml, mr, uc, dc);
        const __m256i diag = average4(loadu32(u + x - 1), loadu32(u + x + 1), loadu32(d + x - 1), loadu32(d + x + 1));
        // c is this row's non-green colour, g the green, o the remaining colour; each takes the
        // centre or an average by site.
        const __m256i c = _mm256_blendv_epi8(mc, hAvg, green);
        const __m256i g = _mm256_blendv_epi8(cross, mc, green);
        const __m256i o = _mm256_blendv_epi8(diag, vAvg, green);
        const __m256i first = ic == 0 ? c : o;
        const __m256i last = ic == 0 ? o : c;
        store48(out + 3 * x, _mm256_castsi256_si128(first), _mm256_castsi256_si128(g), _mm256_castsi256_si128(last), k);
        store48(out + 3 * x + 48, _mm256_extracti128_si256(first, 1), _mm256_extracti128_si256(g, 1),
                _mm256_extracti128_si256(last, 1), k);
    }
    return x;
}

// Rounds and shifts 2 x 8 sums (pixels 0-3, 8-11 and 4-7, 12-15, as the 16-bit unpacking leaves them) and packs
// them to 16 bytes in pixel order.
__attribute__((target("avx2"))) inline __m128i finishYuv(__m256i lo, __m256i hi)
{
    const __m256i round = _mm256_set1_epi32(1 << 12);
    // The products carry 13 fraction bits; adding 1 << 12 rounds before the shift.
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 13);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 13);
    // The signed and then unsigned packs saturate to 0..255, as clamp8 does.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256());
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

// YUYV or UYVY, 16 pixels at a time in 16-bit lanes with 13-bit coefficients (the scalar loop's 20-bit ones
// rounded; results differ by at most 1); returns the pixels done.
__attribute__((target("avx2"))) size_t yuv422RowAvx2(const uint8_t* src, uint8_t* dst, size_t count, bool uyvy,
                                                   int iR)
{
    const InterleaveMasks& k = interleaveMasks();
    const auto pairOf = [](int lo, int hi) { return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (lo & 0xFFFF)); };
    // Two 16-bit coefficients per 32-bit lane, so madd on interleaved (Y, V) gives Y * Cy + V *
    // Cvr per pixel. The >> 7 takes the coefficients from 20 to 13 fraction bits, and each fits in
    // 16 bits.
    const __m256i cyCvr = _mm256_set1_epi32(pairOf(kCy >> 7, kCvr >> 7));
    const __m256i cyCub = _mm256_set1_epi32(pairOf(kCy >> 7, kCub >> 7));
    const __m256i cyCug = _mm256_set1_epi32(pairOf(kCy >> 7, kCug >> 7));
    // Paired with zero: v is interleaved with 0, so madd yields V * Cvg alone, which is added to
    // the Y and U products.
    const __m256i cvg = _mm256_set1_epi32(pairOf(kCvg >> 7, 0));
    // Per 32 source bytes (8 pairs), in each 128-bit half: the 8 Y, and U and V each twice.
    const __m128i ys = uyvy ? _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1)
                            : _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i us = uyvy ? _mm_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1)
                            : _mm_setr_epi8(1, 1, 5, 5, 9, 9, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i vs = uyvy ? _mm_setr_epi8(2, 2, 6, 6, 10, 10, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1)
                            : _mm_setr_epi8(3, 3, 7, 7, 11, 11, 15, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i c16 = _mm256_set1_epi16(16);
    const __m256i c128 = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    // 16 pixels are 32 source bytes; the scalar loop handles the remaining tail.
    for (; i + 16 <= count; i += 16) {
        const __m128i a = loadu(src + 2 * i);
        const __m128i b = loadu(src + 2 * i + 16);
        // Y - 16 is floored at 0, matching yuvPixel.
        const __m256i y = _mm256_max_epi16(
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_shuffle_epi8(a, ys), _mm_shuffle_epi8(b, ys))), c16),
            zero);
        const __m256i u = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_shuffle_epi8(a, us), _mm_shuffle_epi8(b, us))), c128);
        const __m256i v = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_shuffle_epi8(a, vs), _mm_shuffle_epi8(b, vs))), c128);
        // Unpacking within 128-bit lanes leaves pixels 0-3, 8-11 and 4-7, 12-15, the order
        // finishYuv expects.
        const __m256i yvLo = _mm256_unpacklo_epi16(y, v), yvHi = _mm256_unpackhi_epi16(y, v);
        const __m256i yuLo = _mm256_unpacklo_epi16(y, u), yuHi = _mm256_unpackhi_epi16(y, u);
        const __m256i v0Lo = _mm256_unpacklo_epi16(v, zero), v0Hi = _mm256_unpackhi_epi16(v, zero);
        const __m128i r = finishYuv(_mm256_madd_epi16(yvLo, cyCvr), _mm256_madd_epi16(yvHi, cyCvr));
        const __m128i bl = finishYuv(_mm256_madd_epi16(yuLo, cyCub), _mm256_madd_epi16(yuHi, cyCub));
        const __m128i g = finishYuv(_mm256_add_epi32(_mm256_madd_epi16(yuLo, cyCug), _mm256_madd_epi16(v0Lo, cvg)),
                                 _mm256_add_epi32(_mm256_madd_epi16(yuHi, cyCug), _mm256_madd_epi16(v0Hi, cvg)));
        if (iR == 0) {
            store48(dst + 3 * i, r, g, bl, k);
        } else {
            store48(dst + 3 * i, bl, g, r, k);
        }
    }
    return i;
}
} // namespace

// Any other code gives Format{}.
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

// count is the number of pixels. GigePacked stores 2 samples in 3 bytes, so 5 pixels need (15 + 1)
// / 2 = 8; 1000 LsbPacked 10-bit pixels need 1250. YUYV and UYVY need an even width and UYYVYY a
// width divisible by 4, or 0 is returned.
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

// Keeps the top 8 bits. 12-bit words with bits 12 shift by 4, and any other bits goes to the
// saturating kernel. LsbPacked ignores bits and always shifts by the format's depth less 8.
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

// dst receives 2 bytes per sample in host order; GigePacked passes 2 and 0x03 for 10-bit, 4 and
// 0x0F for 12-bit.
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

// m is width * height 8-bit samples; dst receives 3 bytes per pixel, rows packed without padding.
void demosaicBilinear(const uint8_t* m, uint32_t width, uint32_t height, Order order, bool bgr, uint8_t* dst)
{
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int* pat = patternOf(order);
    const int idx[3] = {bgr ? 2 : 0, 1, bgr ? 0 : 2};
    const size_t rowBytes = 3 * static_cast<size_t>(w);
    for (int y = 0; y < h; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * rowBytes;
        // The top and bottom rows, and images narrower than 3, go pixel by pixel with mirrored
        // neighbours.
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x) {
                demosaicPixel(m, w, h, x, y, pat, idx, out + 3 * x);
            }
            continue;
        }
        demosaicPixel(m, w, h, 0, y, pat, idx, out);
        // Whether this row's odd columns are green, read from the pattern for the row's parity.
        const bool oddIsGreen = pat[(y & 1) * 2 + 1] == 1;
        const int nonGreen = oddIsGreen ? pat[(y & 1) * 2] : pat[(y & 1) * 2 + 1];
        const uint8_t* mid = m + static_cast<size_t>(y) * w;
        // The AVX2 pass covers whole 32-pixel blocks from x 1 and returns the next x; the scalar
        // row continues there, and the last column again uses mirroring.
        const int x0 = haveAvx2() ? demosaicRowAvx2(mid - w, mid, mid + w, out, w, oddIsGreen, idx[nonGreen]) : 1;
        rowFunction(oddIsGreen, idx[nonGreen])(mid - w, mid, mid + w, out, w, x0);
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
    // a is 0 when the orders match and 2 when red and blue swap; this path also drops the fourth
    // byte of four-channel input.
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
        // The AVX2 pass always returns a multiple of 16, so the scalar loop still starts on a
        // chroma pair.
        const size_t done = haveAvx2() ? yuv422RowAvx2(src, dst, count, uyvy, iR) : 0;
        for (size_t i = done; i < count; i += 2) {
            const uint8_t* s = src + 2 * i;
            chromaTerms(s[ui], s[vi], ruv, guv, buv);
            yuvPixel(s[y0], ruv, guv, buv, dst + 3 * i, iR, iB);
            // An odd count leaves the last pair with only its first pixel.
            if (i + 1 < count) {
                yuvPixel(s[y1], ruv, guv, buv, dst + 3 * i + 3, iR, iB);
            }
        }
        return;
    }
    case Chroma::Uyyvyy:
        // Six bytes U Y Y V Y Y carry four pixels that share one U and one V.
        for (size_t i = 0; i < count; i += 4) {
            const uint8_t* s = src + 3 * (i / 2);
            chromaTerms(s[0], s[3], ruv, guv, buv);
            const int ys[4] = {s[1], s[2], s[4], s[5]};
            for (size_t k = 0; k < 4 && i + k < count; ++k) {
                yuvPixel(ys[k], ruv, guv, buv, dst + 3 * (i + k), iR, iB);
            }
        }
        return;
    // 4:4:4: every pixel has its own U, Y, V.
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
            // Pixel 5 is byte 6 * 1 + pos[1] = 8.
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
