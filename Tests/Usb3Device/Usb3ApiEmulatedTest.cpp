// USB3 cameras through the C interface against the emulated camera (run under zvusbsim in an empty network
// namespace, so that the GigE half of the enumeration sees no network): enumeration records, connection, features
// over both ports, grabbing with every pixel checked, unplugging, and file transfer compared byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zvcam/ZvCamApi.h"
#include "FrameStream.h"
#include "SimControl.h"

namespace {

using zvusbsim::simControl;
using zvusbsim::simStat;

// The library's log (in the working directory), read from a position taken before the case: the writer flushes
// every 3 seconds, so waits for text poll with a deadline.
class LogWatch {
public:
    static constexpr const char* kPath = "ZvCamSdk-Log/rotating_log.txt";
    LogWatch() { m_start = size(); }
    std::string text() const
    {
        std::ifstream in(kPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(std::min(m_start, size())));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t count(const std::string& needle) const
    {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1))
            ++n;
        return n;
    }
    // True once the text is in the log (within 10 s).
    bool waitFor(const std::string& needle) const
    {
        for (int i = 0; i < 100; ++i) {
            if (count(needle) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    static size_t size()
    {
        std::ifstream in(kPath, std::ios::binary | std::ios::ate);
        return in ? static_cast<size_t>(in.tellg()) : 0;
    }
    size_t m_start = 0;
};

bool ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

// This program started again as a second process beside a first one that holds the camera (see
// Usb3Camera.SecondProcessSeesTheCameraInUse): exits with 0 when it sees the camera in use and cannot connect.
constexpr const char* kSecondProcessEnv = "ZV_USB3_TEST_SECOND_PROCESS";
int secondProcess(const char* path)
{
    ZV_DEVICE_INFO_LIST list{};
    if (ZV_EnumDevices(&list, 1, 100) != ZV_OK)
        return 10;
    for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
        ZV_DEVICE_INFO* d = list.pDeviceInfo[i];
        if (!d || d->nTLayerType != ZV_TLAYER_USB3 || std::strcmp(d->SpecialInfo.stUsb3Info.chDeviceGUID, path) != 0)
            continue;
        if (d->nAccessStatus != ZV_ACCESS_STATUS_NOACCESS)
            return 11;
        // A record taken before the camera was in use: the camera itself refuses.
        ZV_DEVICE_INFO stale = *d;
        stale.nAccessStatus = ZV_ACCESS_STATUS_AVAILABLE;
        void* h = nullptr;
        if (ZV_CreateDevice(&h, &stale) != ZV_OK)
            return 12;
        const uint32_t status = ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE);
        ZV_DeleteDevice(h);
        return status == ZV_E_GIGE_BUSY ? 0 : 13;
    }
    return 14; // not listed
}
const int g_secondProcess = std::getenv(kSecondProcessEnv) ? (std::exit(secondProcess(std::getenv(kSecondProcessEnv))), 0) : 0;

// Runs this program as the second process and returns its exit status (-1: it did not end within a minute).
int runSecondProcess(const std::string& path)
{
    setenv(kSecondProcessEnv, path.c_str(), 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
    unsetenv(kSecondProcessEnv);
    if (rc != 0)
        return -2;
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::vector<ZV_DEVICE_INFO> usbCameras()
{
    ZV_DEVICE_INFO_LIST list{};
    EXPECT_EQ(ZV_EnumDevices(&list, 1, 100), ZV_OK);
    std::vector<ZV_DEVICE_INFO> found;
    for (uint32_t i = 0; i < list.nDeviceNum; ++i)
        if (list.pDeviceInfo[i] && list.pDeviceInfo[i]->nTLayerType == ZV_TLAYER_USB3)
            found.push_back(*list.pDeviceInfo[i]);
    return found;
}

// A connected handle on the first emulated camera; deleted at the end of the test.
class Usb3Camera : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto cams = usbCameras();
        ASSERT_FALSE(cams.empty());
        info = cams.front();
        ASSERT_EQ(ZV_CreateDevice(&handle, &info), ZV_OK);
        ASSERT_EQ(ZV_ConnectDevice(handle, ZV_ACCESS_EXCLUSIVE), ZV_OK);
        // The camera keeps its registers from one test to the next (also the lock left by a grab that ended
        // offline): back to its defaults.
        ASSERT_EQ(ZV_XML_SetIntValue(handle, "TLParamsLocked", 0), ZV_OK);
        ASSERT_EQ(ZV_XML_SetIntValue(handle, "Width", 1280), ZV_OK);
        ASSERT_EQ(ZV_XML_SetIntValue(handle, "Height", 1024), ZV_OK);
        ASSERT_EQ(ZV_XML_SetIntValue(handle, "IMAGE_DATA_WIDTH", 8), ZV_OK);
        ASSERT_EQ(ZV_XML_SetEnumValueStr(handle, "TriggerMode", "Off"), ZV_OK);
    }
    void TearDown() override
    {
        if (handle) {
            ZV_StopGrabbing(handle);
            ZV_DisconnectDevice(handle);
            ZV_DeleteDevice(handle);
        }
    }
    int64_t getInt(const char* name)
    {
        ZV_XML_INTVALUE v{};
        EXPECT_EQ(ZV_XML_GetIntValue(handle, name, &v), ZV_OK) << name;
        return v.nCurValue;
    }
    // Takes n frames and checks every byte against the camera's pattern (the frame id found from byte 0).
    void grabAndVerify(int n, uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t bytesPerPixel)
    {
        for (int i = 0; i < n; ++i) {
            ZV_FRAME_OUT_INFO frame{};
            ASSERT_EQ(ZV_GetFrame(handle, &frame, 3000), ZV_OK) << i;
            EXPECT_EQ(frame.nWidth, width);
            EXPECT_EQ(frame.nHeight, height);
            EXPECT_EQ(frame.enPixelType, pixelFormat);
            ASSERT_EQ(frame.nFrameLen, width * height * bytesPerPixel);
            // patternByte(id, 0) = id * 29 (mod 256); 29 is odd, so its inverse mod 256 (53) finds the id.
            const auto id = static_cast<uint32_t>(static_cast<uint8_t>(frame.pBufAddr[0] * 53));
            size_t bad = 0;
            for (size_t b = 0; b < frame.nFrameLen; ++b)
                bad += frame.pBufAddr[b] != zvusbsim::patternByte(id, b);
            EXPECT_EQ(bad, 0u) << "frame " << i;
            EXPECT_EQ(ZV_FreeFrame(handle, &frame), ZV_OK);
        }
    }

    ZV_DEVICE_INFO info{};
    void* handle = nullptr;
};

TEST(Usb3Enumeration, RecordsOfTheEmulatedCamera)
{
    const auto cams = usbCameras();
    ASSERT_EQ(cams.size(), 1u);
    const ZV_DEVICE_INFO& c = cams[0];
    EXPECT_STREQ(c.SpecialInfo.stUsb3Info.chVendorName, "ORVEX");
    EXPECT_STREQ(c.chManufacturerName, "ORVEX");
    EXPECT_STREQ(c.SpecialInfo.stUsb3Info.chDeviceGUID, "65540");
    EXPECT_STREQ(c.chModelName, "ZvU3Sim");
    EXPECT_STREQ(c.chSerialNumber, "0");
    EXPECT_EQ(c.nAccessStatus, 1u);

    // Unplugged and plugged in again on the same path: listed again with the same serial index.
    ASSERT_EQ(simControl("unplug 0").rfind("ok", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(usbCameras().empty());
    ASSERT_EQ(simControl("plug 0").rfind("ok", 0), 0u);
    std::vector<ZV_DEVICE_INFO> again;
    for (int i = 0; i < 30 && again.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        again = usbCameras();
    }
    ASSERT_EQ(again.size(), 1u);
    EXPECT_STREQ(again[0].chSerialNumber, "0");
    EXPECT_STREQ(again[0].chModelName, "ZvU3Sim");
}

TEST(Usb3EnumerationUnknownModel, NameBuiltFromTheModelValue)
{
    const auto cams = usbCameras();
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_STREQ(cams[0].chModelName, "UnknowName_0x7b");
    // No description file for that name: the connection fails and leaves the camera free.
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &cams[0]), ZV_OK);
    EXPECT_NE(ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE), ZV_OK);
    EXPECT_EQ(usbCameras().at(0).nAccessStatus, 1u);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

TEST_F(Usb3Camera, ConnectedCameraIsListedBusyAndRefusesASecondConnect)
{
    const auto cams = usbCameras();
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(cams[0].nAccessStatus, 3u);
    EXPECT_STREQ(cams[0].chModelName, "ZvU3Sim");
    void* second = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&second, &info), ZV_OK);
    EXPECT_EQ(ZV_ConnectDevice(second, ZV_ACCESS_EXCLUSIVE), ZV_E_GIGE_BUSY);
    EXPECT_EQ(ZV_DeleteDevice(second), ZV_OK);
}

