// TiffWriter: uncompressed 8-bit grey TIFF (black is zero) of an upright GreyImage, with libtiff.
#pragma once

#include "ImageOutput/GreyImage.h"

bool writeTiff(const GreyImage& image, const char* path);
