/*
 * Builds, fills and flips the bottom-up, row-padded pixel buffer that GreyImage describes. create
 * clears the geometry, swaps in a fresh zeroed buffer and records the new geometry only once the
 * allocation has succeeded. createFromArray reuses the buffer when width, height and channel count
 * all match, and otherwise calls create before copying rows. flip reverses the stored row order in
 * place and does nothing on an invalid image.
 */
#include "ImageOutput/GreyImage.h"

#include <algorithm>
#include <cstring>
#include <new>

bool GreyImage::create(uint32_t width, uint32_t height, uint32_t channels)
{
    // Each row is rounded up to a multiple of 4 bytes: width 5 with 1 channel gives (5 + 3) & ~3 =
    // 8, and width 5 with 3 channels gives (15 + 3) & ~3 = 16.
    const size_t stride = (static_cast<size_t>(width) * channels + 3) & ~static_cast<size_t>(3);
    // Cleared first so that every failure below leaves zero width, height and stride with an empty
    // buffer.
    m_width = 0;
    m_height = 0;
    m_stride = 0;
    try {
        // Replaced, not resized: a new geometry needs no old pixels, and a failed allocation leaves it empty.
        std::vector<uint8_t>().swap(m_pixels);
        m_pixels.resize(stride * height);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(m_pixels);
        return false;
    }
    // A zero width or height makes resize(0), which does not throw, so an empty buffer is reported
    // as failure here.
    if (m_pixels.empty()) {
        return false;
    }
    m_width = width;
    m_height = height;
    m_channels = channels;
    m_stride = stride;
    return true;
}

void GreyImage::flip()
{
    if (!isValid()) {
        return;
    }
    uint8_t* top = m_pixels.data();
    // isValid guarantees a non-empty buffer, so m_height is at least 1 and this points at the last
    // stored row.
    uint8_t* bottom = top + (m_height - 1) * m_stride;
    // The pointers meet in the middle; with an odd height the centre row is left where it is.
    while (top < bottom) {
        std::swap_ranges(top, top + m_stride, bottom);
        top += m_stride;
        bottom -= m_stride;
    }
}

bool GreyImage::createFromArray(const uint8_t* src, uint32_t width, uint32_t height, size_t lineBytes,
                                bool flipRows, uint32_t channels)
{
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    if (src == nullptr || lineBytes < rowBytes) {
        return false;
    }
    // Every pixel is overwritten, so an image of the same geometry keeps its buffer.
    const bool sameGeometry = isValid() && m_width == width && m_height == height && m_channels == channels;
    if (!sameGeometry && !create(width, height, channels)) {
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        // With flipRows and height 3, source row 0 goes to stored row 2, the picture's top in
        // bottom-up storage.
        const uint32_t stored = flipRows ? height - 1 - y : y;
        std::memcpy(m_pixels.data() + stored * m_stride, src + y * lineBytes, rowBytes);
    }
    return true;
}
