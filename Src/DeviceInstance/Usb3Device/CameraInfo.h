#pragma once
// The header at the start of every frame buffer of the USB stream (164 bytes); the pixels follow in the same
// buffer. Filled by the frame assembly, read by the USB3 device class and the U3V image record.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct CAMERA_INFO {
    uint32_t nInfoWord0;   // line mode: word 0 of the info packet
    uint32_t nWidth;       // pixels per row
    uint32_t nHeight;      // rows
    uint32_t nPixelSize;   // bytes per pixel (line mode: 8)
    uint32_t nImageType;   // 0 monochrome
    uint32_t nFrameId;     // from the frame leader
    uint32_t nInfoWord6;   // line mode: word 6 of the info packet
    uint32_t nInfoLength;  // line mode: length of the info packet in 16-bit words
    uint32_t nDataLength;  // line mode 1000000; 0 in raw mode
    uint32_t nReserved36;  // line mode 1000000
    uint8_t* pInfo;        // line mode: the info area behind the header
    uint8_t* pData;        // the pixels
    uint32_t nReserved[27]; // word 22 (byte 144) is 203 in line mode
};
#pragma pack(pop)

static_assert(sizeof(CAMERA_INFO) == 164, "the frame buffer header is 164 bytes");
static_assert(offsetof(CAMERA_INFO, pInfo) == 40 && offsetof(CAMERA_INFO, pData) == 48);

namespace zv::usb3 {
constexpr size_t CameraInfoSize = sizeof(CAMERA_INFO);
constexpr size_t LineModeMarkerIndex = (144 - offsetof(CAMERA_INFO, nReserved)) / 4; // nReserved[22]
constexpr uint32_t LineModeMarker = 203;
} // namespace zv::usb3
