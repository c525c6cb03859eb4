/*
 * Turns a save request into a file. save validates the request and sends RAW to saveRawFormat,
 * which writes the frame's bytes as they are after an optional header. The other types go to
 * saveNormalFormat, which takes one of three paths: deep mono to 16-bit PNG or TIFF through
 * saveDeep, Bayer, RGB and YUV frames to 24-bit through convertToColour, and everything else to
 * Mono8 through convertToMono8. m_image and m_scratch persist between calls. PNG reads top-down
 * rows from m_scratch, or from m_image's unflipped buffer for an unpadded mono width, while the
 * other encoders read m_image's bottom-up rows.
 */
#include "ImageOutput/ImageSave.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include <lodepng.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "ImageOutput/BmpWriter.h"
#include "ImageOutput/ColourKernels.h"
#include "ImageOutput/FileOutput.h"
#include "ImageOutput/JpegEncoder.h"
#include "ImageOutput/PixelFormatConverter.h"
#include "ImageOutput/RawHeader.h"
#include "ImageOutput/TiffWriter.h"
#include "Tools/CommonFunc.h"

namespace {

// The size of the fixed path array; save requires a terminator somewhere within it.
constexpr size_t kPathCapacity = sizeof(ZV_SAVE_IMG_TO_FILE_PARAM::pImagePath);

// The frame to save, as the converter takes it.
PixelFormatConverter::Source sourceOf(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    return {param.nWidth, param.nHeight, param.nPixelFormat, param.pData, param.nDataLen, param.nSrcBitDepth};
}

bool widthIsPadded(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    // A width that is not a multiple of 4 gives GreyImage rows with padding, so converter output
    // cannot go straight into the image buffer; width 1282 leaves 1282 % 4 = 2.
    return param.nWidth % 4 != 0;
}

bool requestIsIncomplete(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    // Any zero field or an empty path rejects the request before its size is checked.
    if (param.nPixelFormat == 0 || param.pData == nullptr || param.pImagePath[0] == '\0' || param.nDataLen == 0 ||
        param.nHeight == 0 || param.nWidth == 0) {
        return true;
    }
    // Known formats by their real size (a packed frame holds exactly its payload), others by bits per pixel.
    const uint64_t pixels = static_cast<uint64_t>(param.nWidth) * param.nHeight;
    const ColourKernels::Format format = ColourKernels::describe(param.nPixelFormat);
    const uint64_t needed = format.kind == ColourKernels::Kind::Unknown
                                ? pixels * static_cast<uint64_t>(CommonFunc::getPixelSize(param.nPixelFormat))
                                : ColourKernels::frameBytes(format, pixels, param.nWidth);
    // A needed size of 0 means the size could not be determined, and that is rejected just like a
    // short buffer.
    return needed == 0 || param.nDataLen < needed;
}

// zlib's fastest level in place of lodepng's own deflate: a 5 MP frame saves in well under half the time for a
// file a few percent larger. lodepng frees the result with free().
unsigned zlibCompress(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize,
                      const LodePNGCompressSettings*)
{
    // compressBound gives the worst-case output size, so one compress2 call always has room;
    // compress2 then overwrites size with the real length.
    uLongf size = compressBound(static_cast<uLong>(inSize));
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    if (buffer == nullptr) {
        return 83; // lodepng's "memory allocation failed"
    }
    // Z_BEST_SPEED is zlib's fastest level.
    if (compress2(buffer, &size, in, static_cast<uLong>(inSize), Z_BEST_SPEED) != Z_OK) {
        std::free(buffer);
        return 111; // lodepng's "error in zlib compression" family
    }
    *out = buffer;
    *outSize = size;
    return 0;
}

// lodepng with our deflate, raw and file colour modes the same.
uint32_t encodePng(const uint8_t* pixels, const ZV_SAVE_IMG_TO_FILE_PARAM& param, LodePNGColorType type,
                   unsigned bitDepth)
{
    LodePNGState state;
    lodepng_state_init(&state);
    // With auto_convert off, lodepng encodes exactly the colour type and depth given instead of
    // picking a smaller one, and raw and file modes are set to match.
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = type;
    state.info_raw.bitdepth = bitDepth;
    state.info_png.color.colortype = type;
    state.info_png.color.bitdepth = bitDepth;
    state.encoder.zlibsettings.custom_zlib = zlibCompress;
    // 16-bit samples: the Sub filter, a subtraction a byte where Paeth's predictor costs several branches; it
    // nearly halves the save time of a 1920 x 1200 Mono12 frame.
    state.encoder.filter_strategy = bitDepth == 16 ? LFS_ONE : LFS_FOUR;
    unsigned char* png = nullptr;
    size_t size = 0;
    uint32_t status = ZV_OK;
    // On success png points at a buffer that lodepng allocated and that this function must free.
    const unsigned error = lodepng_encode(&png, &size, pixels, param.nWidth, param.nHeight, &state);
    if (error != 0) {
        spdlog::error("func:{}, lodepng::encode failed, error={}", "savePng", lodepng_error_text(error));
        status = ZV_E_UNKNOWN;
    } else if (!writeWholeFile(param.pImagePath, {std::span<const uint8_t>(png, size)})) {
        spdlog::error("func:{}, lodepng::save_file failed, error={}", "savePng", std::strerror(errno));
        status = ZV_E_UNKNOWN;
    }
    // Freed on every path; on an encode error png may still be null, which free accepts.
    std::free(png);
    lodepng_state_cleanup(&state);
    return status;
}


} // namespace

