// ImageSave: writes one frame to a BMP, JPEG, PNG or TIFF file as 8-bit grey (mono), 24-bit colour (Bayer, RGB and
// YUV frames, converted on the way) or, when the caller asks, 16-bit grey (deep mono, PNG and TIFF), or its bytes
// unchanged (RAW) with an optional header. One per device handle, used by one thread at a time. The grey image and the scratch
// buffer are kept from one save to the next and re-created only when the geometry changes.
#pragma once

#include <cstdint>
#include <vector>

#include "zvcam/ZvCamApi.h"
#include "ImageOutput/GreyImage.h"

class ImageSave {
public:
    ImageSave() = default;
    ~ImageSave() = default;
    ImageSave(const ImageSave&) = delete;
    ImageSave& operator=(const ImageSave&) = delete;

    // ZV_OK, ZV_E_PARAMETER or ZV_E_UNKNOWN.
    uint32_t save(const ZV_SAVE_IMG_TO_FILE_PARAM* param);

private:
    uint32_t saveNormalFormat(const ZV_SAVE_IMG_TO_FILE_PARAM& param);
    bool convertToMono8(const ZV_SAVE_IMG_TO_FILE_PARAM& param, GreyImage& image);
    uint32_t savePng(const ZV_SAVE_IMG_TO_FILE_PARAM& param, const GreyImage& image);
    uint32_t saveRawFormat(const ZV_SAVE_IMG_TO_FILE_PARAM& param);
    bool convertToColour(const ZV_SAVE_IMG_TO_FILE_PARAM& param, GreyImage& image);
    uint32_t savePngColour(const ZV_SAVE_IMG_TO_FILE_PARAM& param);
    uint32_t saveDeep(const ZV_SAVE_IMG_TO_FILE_PARAM& param);

    bool recreateImage(const ZV_SAVE_IMG_TO_FILE_PARAM& param, GreyImage& image);

    GreyImage m_image;
    // Holds the Mono8 rows of a frame whose width is not a multiple of 4 (the image's rows are padded).
    std::vector<uint8_t> m_scratch;
    int m_jpegQuality = 100;
};
