// GreyImage: an 8-bit grey (or, with 3 channels, 24-bit B,G,R colour) image as the encoders want it: rows stored
// bottom-up (the last picture row first, as in a BMP), each row padded to a multiple of 4 bytes. Frames arrive top-down, so filling it either flips the
// rows or is followed by flip(); the encoders then read the picture upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GreyImage {
public:
    static constexpr uint16_t kBitsPerPixel = 8;

    // Allocates a zeroed width x height image of 1 (grey) or 3 (B,G,R) channels; false (and an invalid image)
    // when it cannot be allocated.
    bool create(uint32_t width, uint32_t height, uint32_t channels = 1);

    bool isValid() const { return !m_pixels.empty(); }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint16_t bitsPerPixel() const { return isValid() ? static_cast<uint16_t>(kBitsPerPixel * m_channels) : 0; }
    uint32_t channels() const { return m_channels; }
    // Bytes from one stored row to the next: the width rounded up to a multiple of 4.
    size_t stride() const { return m_stride; }

    // The pixel buffer, stored rows in memory order (bottom-up when the image is upright).
    uint8_t* bits() { return m_pixels.data(); }
    const uint8_t* bits() const { return m_pixels.data(); }
    size_t sizeInBytes() const { return m_pixels.size(); }

    // Picture row y counted from the top of an upright image.
    const uint8_t* pictureRow(uint32_t y) const { return m_pixels.data() + (m_height - 1 - y) * m_stride; }

    // Swaps the stored rows top for bottom.
    void flip();

    // Re-creates the image as width x height x channels and copies the rows of src (lineBytes apart), adding the
    // row padding. flipRows puts src's first row at the top of the picture (the last stored row).
    bool createFromArray(const uint8_t* src, uint32_t width, uint32_t height, size_t lineBytes, bool flipRows,
                         uint32_t channels = 1);

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_channels = 1;
    size_t m_stride = 0;
    std::vector<uint8_t> m_pixels;
};