uint32_t ImageSave::save(const ZV_SAVE_IMG_TO_FILE_PARAM* param)
{
    if (param == nullptr) {
        return ZV_E_PARAMETER;
    }
    const int type = static_cast<int>(param->enImageType);
    // The undefined type and the value just past ZV_IMAGE_RAW are refused here; any other unknown
    // value reaches saveNormalFormat's default case.
    if (type == ZV_IMAGE_UNDEFINED || type == ZV_IMAGE_RAW + 1) {
        return ZV_E_PARAMETER;
    }
    if (requestIsIncomplete(*param)) {
        return ZV_E_PARAMETER;
    }
    // requestIsIncomplete only read the first character, so this makes sure the path ends inside
    // its array before any file call uses it.
    if (std::memchr(param->pImagePath, '\0', kPathCapacity) == nullptr) {
        spdlog::error("func:{}, i={}, count={}, 0 == i || i >= count", "save", kPathCapacity, kPathCapacity);
        return ZV_E_PARAMETER;
    }
    return type == ZV_IMAGE_RAW ? saveRawFormat(*param) : saveNormalFormat(*param);
}

uint32_t ImageSave::saveNormalFormat(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    const int type = static_cast<int>(param.enImageType);
    switch (type) {
    case ZV_IMAGE_JPEG:
        // A quality outside 50..100 falls back to 100, so a request for 30 encodes at 100.
        m_jpegQuality = (param.nQuality >= 50 && param.nQuality <= 100) ? static_cast<int>(param.nQuality) : 100;
        break;
    case ZV_IMAGE_BMP:
    case ZV_IMAGE_PNG:
    case ZV_IMAGE_TIFF:
        break;
    default:
        spdlog::error("func:{}, Unknown pstSaveFileParam->enImageType={}", "saveNormalFormat", type);
        return ZV_E_UNKNOWN;
    }
    const ColourKernels::Format format = ColourKernels::describe(param.nPixelFormat);
    // Deep output needs all four conditions, so a Mono12 frame asked as 16-bit BMP or JPEG still
    // takes the 8-bit grey path.
    if (param.nOutputBitDepth == 16 && format.kind == ColourKernels::Kind::Mono && format.bits > 8 &&
        (type == ZV_IMAGE_PNG || type == ZV_IMAGE_TIFF)) {
        return saveDeep(param);
    }
    // Mono and unknown formats take the Mono8 path and are left to the converter.
    const bool colour = format.kind == ColourKernels::Kind::Bayer || format.kind == ColourKernels::Kind::Rgb ||
                        format.kind == ColourKernels::Kind::Yuv;
    if (colour ? !convertToColour(param, m_image) : !convertToMono8(param, m_image)) {
        return ZV_E_UNKNOWN;
    }
    bool written = false;
    switch (type) {
    // PNG returns its encoder status directly; the other writers return only success or failure.
    case ZV_IMAGE_PNG: return colour ? savePngColour(param) : savePng(param, m_image);
    case ZV_IMAGE_BMP: written = writeBmp(m_image, param.pImagePath); break;
    case ZV_IMAGE_JPEG: written = saveJpeg(m_image, m_jpegQuality, param.pImagePath); break;
    // The first switch let only TIFF reach this default.
    default: written = writeTiff(m_image, param.pImagePath); break;
    }
    return written ? ZV_OK : ZV_E_UNKNOWN;
}

