#include "ImageOutput/PixelFormatConverter.h"

#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "ImageOutput/PixelKernels.h"
#include "Tools/CommonFunc.h"

namespace {

std::mutex g_instanceMutex;
PixelFormatConverter* g_instance = nullptr;

uint32_t pixelCountOf(const ZV_PIXEL_CONVERT_PARAM* param)
{
    return static_cast<uint32_t>(param->nWidth) * param->nHeight;
}

// Significant bits of the unpacked 16-bit formats; 0 for every other code.
unsigned wordBits(uint32_t format)
{
    switch (format) {
    case ZV_PIXEL_MONO10: return 10;
    case ZV_PIXEL_MONO12: return 12;
    case ZV_PIXEL_MONO14: return 14;
    case ZV_PIXEL_MONO16: return 16;
    default: return 0;
    }
}

void logUnsupported(const char* func, uint32_t format)
{
    spdlog::error("func:{}, unsupported pstCvtParam->enSrcPixelType=0x{:x}", func, format);
}

} // namespace

PixelFormatConverter* PixelFormatConverter::getInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        g_instance = new PixelFormatConverter();
    }
    return g_instance;
}

uint32_t PixelFormatConverter::work(ZV_PIXEL_CONVERT_PARAM* param) const
{
    if (param == nullptr || param->nHeight == 0 || param->nWidth == 0 || param->enSrcPixelType == 0 ||
        param->nSrcDataLen == 0 || param->pSrcData == nullptr || param->enDstPixelType == 0 ||
        param->nDstDataSize == 0 || param->pDstData == nullptr) {
        return ZV_E_PARAMETER;
    }
    // 64-bit products: width x height x 4 does not fit 32 bits for the largest frames, and a wrapped size would
    // let a short buffer pass.
    const uint64_t pixelCount = pixelCountOf(param);
    const uint64_t srcNeeded = pixelCount * static_cast<uint64_t>(CommonFunc::getPixelSize(param->enSrcPixelType));
    const uint64_t dstNeeded = pixelCount * static_cast<uint64_t>(CommonFunc::getPixelSize(param->enDstPixelType));
    if (param->nSrcDataLen < srcNeeded || param->nDstDataSize < dstNeeded) {
        return ZV_E_PARAMETER;
    }
    if (param->enDstPixelType == ZV_PIXEL_MONO8) {
        return convertToMono8(param);
    }
    if (param->enDstPixelType == ZV_PIXEL_MONO16) {
        return convertToMono16(param);
    }
    return ZV_E_UNKNOWN;
}

uint32_t PixelFormatConverter::convertToMono8(ZV_PIXEL_CONVERT_PARAM* param) const
{
    const uint32_t count = pixelCountOf(param);
    param->nDstDataLen = count;
    const uint32_t src = param->enSrcPixelType;
    if (src == ZV_PIXEL_MONO8) {
        std::memcpy(param->pDstData, param->pSrcData, count);
    } else if (const unsigned bits = wordBits(src); bits != 0) {
        PixelKernels::wordsToBytes(param->pSrcData, param->pDstData, count, bits - 8);
    } else if (src == ZV_PIXEL_MONO10_PACKED || src == ZV_PIXEL_MONO12_PACKED) {
        PixelKernels::packedToBytes(param->pSrcData, param->pDstData, count);
    } else {
        logUnsupported("convertToMono8", src);
        return ZV_E_SUPPORT;
    }
    return ZV_OK;
}

uint32_t PixelFormatConverter::convertToMono16(ZV_PIXEL_CONVERT_PARAM* param) const
{
    const uint32_t count = pixelCountOf(param);
    param->nDstDataLen = 2 * count;
    const uint32_t src = param->enSrcPixelType;
    if (wordBits(src) != 0) {
        std::memcpy(param->pDstData, param->pSrcData, 2 * static_cast<size_t>(count));
    } else if (src == ZV_PIXEL_MONO8) {
        PixelKernels::bytesToWords(param->pSrcData, param->pDstData, count);
    } else if (src == ZV_PIXEL_MONO10_PACKED) {
        PixelKernels::packedToWords(param->pSrcData, param->pDstData, count, 2, 0x03);
    } else if (src == ZV_PIXEL_MONO12_PACKED) {
        PixelKernels::packedToWords(param->pSrcData, param->pDstData, count, 4, 0x0F);
    } else {
        logUnsupported("convertToMono16", src);
        return ZV_E_SUPPORT;
    }
    return ZV_OK;
}
