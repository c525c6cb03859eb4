// The U3V interface with no camera attached: its answers before and after the manager exists, the placeholders,
// the image record, and the trace helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceInstance/Usb3Device/U3vImageRecord.h"
#include "DeviceInstance/Usb3Device/ZvU3vApi.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"

using namespace zv::usb3;

// One test: the manager is created once per process, and the first part needs it absent.
TEST(U3vInterface, AnswersWithoutACamera)
{
    // The handle starts non-null so that the later check for null proves ZV_U3V_OpenDevice
    // overwrote it.
    ZV_U3V_DEVICE_INFO info{};
    ZV_U3V_HANDLE device = reinterpret_cast<ZV_U3V_HANDLE>(1);
    const char* path = "65540";
    uint8_t data[16] = {};
    int length = sizeof data;
    // These failure answers hold only while no manager exists. ZV_U3V_DiscoveryDevices below
    // creates one for the rest of the process, so these checks must run first, and everything sits
    // in one test.
    ASSERT_EQ(ZvUsbManager::existing(), nullptr);
    EXPECT_EQ(ZV_U3V_GetDeviceInfo(0, &info), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_OpenDevice(&path, &device), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_ReadData(device, &length, data), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_GetImage(device, 0, nullptr), ZV_U3V_E_FAILED);

    // Starting count at 99 makes the expected 0 show that discovery wrote it even with no camera
    // attached.
    uint16_t count = 99;
    EXPECT_EQ(ZV_U3V_DiscoveryDevices(&count), ZV_U3V_OK);
    EXPECT_EQ(count, 0);
    ASSERT_NE(ZvUsbManager::existing(), nullptr);
    EXPECT_EQ(ZV_U3V_GetManager(), ZvUsbManager::existing());
    // Once the manager exists, index 0 succeeds although nothing was discovered, and the record's
    // path is left null.
    EXPECT_EQ(ZV_U3V_GetDeviceInfo(0, &info), ZV_U3V_OK);
    EXPECT_EQ(info.pchDevicePath, nullptr);

    EXPECT_EQ(ZV_U3V_OpenDevice(&path, &device), ZV_U3V_OK) << "an unknown path still answers 0";
    EXPECT_EQ(device, nullptr);
    // With the null handle, control and memory calls answer E_FAILED, the bulk read, write and
    // image calls answer E_TRANSFER, the XML calls answer E_NOT_SUPPORTED, and close still answers
    // OK.
    EXPECT_EQ(ZV_U3V_ControlSet(device, 0x10, data, 4, 0), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_ControlRead(device, 0x10, data, 4, 0), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_ReadData(device, &length, data), ZV_U3V_E_TRANSFER);
    EXPECT_EQ(ZV_U3V_WriteData(device, 4, data), ZV_U3V_E_TRANSFER);
    EXPECT_EQ(ZV_U3V_AcquisitionStart(device), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_GetImage(device, 0, nullptr), ZV_U3V_E_TRANSFER);
    EXPECT_EQ(ZV_U3V_WriteMem(device, 0x10, 4, data), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_WriteMem(device, 0x10, 249, data), ZV_U3V_E_FAILED);
    EXPECT_EQ(ZV_U3V_ReadXml(device, data, nullptr), ZV_U3V_E_NOT_SUPPORTED);
    EXPECT_EQ(ZV_U3V_WriteXml(device, data, 0), ZV_U3V_E_NOT_SUPPORTED);
    EXPECT_EQ(ZV_U3V_CloseDevice(device), ZV_U3V_OK);

    void* out = nullptr;
    // Opening a stream or a control channel hands back the pointer it was given, with no camera
    // involved.
    EXPECT_EQ(ZV_U3V_OpenStream(7, data, &out), ZV_U3V_OK);
    EXPECT_EQ(out, data);
    out = nullptr;
    EXPECT_EQ(ZV_U3V_OpenControl(data, &out), ZV_U3V_OK);
    EXPECT_EQ(out, data);
}

TEST(U3vInterface, ImageRecordFromAFrame)
{
    CAMERA_INFO frame{};
    uint8_t pixels[4];
    frame.nWidth = 640;
    frame.nHeight = 480;
    frame.pData = pixels;
    struct Case {
        uint32_t pixelSize, format;
    };
    // Pixel sizes 1, 2 and 8 give Mono8 and 9 gives Mono16, so the cases sit on both sides of the
    // 8/9 boundary.
    for (const Case c : {Case{1, U3vMono8}, Case{2, U3vMono8}, Case{8, U3vMono8}, Case{9, U3vMono16}}) {
        ZV_U3V_IMAGE_INFO record;
        // Pre-filling with 0xAB lets the checks below tell bytes that fillImageRecord wrote from
        // bytes it left alone.
        std::memset(&record, 0xAB, sizeof record);
        frame.nPixelSize = c.pixelSize;
        fillImageRecord(frame, record);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        uint32_t format, width, height;
        // Fields are read at fixed byte offsets (format 16, width 28, height 32, data pointer 42
        // as 8 unaligned bytes), so the record's byte layout is checked, not just its field names.
        std::memcpy(&format, bytes + 16, 4);
        std::memcpy(&width, bytes + 28, 4);
        std::memcpy(&height, bytes + 32, 4);
        uint8_t* data;
        std::memcpy(&data, bytes + 42, 8);
        EXPECT_EQ(format, c.format) << "pixel size " << c.pixelSize;
        EXPECT_EQ(width, 640u);
        EXPECT_EQ(height, 480u);
        EXPECT_EQ(data, pixels);
        // Bytes 20 to 27 come back zeroed by the fill, while the probed bytes 0, 15, 36 and 41
        // keep 0xAB.
        for (int i = 20; i < 28; ++i)
            EXPECT_EQ(bytes[i], 0) << i;
        for (int i : {0, 15, 36, 41})
            EXPECT_EQ(bytes[i], 0xAB) << "byte " << i << " is the caller's";
    }
}

TEST(U3vInterface, TraceHelpers)
{
    // p_trace writes to stdout without adding a newline and _trace writes nothing, so the capture
    // is the two p_trace outputs joined.
    testing::internal::CaptureStdout();
    p_trace("reg %X=%d", 0x603C, 7);
    const std::string big(3000, 'x');
    p_trace("%s", big.c_str());
    _trace("hidden %d", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // "reg 603C=7" is 10 characters, and the first x of the 3000-character string follows
    // directly.
    EXPECT_EQ(out.substr(0, 11), "reg 603C=7x");
    // The 3000-character string is cut to 1023 characters, so the total is 10 + 1023.
    EXPECT_EQ(out.size(), 10u + 1023u) << "at most 1024 bytes (with the terminator) per call";
}
