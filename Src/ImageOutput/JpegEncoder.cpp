/*
 * Encodes a GreyImage as JPEG into a growable MemBuffer with libjpeg, then writes that buffer to a
 * file. encodeJpeg checks the image's size and gives the buffer storage to start with. compress
 * installs an error manager that returns through longjmp and a destination manager whose callbacks
 * point libjpeg at the buffer, double it when it is full and record the final length. writeRows
 * hands the picture's rows to libjpeg, top row first, in batches.
 */
#include "ImageOutput/JpegEncoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "ImageOutput/FileOutput.h"

namespace {

// pub comes first, so the jpeg_error_mgr pointer held by libjpeg can be cast back to the whole
// struct.
struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// pub comes first for the same cast back from cinfo->dest.
struct BufferDestination {
    jpeg_destination_mgr pub;
    MemBuffer* buffer;
};

void onJpegError(j_common_ptr cinfo)
{
    // Jumps back to the setjmp in compress, which destroys the compressor and reports failure.
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Drops libjpeg's warning and trace messages.
void quietMessage(j_common_ptr) {}

void initDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BufferDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer->data();
    // After a rewind, the whole capacity is offered from the start of the buffer.
    dest->pub.free_in_buffer = dest->buffer->capacity();
}

boolean growDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BufferDestination*>(cinfo->dest);
    MemBuffer& buf = *dest->buffer;
    // libjpeg calls this only when the buffer is full, so the capacity equals the bytes already
    // written; 8192 grows to 16384, and writing resumes at byte 8192.
    const size_t used = buf.capacity();
    if (!buf.grow(used < 4096 ? 8192 : used * 2)) {
        // A failed grow exits through the error trap, so compress returns false.
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = buf.data() + used;
    dest->pub.free_in_buffer = buf.capacity() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BufferDestination*>(cinfo->dest);
    // The bytes written are the capacity less the space left unused.
    dest->buffer->setLength(dest->buffer->capacity() - dest->pub.free_in_buffer);
}

// Rows go to libjpeg top row first; the image stores them bottom-up.
void writeRows(jpeg_compress_struct& cinfo, const GreyImage& image)
{
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        JDIMENSION n = 0;
        for (; n < kBatch && first + n < cinfo.image_height; ++n) {
            // pictureRow maps a top-down row number to its bottom-up storage; the const_cast is
            // needed because libjpeg's row pointer type is not const.
            rows[n] = const_cast<JSAMPROW>(image.pictureRow(first + n));
        }
        jpeg_write_scanlines(&cinfo, rows, n);
    }
}

// Kept free of objects with destructors: a libjpeg error leaves it through longjmp.
bool compress(const GreyImage& image, int quality, MemBuffer& out)
{
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    BufferDestination dest;
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = onJpegError;
    trap.pub.output_message = quietMessage;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = growDestination;
    dest.pub.term_destination = termDestination;
    dest.buffer = &out;
    cinfo.dest = &dest.pub;
    cinfo.image_width = image.width();
    cinfo.image_height = image.height();
    // Colour images are stored B,G,R as in a BMP; libjpeg-turbo reads that order itself.
    const bool colour = image.channels() == 3;
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantization table entries to baseline-compatible values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    writeRows(cinfo, image);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool encodeJpeg(const GreyImage& image, int quality, MemBuffer& out)
{
    out.rewind();
    // libjpeg refuses dimensions larger than JPEG_MAX_DIMENSION, so these are rejected before
    // compressing.
    if (!image.isValid() || image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION) {
        return false;
    }
    // The buffer is given storage here if it has none.
    if (out.capacity() == 0 && !out.grow(8192)) {
        return false;
    }
    return compress(image, quality, out);
}

bool saveJpeg(const GreyImage& image, int quality, const char* path)
{
    MemBuffer buffer;
    // The starting size is a guess of a quarter of the pixel bytes plus 8192; the buffer grows if
    // more is needed.
    if (!buffer.open(image.sizeInBytes() / 4 + 8192) || !encodeJpeg(image, quality, buffer)) {
        return false;
    }
    return writeWholeFile(path, {std::span<const uint8_t>(buffer.data(), buffer.length())});
}