bool ImageSave::recreateImage(const ZV_SAVE_IMG_TO_FILE_PARAM& param, GreyImage& image)
{
    if (!image.create(param.nWidth, param.nHeight) || image.height() != param.nHeight) {
        spdlog::error("func:{}, Create CxImage failed, err:{}", "convertToMono8", "cannot allocate the image");
        return false;
    }
    // Only padded widths need the scratch buffer; otherwise the stride equals the width and the
    // converter writes straight into the image.
    if (widthIsPadded(param)) {
        // The old contents are not needed, so the buffer is replaced rather than resized.
        std::vector<uint8_t>().swap(m_scratch);
        spdlog::debug("func:{}, byteCountPerPixel={}", "convertToMono8", 1);
        try {
            m_scratch.resize(static_cast<size_t>(param.nWidth) * param.nHeight);
        } catch (const std::bad_alloc&) {
            // Without its scratch buffer the image must not be taken for a usable one by the next save.
            image = GreyImage();
            spdlog::error("func:{}, Create CxImage failed, err:{}", "convertToMono8", "cannot allocate the buffer");
            return false;
        }
    }
    return true;
}

bool ImageSave::convertToMono8(const ZV_SAVE_IMG_TO_FILE_PARAM& param, GreyImage& image)
{
    // A previous colour save leaves a 24-bit image, which fails this test and forces re-creation.
    const bool keep = image.isValid() && image.width() == param.nWidth && image.height() == param.nHeight &&
                      image.bitsPerPixel() == GreyImage::kBitsPerPixel;
    if (!keep && !recreateImage(param, image)) {
        return false;
    }
    const bool padded = widthIsPadded(param);
    const uint32_t pixels = static_cast<uint32_t>(param.nWidth) * param.nHeight;
    // The converter writes width x height Mono8 bytes, top row first, either into scratch or
    // directly into the unpadded image buffer.
    if (PixelFormatConverter::getInstance()->convert(sourceOf(param), ZV_PIXEL_MONO8,
                                                     padded ? m_scratch.data() : image.bits(), pixels) != ZV_OK) {
        return false;
    }
    const bool png = param.enImageType == ZV_IMAGE_PNG;
    if (padded) {
        // Copies the rows into the padded image; flipRows is set for BMP, JPEG and TIFF, which
        // read the picture from bottom-up storage, while PNG then encodes from scratch instead.
        const bool ok = image.createFromArray(m_scratch.data(), param.nWidth, param.nHeight, param.nWidth, !png);
        spdlog::debug("func:{}, cxImg->CreateFromArray={}", "convertToMono8", ok);
        return ok;
    }
    // The unpadded buffer holds rows top-down; flipping makes them bottom-up for the BMP, JPEG and
    // TIFF writers, while PNG keeps them as they are because encodePng reads them top-down.
    if (!png) {
        image.flip();
    }
    return true;
}

uint32_t ImageSave::savePng(const ZV_SAVE_IMG_TO_FILE_PARAM& param, const GreyImage& image)
{
    // Both hold the Mono8 rows top to bottom on this path.
    const uint8_t* pixels = widthIsPadded(param) ? m_scratch.data() : image.bits();
    return encodePng(pixels, param, LCT_GREY, 8);
}