TEST_F(Usb3Camera, FeaturesOfEveryTypeThroughBothPorts)
{
    // "Device" port: the user protocol.
    EXPECT_EQ(getInt("DeviceModelValue"), 0x0A);
    EXPECT_EQ(getInt("Width"), 1280);
    EXPECT_EQ(ZV_XML_SetIntValue(handle, "Width", 640), ZV_OK);
    EXPECT_EQ(getInt("Width"), 640);
    EXPECT_EQ(simControl("user 0 6000"), "ok value=640");
    EXPECT_EQ(ZV_XML_SetFloatValue(handle, "ExposureTime", 1234.5f), ZV_OK);
    ZV_XML_FLOATVALUE f{};
    EXPECT_EQ(ZV_XML_GetFloatValue(handle, "ExposureTime", &f), ZV_OK);
    EXPECT_FLOAT_EQ(f.fCurValue, 1234.5f);
    EXPECT_EQ(ZV_XML_SetFloatValue(handle, "Gain", 2.5f), ZV_OK);
    EXPECT_EQ(ZV_XML_GetFloatValue(handle, "Gain", &f), ZV_OK);
    EXPECT_FLOAT_EQ(f.fCurValue, 2.5f);
    bool b = false;
    EXPECT_EQ(ZV_XML_SetBoolValue(handle, "ReverseX", true), ZV_OK);
    EXPECT_EQ(ZV_XML_GetBoolValue(handle, "ReverseX", &b), ZV_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(ZV_XML_SetEnumValueStr(handle, "TriggerMode", "On"), ZV_OK);
    ZV_XML_ENUMVALUE_STR e{};
    EXPECT_EQ(ZV_XML_GetEnumValueStr(handle, "TriggerMode", &e), ZV_OK);
    EXPECT_STREQ(e.chCurValue, "On");
    EXPECT_EQ(ZV_XML_SetStringValue(handle, "DeviceUserTag", "ab"), ZV_OK);
    ZV_XML_STRINGVALUE s{};
    EXPECT_EQ(ZV_XML_GetStringValue(handle, "DeviceUserTag", &s), ZV_OK);
    EXPECT_STREQ(s.chCurValue, "ab");
    EXPECT_EQ(ZV_XML_ExecuteCommand(handle, "TriggerSoftware"), ZV_OK);
    // A register the camera refuses to write (the model register is read-only on the camera).
    uint32_t v = 5;
    EXPECT_EQ(ZV_WriteMemory(handle, &v, 0x603C, 4, ZV_PORT_DEVICE), ZV_E_USB);

    // "ConnectorDevice" port: register frames.
    EXPECT_EQ(ZV_XML_SetStringValue(handle, "ConnectorName", "front-left"), ZV_OK);
    EXPECT_EQ(ZV_XML_GetStringValue(handle, "ConnectorName", &s), ZV_OK);
    EXPECT_STREQ(s.chCurValue, "front-left");
    EXPECT_EQ(ZV_XML_SetIntValue(handle, "ConnectorCounter", 0x7E7D0102), ZV_OK); // bytes that need stuffing
    EXPECT_EQ(getInt("ConnectorCounter"), 0x7E7D0102);
    EXPECT_EQ(ZV_XML_SetFloatValue(handle, "ConnectorRatio", 0.75f), ZV_OK);
    EXPECT_EQ(ZV_XML_GetFloatValue(handle, "ConnectorRatio", &f), ZV_OK);
    EXPECT_FLOAT_EQ(f.fCurValue, 0.75f);
    EXPECT_EQ(ZV_XML_SetBoolValue(handle, "ConnectorEnable", true), ZV_OK);
    EXPECT_EQ(ZV_XML_GetBoolValue(handle, "ConnectorEnable", &b), ZV_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(ZV_XML_SetEnumValueStr(handle, "ConnectorMode", "Active"), ZV_OK);
    ZV_XML_ENUMVALUE en{};
    EXPECT_EQ(ZV_XML_GetEnumValue(handle, "ConnectorMode", &en), ZV_OK);
    EXPECT_EQ(en.nCurValue, 2u);
    EXPECT_EQ(ZV_XML_ExecuteCommand(handle, "ConnectorReset"), ZV_OK);
    uint8_t raw[4] = {};
    EXPECT_EQ(ZV_ReadMemory(handle, raw, 0x00020028, 4, ZV_PORT_CONNECTOR), ZV_OK);
    EXPECT_EQ(raw[3], 0x5A);
}

TEST_F(Usb3Camera, GrabsMono8AndMono12WithEveryPixelChecked)
{
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(4, 1280, 1024, 0x01080001, 1);
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);

    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Width", 320), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Height", 240), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "IMAGE_DATA_WIDTH", 12), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(4, 320, 240, 0x01100005, 2);
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
    EXPECT_EQ(ZV_StopGrabbing(handle), ZV_OK); // not grabbing: at once
}

