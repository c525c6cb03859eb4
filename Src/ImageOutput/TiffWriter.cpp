/*
 * Writes uncompressed TIFFs through libtiff, opening each file with per-file handlers that send
 * libtiff's errors and warnings to the log. writeTiff checks the image, opens the file and lets
 * writeStrips set the tags and write rows from top to bottom, swapping B and R for colour.
 * writeTiff16 does the same for 16-bit grey words in one function. Both close the file whether or
 * not writing succeeded.
 */
#include "ImageOutput/TiffWriter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include <spdlog/spdlog.h>
#include <tiffio.h>

namespace {

// libtiff reports through handlers given per file, so its messages reach our log instead of stderr.
int onTiffMessage(TIFF*, void*, const char* module, const char* fmt, va_list ap)
{
    char text[512];
    // vsnprintf cuts messages longer than 511 characters and always terminates the text.
    std::vsnprintf(text, sizeof text, fmt, ap);
    spdlog::warn("func:{}, libtiff {}: {}", "writeTiff", module != nullptr ? module : "", text);
    return 1;
}

bool writeStrips(TIFF* tif, const GreyImage& image)
{
    const uint32_t width = image.width();
    const uint32_t height = image.height();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    const bool colour = image.channels() == 3;
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Set after width, samples and bits, from which libtiff derives the scanline size it uses for
    // the strip size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // TIFF wants R,G,B; the image stores B,G,R.
    std::vector<uint8_t> row(colour ? 3 * static_cast<size_t>(width) : 0);
    for (uint32_t y = 0; y < height; ++y) {
        // TIFFWriteScanline takes a non-const pointer, hence the cast; grey rows are handed over
        // without a copy.
        uint8_t* line = const_cast<uint8_t*>(image.pictureRow(y));
        if (colour) {
            for (uint32_t x = 0; x < width; ++x) {
                // Pixel x's B,G,R at bytes 3x..3x+2 become R,G,B: for x = 2, row[6] = line[8] and
                // row[8] = line[6].
                row[3 * x] = line[3 * x + 2];
                row[3 * x + 1] = line[3 * x + 1];
                row[3 * x + 2] = line[3 * x];
            }
            line = row.data();
        }
        // A negative result ends the write at once; writeTiff still closes the file.
        if (TIFFWriteScanline(tif, line, y, 0) < 0) {
            return false;
        }
    }
    return TIFFFlush(tif) == 1;
}

// The file opened for writing, libtiff's messages going to the log; null on failure.
TIFF* openForWriting(const char* path)
{
    // The options only carry the handlers into TIFFOpenExt and are freed right after it, whether
    // or not the open succeeded.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffMessage, nullptr);
    TIFF* tif = TIFFOpenExt(path, "w", options);
    TIFFOpenOptionsFree(options);
    return tif;
}

} // namespace

bool writeTiff16(const uint16_t* pixels, uint32_t width, uint32_t height, const char* path)
{
    TIFF* tif = openForWriting(path);
    if (tif == nullptr) {
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        // The offset is widened to size_t so that y * width cannot wrap on large images.
        ok = TIFFWriteScanline(tif, const_cast<uint16_t*>(pixels + static_cast<size_t>(y) * width), y, 0) >= 0;
    }
    // A failed row skips the flush; TIFFFlush returns 1 on success.
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok;
}

bool writeTiff(const GreyImage& image, const char* path)
{
    // An invalid image is refused before any file is created, so no empty file is left behind.
    if (!image.isValid()) {
        return false;
    }
    TIFF* tif = openForWriting(path);
    if (tif == nullptr) {
        return false;
    }
    const bool ok = writeStrips(tif, image);
    TIFFClose(tif);
    return ok;
}
