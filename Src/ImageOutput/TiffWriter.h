// TiffWriter: uncompressed TIFF with libtiff: 8-bit grey (black is zero) or RGB of an upright GreyImage, or
// 16-bit grey from top-down rows of host-order words.
#pragma once

#include "ImageOutput/GreyImage.h"

bool writeTiff(const GreyImage& image, const char* path);
bool writeTiff16(const uint16_t* pixels, uint32_t width, uint32_t height, const char* path);
