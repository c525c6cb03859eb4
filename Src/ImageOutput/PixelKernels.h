// PixelKernels: the inner loops of the pixel format conversion. Plain loops over restrict pointers so that the
// compiler vectorises them; each is built for AVX2 and a baseline and picked at load time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PixelKernels {

// Little-endian 16-bit words to bytes: dst[i] = (word >> shift) & 0xFF.
void wordsToBytes(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift);

// As wordsToBytes, but a word above the range of (shift + 8) bits gives 255 rather than wrapping: for frames whose
// real depth is less than their format's.
void wordsToBytesSaturated(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift);

// Bytes to little-endian 16-bit words of the same value.
void bytesToWords(const uint8_t* src, uint8_t* dst, size_t count);

// Packed pairs (two pixels in three bytes) to bytes: the top 8 bits of each pixel are bytes 0 and 2 of a group.
void packedToBytes(const uint8_t* src, uint8_t* dst, size_t count);

// Packed pairs to little-endian 16-bit words in native range: p0 = (b0 << shift) + (b1 & mask),
// p1 = (b2 << shift) + ((b1 >> 4) & mask).
void packedToWords(const uint8_t* src, uint8_t* dst, size_t count, unsigned shift, unsigned mask);

} // namespace PixelKernels