TEST_F(Usb3Camera, LinePacketFramesArriveWhole)
{
    // Line packets carry a fixed 1000 x 1000 image; the host is told that geometry.
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Width", 1000), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Height", 1000), ZV_OK);
    ASSERT_EQ(simControl("stream 0 mode line").rfind("ok", 0), 0u);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(3, 1000, 1000, 0x01080001, 1);
    EXPECT_EQ(ZV_StopGrabbing(handle), ZV_OK);
    ASSERT_EQ(simControl("stream 0 mode raw").rfind("ok", 0), 0u);
}

struct CallbackFrames {
    std::mutex mutex;
    std::vector<uint32_t> ids;
    size_t badBytes = 0;
    size_t badSizes = 0;
};

void onImage(ZV_FRAME_OUT_INFO* frame, void* user)
{
    auto* frames = static_cast<CallbackFrames*>(user);
    const size_t expected = 320u * 240u;
    std::lock_guard lock(frames->mutex);
    if (frame->nWidth != 320 || frame->nHeight != 240 || frame->nFrameLen != expected) {
        ++frames->badSizes;
        return;
    }
    const auto id = static_cast<uint32_t>(static_cast<uint8_t>(frame->pBufAddr[0] * 53));
    for (size_t b = 0; b < expected; ++b)
        frames->badBytes += frame->pBufAddr[b] != zvusbsim::patternByte(id, b);
    frames->ids.push_back(id);
}

