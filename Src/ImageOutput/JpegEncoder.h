// JpegEncoder: baseline JPEG (libjpeg-turbo) of an upright GreyImage, greyscale or (3 channels) YCbCr colour,, into a MemBuffer
// or into a file. A libjpeg error fails the call; it never ends the process.
#pragma once

#include "ImageOutput/GreyImage.h"
#include "ImageOutput/MemBuffer.h"

// Rewinds out and encodes into it, growing it when needed; out.length() is the JPEG's size.
bool encodeJpeg(const GreyImage& image, int quality, MemBuffer& out);

bool saveJpeg(const GreyImage& image, int quality, const char* path);