bool ImageSave::convertToColour(const ZV_SAVE_IMG_TO_FILE_PARAM& param, GreyImage& image)
{
    // Three bytes a pixel: a 1920 x 1200 frame needs 6,912,000 bytes.
    const size_t bytes = 3 * static_cast<size_t>(param.nWidth) * param.nHeight;
    try {
        // Scratch only grows, so a larger buffer left from an earlier save is reused as it is.
        if (m_scratch.size() < bytes) {
            m_scratch.resize(bytes);
        }
    } catch (const std::bad_alloc&) {
        spdlog::error("func:{}, Create CxImage failed, err:{}", "convertToColour", "cannot allocate the buffer");
        return false;
    }
    // PNG takes R,G,B rows top-down from the scratch buffer; the other encoders B,G,R rows from the image.
    const bool png = param.enImageType == ZV_IMAGE_PNG;
    if (PixelFormatConverter::getInstance()->convert(sourceOf(param), png ? ZV_PIXEL_RGB8 : ZV_PIXEL_BGR8,
                                                     m_scratch.data(), static_cast<uint32_t>(bytes)) != ZV_OK) {
        return false;
    }
    // PNG stops here; the others copy the B,G,R rows into a 3-channel image with flipped rows,
    // rows being 3 x width bytes apart.
    return png || image.createFromArray(m_scratch.data(), param.nWidth, param.nHeight, 3 * size_t{param.nWidth},
                                        true, 3);
}


uint32_t ImageSave::savePngColour(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    // Relies on convertToColour having just filled m_scratch with R,G,B rows, top row first.
    return encodePng(m_scratch.data(), param, LCT_RGB, 8);
}

// 16-bit grey with the frame's values unchanged (a Mono12 frame stays 0 to 4095), as the caller asked.
uint32_t ImageSave::saveDeep(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    const size_t count = static_cast<size_t>(param.nWidth) * param.nHeight;
    std::vector<uint16_t> words;
    try {
        words.resize(count);
    } catch (const std::bad_alloc&) {
        spdlog::error("func:{}, Create CxImage failed, err:{}", "saveDeep", "cannot allocate the buffer");
        return ZV_E_UNKNOWN;
    }
    // The converter is given the capacity in bytes, two per word.
    if (PixelFormatConverter::getInstance()->convert(sourceOf(param), ZV_PIXEL_MONO16,
                                                     reinterpret_cast<uint8_t*>(words.data()),
                                                     static_cast<uint32_t>(2 * count)) != ZV_OK) {
        return ZV_E_UNKNOWN;
    }
    if (param.enImageType == ZV_IMAGE_TIFF) {
        // TIFF takes the words exactly as the converter wrote them.
        return writeTiff16(words.data(), param.nWidth, param.nHeight, param.pImagePath) ? ZV_OK : ZV_E_UNKNOWN;
    }
    // PNG stores 16-bit samples big-endian.
    for (uint16_t& w : words) {
        // Swaps the two bytes of each word, so 0x0FFF becomes 0xFF0F; on a little-endian host this
        // puts the high byte first in memory.
        w = static_cast<uint16_t>((w >> 8) | (w << 8));
    }
    return encodePng(reinterpret_cast<const uint8_t*>(words.data()), param, LCT_GREY, 16);
}

uint32_t ImageSave::saveRawFormat(const ZV_SAVE_IMG_TO_FILE_PARAM& param)
{
    // Exceptions are switched on before open, so failing to open the file also throws and is
    // caught below.
    try {
        std::ofstream out;
        // Also failbit on writes: a full disk must not be reported as a saved file.
        out.exceptions(std::ios_base::failbit | std::ios_base::badbit);
        out.open(param.pImagePath, std::ios_base::binary | std::ios_base::out | std::ios_base::trunc);
        // The header is written before the frame's bytes.
        if (param.bRawHeaderEnabled) {
            const RawHeader::Bytes header =
                RawHeader::make(param.nPixelFormat, param.nWidth, param.nHeight, param.nDataLen);
            out.write(reinterpret_cast<const char*>(header.data()), header.size());
        }
        out.write(reinterpret_cast<const char*>(param.pData), param.nDataLen);
        // Flush and close inside the try, so that errors in the last buffered bytes are thrown
        // here and not silently lost in the destructor.
        out.flush();
        out.close();
    } catch (const std::ios_base::failure& e) {
        spdlog::error("func:{}, std::ios_base::failure={}", "saveRawFormat", e.what());
        return ZV_E_UNKNOWN;
    }
    return ZV_OK;
}
