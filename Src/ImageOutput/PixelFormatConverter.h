// PixelFormatConverter: turns a frame (mono 8 to 16 bits, packed mono, Bayer, RGB family, YUV) into Mono8, Mono16
// (mono sources), RGB8 or BGR8 in a buffer the caller supplies. Stateless apart from per-thread scratch for deep
// Bayer frames; one process-wide instance, safe to use from many threads.
#pragma once

#include <cstdint>

#include "zvcam/ZvCamApi.h"

class PixelFormatConverter {
public:
    // The process-wide converter; created on first use and never destroyed.
    static PixelFormatConverter* getInstance();

    // Checks the request and converts; ZV_OK, ZV_E_PARAMETER, ZV_E_SUPPORT or ZV_E_UNKNOWN.
    // Sets param->nDstDataLen on success (and on an unsupported source format).
    uint32_t work(ZV_PIXEL_CONVERT_PARAM* param) const;

    // The source side of a conversion, as the library's own callers (saving, recording) have it.
    struct Source {
        uint16_t width;
        uint16_t height;
        uint32_t pixelType;
        const unsigned char* data;
        uint32_t length;
        uint16_t bitDepth = 0; // as ZV_PIXEL_CONVERT_PARAM.nSrcBitDepth
    };
    // work() on a record made from the source and the destination.
    uint32_t convert(const Source& src, uint32_t dstPixelType, unsigned char* dst, uint32_t dstSize) const;

    PixelFormatConverter(const PixelFormatConverter&) = delete;
    PixelFormatConverter& operator=(const PixelFormatConverter&) = delete;

private:
    PixelFormatConverter() = default;
    ~PixelFormatConverter() = default;

    uint32_t convertToMono8(ZV_PIXEL_CONVERT_PARAM* param) const;
    uint32_t convertToMono16(ZV_PIXEL_CONVERT_PARAM* param) const;
    uint32_t convertToRgb(ZV_PIXEL_CONVERT_PARAM* param, bool bgr) const;
};
