#pragma once
// How ZV_U3V_GetImage describes a frame in the caller's image record.
#include <cstring>

#include "DeviceInstance/Usb3Device/CameraInfo.h"
#include "DeviceInstance/Usb3Device/ZvU3vApi.h"

namespace zv::usb3 {

constexpr uint32_t U3vMono8 = 0x01080001;
constexpr uint32_t U3vMono16 = 0x01100007;

// Pixel sizes below 9 are reported as Mono8 (the line-packet mode's 8 included); bytes the record does not
// describe keep what the caller put there.
inline void fillImageRecord(const CAMERA_INFO& frame, ZV_U3V_IMAGE_INFO& image)
{
    image.nPixelFormat = frame.nPixelSize < 9 ? U3vMono8 : U3vMono16;
    std::memset(image.cleared20, 0, sizeof image.cleared20);
    image.nWidth = frame.nWidth;
    image.nHeight = frame.nHeight;
    image.pData = frame.pData;
}

} // namespace zv::usb3
