// ColourKernels: what a pixel format code holds (mono, Bayer, RGB family, YUV; depth and packing) and the loops
// that turn such frames into 8-bit grey, 16-bit grey or 8-bit RGB/BGR. Demosaicing is bilinear; YUV is decoded
// as BT.601 video range (Y 16..235, U/V 16..240), the decoding OpenCV's cvtColor uses for its YUV422 codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ColourKernels {

enum class Kind { Unknown, Mono, Bayer, Rgb, Yuv };
// How the samples of mono and Bayer formats are stored.
enum class Packing { Bytes, Words, GigePacked, LsbPacked };
enum class Order { RG, GR, GB, BG };
enum class Chroma { None, Yuyv, Uyvy, Uyyvyy, Uyv };

struct Format {
    Kind kind = Kind::Unknown;
    unsigned bits = 0;          // significant bits of a sample (8 for the RGB and YUV families)
    Packing packing = Packing::Bytes;
    Order order = Order::RG;    // Bayer only: the colours of the top-left 2 x 2 block, read row by row
    unsigned channels = 0;      // RGB family: 3 or 4
    bool bgr = false;           // RGB family: blue first
    Chroma chroma = Chroma::None;
};

Format describe(uint32_t pfnc);

// Bytes a frame of count samples occupies (packed formats by their real packing); 0 for an unknown format.
uint64_t frameBytes(const Format& f, uint64_t pixelCount, uint32_t width);

// Mono or Bayer samples to one byte each: the top 8 of `bits` significant bits (saturated when a sample is above
// that range, as happens when bits is less than the format's own depth).
void samplesToBytes(const Format& f, const uint8_t* src, uint8_t* dst, size_t count, unsigned bits);
// Mono samples to little-endian 16-bit words in native range.
void samplesToWords(const Format& f, const uint8_t* src, uint8_t* dst, size_t count);

// Bilinear demosaic of an 8-bit mosaic to interleaved RGB (bgr: BGR). Borders are mirrored.
void demosaicBilinear(const uint8_t* mosaic, uint32_t width, uint32_t height, Order order, bool bgr, uint8_t* dst);

// RGB family to RGB/BGR (3 bytes a pixel) or to grey (luma 0.299 R + 0.587 G + 0.114 B).
void rgbToRgb(const Format& f, const uint8_t* src, uint8_t* dst, size_t count, bool bgr);
void rgbToGrey(const Format& f, const uint8_t* src, uint8_t* dst, size_t count);
void rgb24ToGrey(const uint8_t* rgb, uint8_t* dst, size_t count, bool bgr);

// YUV family to RGB/BGR, or its Y samples (luma) to grey.
void yuvToRgb(const Format& f, const uint8_t* src, uint8_t* dst, size_t count, bool bgr);
void yuvToGrey(const Format& f, const uint8_t* src, uint8_t* dst, size_t count);

// Grey bytes to three equal channels.
void greyToRgb(const uint8_t* src, uint8_t* dst, size_t count);

} // namespace ColourKernels
