// PixelFormatConverter: turns a monochrome frame (Mono8/10/12/14/16, Mono10Packed, Mono12Packed) into Mono8 or
// Mono16 in a buffer the caller supplies. Stateless; one process-wide instance, safe to use from many threads.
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

    PixelFormatConverter(const PixelFormatConverter&) = delete;
    PixelFormatConverter& operator=(const PixelFormatConverter&) = delete;

private:
    PixelFormatConverter() = default;
    ~PixelFormatConverter() = default;

    uint32_t convertToMono8(ZV_PIXEL_CONVERT_PARAM* param) const;
    uint32_t convertToMono16(ZV_PIXEL_CONVERT_PARAM* param) const;
};
