#include "ImageOutput/PixelKernels.h"

#include <bit>
#include <cstring>

#include <immintrin.h>

// Words are read and written with memcpy so that the compiler sees plain 16-bit accesses on this little-endian
// target and vectorises the loops.
static_assert(std::endian::native == std::endian::little, "the pixel kernels assume a little-endian host");

// Each loop body is compiled twice, for AVX2 and for the baseline, and the variant is chosen at run time. A plain
// flag is used rather than ifunc-based target clones, whose resolvers run before the sanitizer runtimes start.
#define ZV_BODY static inline __attribute__((always_inline))
#define ZV_DISPATCH(name, params, args)                                                                         \
    __attribute__((target("avx2"))) static void name##Avx2 params { name##Body args; }                        \
    static void name##Base params { name##Body args; }                                                         \
    void PixelKernels::name params { useAvx2() ? name##Avx2 args : name##Base args; }

namespace {

bool useAvx2()
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

ZV_BODY void wordsToBytesBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count, unsigned shift)
{
    for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        dst[i] = static_cast<uint8_t>(v >> shift);
    }
}

ZV_BODY void bytesToWordsBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = src[i];
        std::memcpy(dst + 2 * i, &v, 2);
    }
}

ZV_BODY void packedToBytesBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count)
{
    const size_t pairs = count / 2;
    for (size_t g = 0; g < pairs; ++g) {
        dst[2 * g] = src[3 * g];
        dst[2 * g + 1] = src[3 * g + 2];
    }
    if (count & 1) {
        dst[count - 1] = src[3 * pairs];
    }
}

ZV_BODY void packedToWordsBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count, unsigned shift,
                               unsigned mask)
{
    const size_t pairs = count / 2;
    for (size_t g = 0; g < pairs; ++g) {
        const unsigned b0 = src[3 * g];
        const unsigned b1 = src[3 * g + 1];
        const unsigned b2 = src[3 * g + 2];
        const uint16_t p0 = static_cast<uint16_t>((b0 << shift) + (b1 & mask));
        const uint16_t p1 = static_cast<uint16_t>((b2 << shift) + ((b1 >> 4) & mask));
        std::memcpy(dst + 4 * g, &p0, 2);
        std::memcpy(dst + 4 * g + 2, &p1, 2);
    }
    if (count & 1) {
        const unsigned b0 = src[3 * pairs];
        const unsigned b1 = src[3 * pairs + 1];
        const uint16_t p0 = static_cast<uint16_t>((b0 << shift) + (b1 & mask));
        std::memcpy(dst + 4 * pairs, &p0, 2);
    }
}

} // namespace

// GCC widens the 16-bit shifts of two of these loops to 32 bits and gathers the 3-byte groups with many
// permutes, at half the speed, so their AVX2 variants are written out; the loops above finish the last pixels.
__attribute__((target("avx2"))) static void wordsToBytesAvx2(const uint8_t* src, uint8_t* dst, size_t count,
                                                             unsigned shift)
{
    const __m128i bits = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m256i low = _mm256_set1_epi16(0xFF);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i + 32));
        a = _mm256_and_si256(_mm256_srl_epi16(a, bits), low);
        b = _mm256_and_si256(_mm256_srl_epi16(b, bits), low);
        // packus interleaves the 128-bit lanes of a and b; the permute puts them back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    }
    wordsToBytesBody(src + 2 * i, dst + i, count - i, shift);
}

