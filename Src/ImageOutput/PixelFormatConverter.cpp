#include "ImageOutput/PixelFormatConverter.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <spdlog/spdlog.h>

#include "ImageOutput/ColourKernels.h"
#include "ImageOutput/PixelKernels.h"
#include "Tools/CommonFunc.h"

namespace {

std::mutex g_instanceMutex;
PixelFormatConverter* g_instance = nullptr;

uint32_t pixelCountOf(const ZV_PIXEL_CONVERT_PARAM* param)
{
    return static_cast<uint32_t>(param->nWidth) * param->nHeight;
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

uint32_t PixelFormatConverter::convert(const Source& src, uint32_t dstPixelType, unsigned char* dst,
                                       uint32_t dstSize) const
{
    ZV_PIXEL_CONVERT_PARAM cvt{};
    cvt.nWidth = src.width;
    cvt.nHeight = src.height;
    cvt.enSrcPixelType = src.pixelType;
    cvt.pSrcData = src.data;
    cvt.nSrcDataLen = src.length;
    cvt.nSrcBitDepth = src.bitDepth;
    cvt.enDstPixelType = dstPixelType;
    cvt.nDstDataSize = dstSize;
    cvt.pDstData = dst;
    return work(&cvt);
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
    const ColourKernels::Format format = ColourKernels::describe(param->enSrcPixelType);
    // Known formats are measured by their real size, so that a packed frame of exactly its payload converts;
    // others by their bits per pixel, and fail later as unsupported.
    const uint64_t srcNeeded =
        format.kind == ColourKernels::Kind::Unknown
            ? pixelCount * static_cast<uint64_t>(CommonFunc::getPixelSize(param->enSrcPixelType))
            : ColourKernels::frameBytes(format, pixelCount, param->nWidth);
    const uint64_t dstNeeded = pixelCount * static_cast<uint64_t>(CommonFunc::getPixelSize(param->enDstPixelType));
    if (srcNeeded == 0 || param->nSrcDataLen < srcNeeded || param->nDstDataSize < dstNeeded) {
        return ZV_E_PARAMETER;
    }
    switch (param->enDstPixelType) {
    case ZV_PIXEL_MONO8: return convertToMono8(param);
    case ZV_PIXEL_MONO16: return convertToMono16(param);
    case ZV_PIXEL_RGB8: return convertToRgb(param, false);
    case ZV_PIXEL_BGR8: return convertToRgb(param, true);
    default: return ZV_E_UNKNOWN;
    }
}

namespace {

// Per thread: the converter is shared by every handle and may run on several threads at once.
uint8_t* scratch(size_t bytes)
{
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < bytes) {
        buffer.resize(bytes);
    }
    return buffer.data();
}

// The significant bits of a deep source: the caller's nSrcBitDepth when it is a real depth below the format's
// (a 12-bit sensor streaming Mono16), else the format's own.
unsigned sampleBits(const ColourKernels::Format& f, const ZV_PIXEL_CONVERT_PARAM* param)
{
    const unsigned given = param->nSrcBitDepth;
    if (f.packing == ColourKernels::Packing::Words && given >= 9 && given < f.bits) {
        return given;
    }
    return f.bits;
}

// The 8-bit mosaic of a Bayer frame: the source itself at 8 bits, else reduced into scratch.
const uint8_t* mosaicOf(const ColourKernels::Format& f, const ZV_PIXEL_CONVERT_PARAM* param, size_t count,
                        uint8_t* plane)
{
    if (f.packing == ColourKernels::Packing::Bytes) {
        return param->pSrcData;
    }
    ColourKernels::samplesToBytes(f, param->pSrcData, plane, count, sampleBits(f, param));
    return plane;
}

} // namespace

uint32_t PixelFormatConverter::convertToMono8(ZV_PIXEL_CONVERT_PARAM* param) const
{
    using namespace ColourKernels;
    const uint32_t count = pixelCountOf(param);
    param->nDstDataLen = count;
    const uint32_t src = param->enSrcPixelType;
    const Format f = describe(src);
    switch (f.kind) {
    case Kind::Mono: samplesToBytes(f, param->pSrcData, param->pDstData, count, sampleBits(f, param)); break;
    case Kind::Bayer: {
        // Luma of the demosaiced picture: the grey a colour camera's picture has, without the mosaic's pattern.
        uint8_t* rgb = scratch(4 * static_cast<size_t>(count));
        const uint8_t* mosaic = mosaicOf(f, param, count, rgb + 3 * static_cast<size_t>(count));
        demosaicBilinear(mosaic, param->nWidth, param->nHeight, f.order, false, rgb);
        rgb24ToGrey(rgb, param->pDstData, count, false);
        break;
    }
    case Kind::Rgb: rgbToGrey(f, param->pSrcData, param->pDstData, count); break;
    case Kind::Yuv: yuvToGrey(f, param->pSrcData, param->pDstData, count); break;
    case Kind::Unknown:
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
    const ColourKernels::Format f = ColourKernels::describe(src);
    if (f.kind != ColourKernels::Kind::Mono) {
        logUnsupported("convertToMono16", src);
        return ZV_E_SUPPORT;
    }
    ColourKernels::samplesToWords(f, param->pSrcData, param->pDstData, count);
    return ZV_OK;
}

uint32_t PixelFormatConverter::convertToRgb(ZV_PIXEL_CONVERT_PARAM* param, bool bgr) const
{
    using namespace ColourKernels;
    const uint32_t count = pixelCountOf(param);
    param->nDstDataLen = 3 * count;
    const uint32_t src = param->enSrcPixelType;
    const Format f = describe(src);
    switch (f.kind) {
    case Kind::Mono: {
        uint8_t* grey = scratch(count);
        samplesToBytes(f, param->pSrcData, grey, count, sampleBits(f, param));
        greyToRgb(grey, param->pDstData, count);
        break;
    }
    case Kind::Bayer: {
        const uint8_t* mosaic = mosaicOf(f, param, count, f.packing == Packing::Bytes ? nullptr : scratch(count));
        demosaicBilinear(mosaic, param->nWidth, param->nHeight, f.order, bgr, param->pDstData);
        break;
    }
    case Kind::Rgb: rgbToRgb(f, param->pSrcData, param->pDstData, count, bgr); break;
    case Kind::Yuv: yuvToRgb(f, param->pSrcData, param->pDstData, count, bgr); break;
    case Kind::Unknown:
        logUnsupported(bgr ? "convertToBgr8" : "convertToRgb8", src);
        return ZV_E_SUPPORT;
    }
    return ZV_OK;
}