TEST_F(Usb3Camera, ImageCallbackGetsIntactFramesUntilStopped)
{
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Width", 320), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Height", 240), ZV_OK);
    CallbackFrames frames;
    ASSERT_EQ(ZV_RegisterImageCallBack(handle, onImage, &frames), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard lock(frames.mutex);
            if (frames.ids.size() >= 8 || std::chrono::steady_clock::now() > end)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
    size_t afterStop = 0;
    {
        std::lock_guard lock(frames.mutex);
        EXPECT_GE(frames.ids.size(), 8u);
        EXPECT_EQ(frames.badSizes, 0u);
        EXPECT_EQ(frames.badBytes, 0u);
        // The camera's frame ids rise (a starved emulator may skip some, never repeat one).
        for (size_t i = 1; i < frames.ids.size(); ++i)
            EXPECT_NE(frames.ids[i], frames.ids[i - 1]) << i;
        afterStop = frames.ids.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(frames.mutex);
    EXPECT_EQ(frames.ids.size(), afterStop) << "no callback after ZV_StopGrabbing returned";
    EXPECT_EQ(ZV_RegisterImageCallBack(handle, nullptr, nullptr), ZV_OK);
}

TEST_F(Usb3Camera, FrameOfAnotherSizeIsSkipped)
{
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Width", 640), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Height", 480), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(2, 640, 480, 0x01080001, 1);
    // The camera changes its geometry behind the library's back: nothing of the new size is delivered.
    ASSERT_EQ(simControl("stream 0 size 320 240 1").rfind("ok", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ZV_FRAME_OUT_INFO frame{};
    for (int i = 0; i < 6; ++i) // frames still queued from before the change
        if (ZV_GetFrame(handle, &frame, 200) == ZV_OK)
            ZV_FreeFrame(handle, &frame);
    EXPECT_NE(ZV_GetFrame(handle, &frame, 500), ZV_OK);
    ASSERT_EQ(simControl("stream 0 size 640 480 1").rfind("ok", 0), 0u);
    grabAndVerify(2, 640, 480, 0x01080001, 1);
}

TEST_F(Usb3Camera, TransferSizeFollowsTriggerMode)
{
    for (const char* mode : {"On", "Off"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(ZV_XML_SetEnumValueStr(handle, "TriggerMode", mode), ZV_OK);
        const std::string before = simControl("stats 0");
        ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
        ZV_FRAME_OUT_INFO frame{};
        ASSERT_EQ(ZV_GetFrame(handle, &frame, 3000), ZV_OK);
        ZV_FreeFrame(handle, &frame);
        ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
        const std::string after = simControl("stats 0");
        const long long bytes = simStat(after, "bytes") - simStat(before, "bytes");
        const long long urbs = simStat(after, "bulk_urbs") - simStat(before, "bulk_urbs");
        ASSERT_GT(urbs, 0);
        // Transfers of 1 x 4096 bytes when triggered, 16 x 4096 otherwise.
        if (std::strcmp(mode, "On") == 0)
            EXPECT_LE(bytes / urbs, 4096);
        else
            EXPECT_GT(bytes / urbs, 4 * 4096);
    }
}

TEST_F(Usb3Camera, FramesAreSavedAndRecordedThroughTheHandle)
{
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Width", 320), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "Height", 240), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "IMAGE_DATA_WIDTH", 12), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    std::remove("usb3_frame.bmp");
    std::remove("usb3_record.avi");
    ZV_RECORD_PARAM record{};
    record.enPixelType = 0x01100005;
    record.nWidth = 320;
    record.nHeight = 240;
    record.nBpp = 16;
    record.fFrameRate = 30;
    record.enRecordFmtType = ZV_RECORD_FMT_AVI;
    record.strFilePath = "usb3_record.avi";
    ASSERT_EQ(ZV_StartRecord(handle, &record), ZV_OK);
    for (int i = 0; i < 5; ++i) {
        ZV_FRAME_OUT_INFO frame{};
        ASSERT_EQ(ZV_GetFrame(handle, &frame, 3000), ZV_OK);
        ZV_RECORD_FRAME_INFO data{frame.pBufAddr, frame.nFrameLen};
        EXPECT_EQ(ZV_RecordFrame(handle, &data), ZV_OK);
        if (i == 0) {
            ZV_SAVE_IMG_TO_FILE_PARAM save{};
            save.nPixelFormat = frame.enPixelType;
            save.pData = frame.pBufAddr;
            save.nDataLen = frame.nFrameLen;
            save.nWidth = static_cast<uint16_t>(frame.nWidth);
            save.nHeight = static_cast<uint16_t>(frame.nHeight);
            save.enImageType = ZV_IMAGE_BMP;
            std::snprintf(save.pImagePath, sizeof save.pImagePath, "%s", "usb3_frame.bmp");
            EXPECT_EQ(ZV_SaveImageToFile(handle, &save), ZV_OK);
        }
        ZV_FreeFrame(handle, &frame);
    }
    EXPECT_EQ(ZV_StopRecord(handle), ZV_OK);
    std::ifstream bmp("usb3_frame.bmp", std::ios::binary | std::ios::ate);
    EXPECT_GE(static_cast<long>(bmp.tellg()), 320L * 240L);
    std::ifstream avi("usb3_record.avi", std::ios::binary);
    char riff[4] = {};
    avi.read(riff, 4);
    EXPECT_EQ(std::string(riff, 4), "RIFF");
}

std::atomic<int> g_offlineCalls{0};
void onOffline(void*)
{
    ++g_offlineCalls;
}

TEST_F(Usb3Camera, UnplugWhileGrabbingEndsInOneOfflineCallback)
{
    g_offlineCalls = 0;
    ASSERT_EQ(ZV_RegisterOfflineCallBack(handle, &onOffline, nullptr), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(1, 1280, 1024, 0x01080001, 1);
    ASSERT_EQ(simControl("unplug 0").rfind("ok", 0), 0u);
    for (int i = 0; i < 50 && g_offlineCalls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_offlineCalls.load(), 1);
    uint32_t v = 0;
    EXPECT_EQ(ZV_ReadMemory(handle, &v, 0x6000, 4, ZV_PORT_DEVICE), ZV_E_UNKNOWN);
    EXPECT_EQ(ZV_ReadMemory(handle, &v, 0x20010, 4, ZV_PORT_CONNECTOR), ZV_E_UNKNOWN);
    ZV_StopGrabbing(handle);
    EXPECT_EQ(ZV_DisconnectDevice(handle), ZV_OK);
    EXPECT_EQ(g_offlineCalls.load(), 1);
    ASSERT_EQ(simControl("plug 0").rfind("ok", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

TEST_F(Usb3Camera, ReEnumeratedCameraGivesOneOfflineCallbackAndConnectsAgain)
{
    // Gone and back under the same path before any rescan saw it missing: the device itself has changed.
    g_offlineCalls = 0;
    ASSERT_EQ(ZV_RegisterOfflineCallBack(handle, &onOffline, nullptr), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(1, 1280, 1024, 0x01080001, 1);
    ASSERT_TRUE(ok(simControl("reenumerate 0")));
    for (int i = 0; i < 50 && g_offlineCalls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_offlineCalls.load(), 1);
    ZV_StopGrabbing(handle);
    EXPECT_EQ(ZV_DisconnectDevice(handle), ZV_OK);
    EXPECT_EQ(g_offlineCalls.load(), 1);
    // As good as new: connected again, it grabs.
    const auto cams = usbCameras();
    ASSERT_EQ(cams.size(), 1u);
    ASSERT_EQ(ZV_DeleteDevice(handle), ZV_OK);
    handle = nullptr;
    info = cams[0];
    ASSERT_EQ(ZV_CreateDevice(&handle, &info), ZV_OK);
    ASSERT_EQ(ZV_ConnectDevice(handle, ZV_ACCESS_EXCLUSIVE), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(1, 1280, 1024, 0x01080001, 1);
}

struct ProgressLog {
    std::vector<ZV_FILE_ACCESS_PROGRESS> reports;
    static void cb(ZV_FILE_ACCESS_PROGRESS* p, void* user) { static_cast<ProgressLog*>(user)->reports.push_back(*p); }
};

TEST_F(Usb3Camera, FilesArriveByteForByteWithProgress)
{
    const char* dir = std::getenv("ZVUSBSIM_FILE_DIR");
    ASSERT_NE(dir, nullptr);
    for (size_t size : {0u, 1u, 230u, 231u, 1000u}) {
        SCOPED_TRACE(size);
        std::vector<char> content(size);
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 13 + 7);
        const std::string local = "send_" + std::to_string(size) + ".bin";
        std::ofstream(local, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
        const std::string name = "cam_" + std::to_string(size) + ".bin";
        std::remove((std::string(dir) + "/" + name).c_str());

        ProgressLog progress;
        ASSERT_EQ(ZV_RegisterFileAccessProgress(handle, &ProgressLog::cb, &progress), ZV_OK);
        ZV_FILE_ACCESS request{local.c_str(), name.c_str()};
        ASSERT_EQ(ZV_FileAccessWrite(handle, &request), ZV_OK);

        std::ifstream received(std::string(dir) + "/" + name, std::ios::binary);
        ASSERT_TRUE(received.good());
        const std::vector<char> got((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, content);
        ASSERT_FALSE(progress.reports.empty());
        int64_t previous = 0;
        for (const auto& r : progress.reports) {
            EXPECT_EQ(r.nTotal, static_cast<int64_t>(size));
            EXPECT_GE(r.nCompleted, previous);
            EXPECT_LE(r.nCompleted, r.nTotal);
            previous = r.nCompleted;
        }
        EXPECT_EQ(progress.reports.back().nCompleted, static_cast<int64_t>(size));
        std::remove(local.c_str());
    }
    // Reading a file from the camera is refused and touches nothing.
    const std::string target = "never_written.bin";
    ZV_FILE_ACCESS readRequest{target.c_str(), "cam_1000.bin"};
    EXPECT_EQ(ZV_FileAccessRead(handle, &readRequest), ZV_E_UNKNOWN);
    EXPECT_FALSE(std::ifstream(target).good());
}

// ---- What a real bus shows and the emulator hides: each fault from the emulator, the sound behaviour through the
// C interface.

TEST_F(Usb3Camera, ShortTransfersGoToTheLogNotToStdout)
{
    const LogWatch log;
    ASSERT_TRUE(ok(simControl("fault 0 short 16384")));
    testing::internal::CaptureStdout();
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(3, 1280, 1024, 0x01080001, 1);
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok(simControl("fault 0 short 0")));
    EXPECT_EQ(out.find("recv len"), std::string::npos) << out.substr(0, 200);
    EXPECT_TRUE(log.waitFor("recv len=16384"));
}

// A usbfs memory limit on the camera's node: the library reads it and sizes its transfers to fit; told there is no
// limit, its submissions beyond it fail, which it logs once (with the setting to raise) and still grabs.
TEST_F(Usb3Camera, TransfersFitTheUsbfsMemoryLimit)
{
    const std::string noLimit = "usbfs_memory_mb.unlimited";
    std::ofstream(noLimit) << "0\n";
    const struct {
        const char* name;
        bool told; // the library reads the emulator's limit, or a file saying there is none
    } cases[] = {{"limit read", true}, {"limit unknown to the library", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogWatch log;
        ASSERT_TRUE(ok(simControl("fault 0 usbfs_mb 1")));
        if (c.told)
            unsetenv("ZV_USBFS_MEMORY_MB_PATH");
        else
            setenv("ZV_USBFS_MEMORY_MB_PATH", noLimit.c_str(), 1);
        const long long refusedBefore = simStat(simControl("stats 0"), "enomem");
        ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
        grabAndVerify(3, 1280, 1024, 0x01080001, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // failed transfers are retried meanwhile
        ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
        const long long refused = simStat(simControl("stats 0"), "enomem") - refusedBefore;
        ASSERT_TRUE(ok(simControl("fault 0 usbfs_mb 0")));
        unsetenv("ZV_USBFS_MEMORY_MB_PATH");
        if (c.told) {
            EXPECT_EQ(refused, 0);
            EXPECT_TRUE(log.waitFor("to fit the usbfs memory limit of 1 MiB"));
        } else {
            EXPECT_GT(refused, 0);
            ASSERT_TRUE(log.waitFor("libusb_submit_transfer"));
            EXPECT_EQ(log.count("libusb_submit_transfer"), 1u) << log.text();
            EXPECT_EQ(log.count("LIBUSB_ERROR_NO_MEM"), 1u);
            EXPECT_GT(log.count("echo 0 > /sys/module/usbcore/parameters/usbfs_memory_mb"), 0u);
        }
    }
    std::remove(noLimit.c_str());
}

TEST_F(Usb3Camera, LateReplyNeverAnswersALaterCommand)
{
    ASSERT_TRUE(ok(simControl("user 0 7000 111"))); // hexadecimal
    ASSERT_TRUE(ok(simControl("user 0 7004 222")));
    // The reply to the next command comes after the library gave up on it.
    ASSERT_TRUE(ok(simControl("fault 0 late 1500")));
    uint32_t v = 0;
    EXPECT_NE(ZV_ReadMemory(handle, &v, 0x7000, 4, ZV_PORT_DEVICE), ZV_OK);
    const struct {
        uint32_t address;
        uint32_t value;
    } reads[] = {{0x7004, 0x222}, {0x7000, 0x111}, {0x7004, 0x222}, {0x7004, 0x222}, {0x7000, 0x111}};
    for (const auto& r : reads) {
        v = 0;
        EXPECT_EQ(ZV_ReadMemory(handle, &v, r.address, 4, ZV_PORT_DEVICE), ZV_OK) << std::hex << r.address;
        EXPECT_EQ(v, r.value) << std::hex << r.address;
    }
    uint32_t w = 333;
    EXPECT_EQ(ZV_WriteMemory(handle, &w, 0x7004, 4, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(simControl("user 0 7004"), "ok value=333"); // decimal
}

TEST_F(Usb3Camera, StreamRealignsOnTheLeaderAfterACutBlock)
{
    // A camera stopped mid-block sends the rest of that block (whole packets of 1024 bytes) before its next leader.
    for (const unsigned partial : {3072u, 1024u}) {
        SCOPED_TRACE(partial);
        ASSERT_TRUE(ok(simControl("fault 0 partial " + std::to_string(partial))));
        for (int start = 0; start < 2; ++start) {
            ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
            grabAndVerify(2, 1280, 1024, 0x01080001, 1);
            ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
        }
    }
    ASSERT_TRUE(ok(simControl("fault 0 partial 0")));
}

TEST_F(Usb3Camera, FramesEndByTheirPayloadAndCutFramesAreLost)
{
    // The cameras' fixed count 305 is below a 1280x1024 Mono12 frame's 640 blocks: frames still arrive whole.
    ASSERT_TRUE(ok(simControl("stream 0 blocks 305")));
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "IMAGE_DATA_WIDTH", 12), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(2, 1280, 1024, 0x01100005, 2);
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);

    // Any other count is the camera's word: a frame it ends early is lost, never handed out with a stale tail.
    const LogWatch log;
    ASSERT_TRUE(ok(simControl("stream 0 blocks 200")));
    ASSERT_EQ(ZV_XML_SetIntValue(handle, "IMAGE_DATA_WIDTH", 8), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    ZV_FRAME_OUT_INFO frame{};
    EXPECT_NE(ZV_GetFrame(handle, &frame, 1500), ZV_OK);
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
    ASSERT_TRUE(ok(simControl("stream 0 blocks 0")));
    EXPECT_TRUE(log.waitFor("cut by its announced block count 200"));
}

TEST_F(Usb3Camera, SecondProcessSeesTheCameraInUse)
{
    // The interface is claimed: another program lists the camera as not accessible, cannot connect, and its
    // enumeration does not open it (its command thread would take this process's replies).
    EXPECT_EQ(runSecondProcess(info.SpecialInfo.stUsb3Info.chDeviceGUID), 0);
    uint32_t v = 0x5A5A;
    ASSERT_TRUE(ok(simControl("user 0 7008 5a5a")));
    EXPECT_EQ(ZV_ReadMemory(handle, &v, 0x7008, 4, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(v, 0x5A5Au);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    grabAndVerify(1, 1280, 1024, 0x01080001, 1);
}

// Waits until the camera is listed again after a plug-in.
bool listedAgain()
{
    for (int i = 0; i < 50; ++i) {
        if (!usbCameras().empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(Usb3HighSpeedLink, WarnedAndGrabbedWithRealignmentInItsPacketSize)
{
    const LogWatch log;
    ASSERT_TRUE(ok(simControl("fault 0 highspeed 1")));
    ASSERT_TRUE(ok(simControl("unplug 0")));
    ASSERT_TRUE(ok(simControl("plug 0")));
    ASSERT_TRUE(listedAgain());
    // A cut block of 512-byte packets: the leader lies off the 1024-byte grid of a SuperSpeed link.
    ASSERT_TRUE(ok(simControl("fault 0 partial 1536")));
    ZV_DEVICE_INFO cam = usbCameras().at(0);
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &cam), ZV_OK);
    ASSERT_EQ(ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
    for (int i = 0; i < 2; ++i) {
        ZV_FRAME_OUT_INFO frame{};
        ASSERT_EQ(ZV_GetFrame(h, &frame, 5000), ZV_OK);
        const auto id = static_cast<uint32_t>(static_cast<uint8_t>(frame.pBufAddr[0] * 53));
        size_t bad = 0;
        for (size_t b = 0; b < frame.nFrameLen; ++b)
            bad += frame.pBufAddr[b] != zvusbsim::patternByte(id, b);
        EXPECT_EQ(bad, 0u);
        ZV_FreeFrame(h, &frame);
    }
    EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK);
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    EXPECT_TRUE(log.waitFor("below SuperSpeed (HighSpeed"));
    ASSERT_TRUE(ok(simControl("fault 0 partial 0")));
    ASSERT_TRUE(ok(simControl("fault 0 highspeed 0")));
    ASSERT_TRUE(ok(simControl("unplug 0")));
    ASSERT_TRUE(ok(simControl("plug 0")));
    EXPECT_TRUE(listedAgain());
}

// Run with two cameras behind two hubs, each on the hub's port 1 (zvusbsim --camera 1:3.1 --camera 1:4.1).
TEST(Usb3Hubs, CamerasBehindHubsHaveTheirOwnPathsAndOpenTheirOwnCamera)
{
    const char* listed = std::getenv(zvusbsim::CamerasEnv);
    ASSERT_NE(listed, nullptr);
    std::vector<std::string> paths;
    for (std::string rest = listed; !rest.empty();) {
        const size_t comma = rest.find(',');
        paths.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    ASSERT_EQ(paths, (std::vector<std::string>{"65539.1", "65540.1"}));
    const auto cams = usbCameras();
    ASSERT_EQ(cams.size(), 2u);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const ZV_DEVICE_INFO* cam = nullptr;
        for (const auto& c : cams)
            if (paths[i] == c.SpecialInfo.stUsb3Info.chDeviceGUID)
                cam = &c;
        ASSERT_NE(cam, nullptr);
        void* h = nullptr;
        ASSERT_EQ(ZV_CreateDevice(&h, cam), ZV_OK);
        ASSERT_EQ(ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE), ZV_OK);
        // The register written lands in this camera, not in the other.
        uint32_t v = 0x100 + static_cast<uint32_t>(i);
        EXPECT_EQ(ZV_WriteMemory(h, &v, 0x7000, 4, ZV_PORT_DEVICE), ZV_OK);
        EXPECT_EQ(simControl("user " + std::to_string(i) + " 7000"), "ok value=" + std::to_string(v));
        EXPECT_EQ(simControl("user " + std::to_string(1 - i) + " 7000"),
                  "ok value=" + std::to_string(i == 0 ? 0 : 0x100));
        EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
        EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    }
}

} // namespace
