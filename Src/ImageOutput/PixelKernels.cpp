#include "ImageOutput/PixelKernels.h"

#include <bit>
#include <cstring>

// Words are read and written with memcpy so that the compiler sees plain 16-bit accesses on this little-endian
// target and vectorises the loops.
static_assert(std::endian::native == std::endian::little, "the pixel kernels assume a little-endian host");

// The AVX2 clones are picked by an ifunc resolver at load time. ThreadSanitizer instruments that resolver, which then
// runs before the sanitizer's runtime exists and crashes the process, so the TSan build keeps the plain kernels.
#if defined(__SANITIZE_THREAD__)
#define ZV_KERNEL
#else
#define ZV_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

namespace PixelKernels {

ZV_KERNEL void wordsToBytes(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count, unsigned shift)
{
    for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        dst[i] = static_cast<uint8_t>(v >> shift);
    }
}

ZV_KERNEL void bytesToWords(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = src[i];
        std::memcpy(dst + 2 * i, &v, 2);
    }
}

ZV_KERNEL void packedToBytes(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count)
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

ZV_KERNEL void packedToWords(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count, unsigned shift,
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

} // namespace PixelKernels
