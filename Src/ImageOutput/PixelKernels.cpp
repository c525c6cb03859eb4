#include "ImageOutput/PixelKernels.h"

#include <bit>
#include <cstring>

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

ZV_DISPATCH(wordsToBytes, (const uint8_t* src, uint8_t* dst, size_t count, unsigned shift), (src, dst, count, shift))
ZV_DISPATCH(bytesToWords, (const uint8_t* src, uint8_t* dst, size_t count), (src, dst, count))
ZV_DISPATCH(packedToBytes, (const uint8_t* src, uint8_t* dst, size_t count), (src, dst, count))
ZV_DISPATCH(packedToWords, (const uint8_t* src, uint8_t* dst, size_t count, unsigned shift, unsigned mask),
            (src, dst, count, shift, mask))
