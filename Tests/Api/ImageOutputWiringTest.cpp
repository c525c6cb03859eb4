// Conversion, image saving and recording reached through the C interface on a handle (the objects themselves are
// tested with the image output code).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

// Each test gets its own temporary directory, fake transports and a GigE handle. TearDown releases
// them in reverse: it stops any recording and deletes the handle before the transports are reset
// and the directory is removed.
class ImageOutputWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the directory name keeps two test processes that run at once from
        // writing into the same files.
        m_dir = std::filesystem::temp_directory_path() / ("zv_api_output_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        m_transports.install();
        ZV_DEVICE_INFO info = gigeInfo("OUT", 0xA9FE0020);
        ASSERT_EQ(ZV_CreateDevice(&m_handle, &info), ZV_OK);
    }
    void TearDown() override
    {
        // This runs whether or not the test started a recording, and its return is ignored. The
        // first test never records, and the second has already stopped.
        ZV_StopRecord(m_handle);
        ZV_DeleteDevice(m_handle);
        DeviceProxyManager::instance().resetTransports();
        std::filesystem::remove_all(m_dir);
    }
    FakeTransports m_transports;
    void* m_handle = nullptr;
    std::filesystem::path m_dir;
};

TEST_F(ImageOutputWiring, ConvertNeedsARegisteredHandle)
{
    const uint16_t src[2] = {0x1234, 0x0FFF};
    unsigned char dst[2] = {};
    ZV_PIXEL_CONVERT_PARAM p{};
    p.nWidth = 2;
    p.nHeight = 1;
    p.enSrcPixelType = ZV_PIXEL_MONO16;
    p.pSrcData = reinterpret_cast<const unsigned char*>(src);
    p.nSrcDataLen = sizeof src;
    p.enDstPixelType = ZV_PIXEL_MONO8;
    p.nDstDataSize = sizeof dst;
    p.pDstData = dst;
    // A pointer value that ZV_CreateDevice never returned is refused with ZV_E_HANDLE, even though
    // the parameters are valid.
    EXPECT_EQ(ZV_ConvertPixelFormat(reinterpret_cast<void*>(0x10), &p), ZV_E_HANDLE);
    ASSERT_EQ(ZV_ConvertPixelFormat(m_handle, &p), ZV_OK);
    EXPECT_EQ(p.nDstDataLen, 2u);
    // The expected narrowing keeps the high byte of each 16-bit sample: 0x1234 becomes 0x12 and
    // 0x0FFF becomes 0x0F.
    EXPECT_EQ(dst[0], 0x12);
    EXPECT_EQ(dst[1], 0x0F);
}

TEST_F(ImageOutputWiring, SaveAndRecordReachTheHandlesObjects)
{
    unsigned char pixels[16 * 4];
    for (size_t i = 0; i < sizeof pixels; ++i)
        pixels[i] = static_cast<unsigned char>(i);

    ZV_SAVE_IMG_TO_FILE_PARAM save{};
    save.nPixelFormat = ZV_PIXEL_MONO8;
    save.pData = pixels;
    save.nDataLen = sizeof pixels;
    save.nWidth = 16;
    save.nHeight = 4;
    save.enImageType = ZV_IMAGE_BMP;
    snprintf(save.pImagePath, sizeof save.pImagePath, "%s", (m_dir / "frame.bmp").c_str());
    ASSERT_EQ(ZV_SaveImageToFile(m_handle, &save), ZV_OK);
    // The BMP must be larger than the 64 pixel bytes, so more than the bare pixel data was
    // written.
    EXPECT_GT(std::filesystem::file_size(m_dir / "frame.bmp"), sizeof pixels);

    const std::string rawPath = (m_dir / "stream.raw").string();
    ZV_RECORD_PARAM record{};
    record.enPixelType = ZV_PIXEL_MONO8;
    record.nWidth = 16;
    record.nHeight = 4;
    record.nBpp = 8;
    record.fFrameRate = 10.0f;
    record.enRecordFmtType = ZV_RECORD_FMT_RAW;
    record.strFilePath = rawPath.c_str();
    ASSERT_EQ(ZV_StartRecord(m_handle, &record), ZV_OK);
    // A second start while a recording runs is refused as a call-order error.
    EXPECT_EQ(ZV_StartRecord(m_handle, &record), ZV_E_CALLORDER);
    ZV_RECORD_FRAME_INFO frame{pixels, sizeof pixels};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ZV_RecordFrame(m_handle, &frame), ZV_OK);
    ASSERT_EQ(ZV_StopRecord(m_handle), ZV_OK);
    // The raw format stores frames back to back with nothing added: 3 frames of 16 x 4 bytes give
    // 192 bytes.
    EXPECT_EQ(std::filesystem::file_size(rawPath), 3 * sizeof pixels);
    EXPECT_EQ(ZV_RecordFrame(m_handle, &frame), ZV_E_UNKNOWN); // no recording runs
}

} // namespace
