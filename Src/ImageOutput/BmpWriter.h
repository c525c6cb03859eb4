// BmpWriter: 8-bit BMP with a 256-entry grey palette, or 24-bit for a colour image; rows bottom-up as the image
// stores them.
#pragma once

#include "ImageOutput/GreyImage.h"

bool writeBmp(const GreyImage& image, const char* path);