__attribute__((target("avx2"))) static void packedToWordsAvx2(const uint8_t* src, uint8_t* dst, size_t count,
                                                              unsigned shift, unsigned mask)
{
    // Per 12-byte half: even pixels take the word [b0 b1], odd pixels the word [b1 b2] of their group.
    const __m256i gather = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,
                                            0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i down = _mm_cvtsi32_si128(static_cast<int>(8 - shift));
    const __m128i eight = _mm_cvtsi32_si128(8);
    const __m128i four = _mm_cvtsi32_si128(4);
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF << shift));
    const __m256i low = _mm256_set1_epi16(static_cast<short>(mask));
    const size_t pairs = count / 2;
    size_t g = 0;
    // 8 groups per round; the second 16-byte load reaches 4 bytes past them, so it stays within the groups.
    for (; g + 8 <= pairs && 3 * g + 28 <= 3 * pairs; g += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * g));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * g + 12));
        const __m256i words = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1),
                                                  gather);
        // p0 = (b0 << s) + (b1 & m); p1 = (b2 << s) + ((b1 >> 4) & m)
        const __m256i even = _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(words, up), high),
                                             _mm256_and_si256(_mm256_srl_epi16(words, eight), low));
        const __m256i odd = _mm256_or_si256(_mm256_and_si256(_mm256_srl_epi16(words, down), high),
                                            _mm256_and_si256(_mm256_srl_epi16(words, four), low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * g), _mm256_blend_epi16(even, odd, 0xAA));
    }
    packedToWordsBody(src + 3 * g, dst + 4 * g, count - 2 * g, shift, mask);
}

static void wordsToBytesBase(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift)
{
    wordsToBytesBody(src, dst, count, shift);
}

static void packedToWordsBase(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift, unsigned mask)
{
    packedToWordsBody(src, dst, count, shift, mask);
}

void PixelKernels::wordsToBytes(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift)
{
    useAvx2() ? wordsToBytesAvx2(src, dst, count, shift) : wordsToBytesBase(src, dst, count, shift);
}

void PixelKernels::packedToWords(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift, unsigned mask)
{
    useAvx2() ? packedToWordsAvx2(src, dst, count, shift, mask) : packedToWordsBase(src, dst, count, shift, mask);
}

ZV_DISPATCH(bytesToWords, (const uint8_t* src, uint8_t* dst, size_t count), (src, dst, count))
// Loads groups 0-3 and 4-7 from p into the two lanes and applies the byte gather to each.
__attribute__((target("avx2"), always_inline)) static inline __m256i topBytesOf8Groups(const uint8_t* p, __m256i gather)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), gather);
}

__attribute__((target("avx2"))) static void packedToBytesAvx2(const uint8_t* src, uint8_t* dst, size_t count)
{
    // Bytes 0 and 2 of each group are the pixels' top 8 bits; per 12-byte half they go to the low 8 bytes.
    const __m256i gather = _mm256_setr_epi8(0, 2, 3, 5, 6, 8, 9, 11, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 2, 3, 5, 6, 8, 9, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const size_t pairs = count / 2;
    size_t g = 0;
    // 16 groups per round; the last load reaches 4 bytes past them.
    for (; g + 16 <= pairs && 3 * g + 52 <= 3 * pairs; g += 16) {
        const __m256i first = topBytesOf8Groups(src + 3 * g, gather);       // pixels 0-7 | 8-15
        const __m256i second = topBytesOf8Groups(src + 3 * g + 24, gather); // pixels 16-23 | 24-31
        const __m256i mixed = _mm256_unpacklo_epi64(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * g), _mm256_permute4x64_epi64(mixed, 0xD8));
    }
    packedToBytesBody(src + 3 * g, dst + 2 * g, count - 2 * g);
}

static void packedToBytesBase(const uint8_t* src, uint8_t* dst, size_t count)
{
    packedToBytesBody(src, dst, count);
}

void PixelKernels::packedToBytes(const uint8_t* src, uint8_t* dst, size_t count)
{
    useAvx2() ? packedToBytesAvx2(src, dst, count) : packedToBytesBase(src, dst, count);
}

namespace {

ZV_BODY void wordsToBytesSaturatedBody(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count,
                                       unsigned shift)
{
    for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        const unsigned s = static_cast<unsigned>(v) >> shift;
        dst[i] = static_cast<uint8_t>(s > 255u ? 255u : s);
    }
}

} // namespace

ZV_DISPATCH(wordsToBytesSaturated, (const uint8_t* src, uint8_t* dst, size_t count, unsigned shift),
            (src, dst, count, shift))
