// The USB transport (manager, device I/O, stream capture) on the real libusb against the emulated camera, run under
// zvusbsim: discovery by path, opening, register commands, the pass-through channel, streaming in raw and
// line-packet mode with every pixel checked, faults, and an unplug while grabbing followed by a re-plug.
#include "FrameStream.h"
#include "SimControl.h"

#include "DeviceInstance/Usb3Device/CameraInfo.h"
#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"
#include "DeviceInstance/Usb3Device/Wire/UserProtocol.h"
#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace up = zv::usb3::userproto;

const char* const CameraPath = "65540"; // bus 1, port 4

void sim(const std::string& command)
{
    const std::string answer = zvusbsim::simControl(command);
    ASSERT_EQ(answer.substr(0, 2), "ok") << command << ": " << answer;
}

long long simStat(const char* key) { return zvusbsim::simStat(zvusbsim::simControl("stats 0"), key); }

template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 10000ms)
{
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

ZvUsbManager& manager() { return *ZvUsbManager::instance(); }

// An open camera, closed again at the end of each test; the emulator's camera is put back as it was.
class UsbManagerEmulated : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitFor([] { return manager().DeviceCount() == 1; })) << "camera not listed";
        m_device = manager().OpenDevice(CameraPath);
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override
    {
        if (m_device) {
            EXPECT_TRUE(manager().CloseDevice(m_device));
        }
        sim("fault 0 silent 0");
        sim("fault 0 crc 0");
        sim("fault 0 short 0");
        sim("fault 0 stalled 0");
        sim("stream 0 blocks 0");
        sim("stream 0 mode raw");
        sim("stream 0 fps 30");
    }

    // One user-protocol exchange over the pass-through channel; returns the answer bytes.
    std::vector<uint8_t> userExchange(const std::vector<uint8_t>& command, size_t answerBytes)
    {
        EXPECT_TRUE(manager().CameraSendBuffer(m_device, command.data(), static_cast<uint32_t>(command.size()), 1000));
        std::vector<uint8_t> answer;
        const auto end = Clock::now() + 5s;
        while (answer.size() < answerBytes && Clock::now() < end) {
            uint8_t buffer[4096];
            int length = sizeof buffer;
            if (manager().CameraReadBuffer(m_device, buffer, &length, 200))
                answer.insert(answer.end(), buffer, buffer + length);
        }
        return answer;
    }

    void startRaw(int width, int height)
    {
        sim("stream 0 size " + std::to_string(width) + " " + std::to_string(height) + " 1");
        manager().SetWH(m_device, width, height, 8);
        manager().SetPixelSize(m_device, 1);
        // Buffers for a test thread that a loaded machine holds up for a few frame periods.
        manager().SetBufferCount(m_device, 8, 16);
        ASSERT_TRUE(manager().StartAcq(m_device));
    }

    // Takes `count` frames; each must be whole, in order, and carry the pattern in every pixel.
    // Camera skips counted from `skippedAtStart` on (default: now) may explain gaps.
    void expectFrames(int count, int width, int height, bool lineMode = false, long long skippedAtStart = -1)
    {
        uint32_t previous = 0;
        uint32_t gaps = 0;
        if (skippedAtStart < 0)
            skippedAtStart = simStat("skipped");
        uint64_t droppedAtStart = 0; // counted from the first frame on: a stream joined mid-frame starts with a cut one
        for (int i = 0; i < count; ++i) {
            CAMERA_INFO* frame = nullptr;
            ASSERT_TRUE(manager().CameraGetImage(m_device, &frame, 3000)) << "frame " << i;
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->nWidth, static_cast<uint32_t>(width));
            EXPECT_EQ(frame->nHeight, static_cast<uint32_t>(height));
            if (i == 0)
                droppedAtStart = static_cast<ZvUsbDevice*>(m_device)->streamStats().framesDropped;
            if (i > 0) {
                EXPECT_GT(frame->nFrameId, previous) << "frames out of order";
                gaps += frame->nFrameId - previous - 1;
            }
            previous = frame->nFrameId;
            if (lineMode) {
                EXPECT_EQ(frame->nInfoWord0, zvusbsim::lineInfoWord0(frame->nFrameId));
                EXPECT_EQ(frame->nInfoWord6, zvusbsim::lineInfoWord6(frame->nFrameId));
            }
            const size_t bytes = static_cast<size_t>(width) * height;
            for (size_t p = 0; p < bytes; ++p)
                ASSERT_EQ(frame->pData[p], zvusbsim::patternByte(frame->nFrameId, p))
                    << "frame " << frame->nFrameId << " pixel " << p % width << "," << p / width;
        }
        // A gap in the frame ids is only allowed where the camera itself dropped frames (an emulator starved by a
        // loaded machine holds back at most a second of them); the host's drops are shown for the diagnosis.
        if (gaps > 0) {
            EXPECT_GT(simStat("skipped"), skippedAtStart)
                << gaps << " frames lost, none skipped by the camera; the host dropped "
                << static_cast<ZvUsbDevice*>(m_device)->streamStats().framesDropped - droppedAtStart;
        }
    }

    void* m_device = nullptr;
};

TEST_F(UsbManagerEmulated, ListedByPathAndOpenedOnceAtATime)
{
    EXPECT_EQ(manager().DeviceCount(), 1);
    ASSERT_NE(manager().GetDeviceIDForIndex(0), nullptr);
    EXPECT_STREQ(manager().GetDeviceIDForIndex(0), CameraPath);
    EXPECT_EQ(manager().GetDeviceIDForIndex(1), nullptr);
    EXPECT_EQ(manager().OpenDevice(CameraPath), nullptr); // already open
    EXPECT_EQ(manager().OpenDevice("65541"), nullptr);    // no camera there
    ASSERT_TRUE(manager().CloseDevice(m_device));
    EXPECT_FALSE(manager().CloseDevice(m_device));
    m_device = manager().OpenDevice(CameraPath);
    ASSERT_NE(m_device, nullptr);
    uint8_t value[4] = {1, 2, 3, 4};
    EXPECT_TRUE(manager().SetupCommand(m_device, 0x100, value, 4, 1000)); // the reopened device works
}

TEST_F(UsbManagerEmulated, RegisterWritesReadBack)
{
    struct Case {
        uint32_t address;
        std::vector<uint8_t> data;
    } cases[] = {
        {0x00000000, {0x42}},
        {0x00001234, {0x7E, 0x7D, 0x5E, 0x5D}}, // bytes that travel stuffed
        {0x7E7D0001, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {0x00020000, std::vector<uint8_t>(248, 0x7E)}, // the largest write
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(manager().SetupCommand(m_device, c.address, c.data.data(), static_cast<uint32_t>(c.data.size()),
                                           1000))
            << std::hex << c.address;
        std::vector<uint8_t> back(c.data.size());
        ASSERT_TRUE(manager().ReadCommand(m_device, c.address, back.data(), static_cast<uint32_t>(back.size()), 1000));
        EXPECT_EQ(back, c.data) << std::hex << c.address;
    }
    const std::vector<uint8_t> tooLong(249, 1);
    const long long before = simStat("register_frames");
    EXPECT_FALSE(manager().SetupCommand(m_device, 0x10, tooLong.data(), 249, 1000));
    EXPECT_EQ(simStat("register_frames"), before); // refused without sending
}

TEST_F(UsbManagerEmulated, CommandsFailAtTheirTimeOutWhileTheCameraIsSilentOrGarbled)
{
    uint8_t value[4] = {9, 8, 7, 6};
    for (const char* fault : {"silent", "crc"}) {
        sim(std::string("fault 0 ") + fault + " 1");
        const auto start = Clock::now();
        EXPECT_FALSE(manager().SetupCommand(m_device, 0x200, value, 4, 300)) << fault;
        const auto spent = Clock::now() - start;
        EXPECT_GE(spent, 300ms) << fault;
        EXPECT_LT(spent, 3000ms) << fault;
        uint8_t back[4];
        EXPECT_FALSE(manager().ReadCommand(m_device, 0x200, back, 4, 300)) << fault;
        sim(std::string("fault 0 ") + fault + " 0");
    }
    EXPECT_TRUE(manager().SetupCommand(m_device, 0x200, value, 4, 1000)); // answered again
}

TEST_F(UsbManagerEmulated, UserProtocolInPassThroughPiecesOf200Bytes)
{
    uint8_t model[up::ReadCmdLength];
    up::packRead(0x603C, model);
    EXPECT_EQ(userExchange({model, model + 3}, up::ReadReplyLength),
              (std::vector<uint8_t>{up::Ack, 0, 0, 0, 0x0A}));

    // 100 writes (700 bytes) leave as 4 pass-through frames: 200, 200, 200 and 100 bytes.
    std::vector<uint8_t> writes;
    for (uint32_t i = 0; i < 100; ++i) {
        uint8_t cmd[up::WriteCmdLength];
        up::packWrite(0x7000 + i, 0xA5000000u + i, cmd);
        writes.insert(writes.end(), cmd, cmd + sizeof cmd);
    }
    const long long framesBefore = simStat("register_frames");
    EXPECT_EQ(userExchange(writes, 100), std::vector<uint8_t>(100, up::Ack));
    EXPECT_EQ(simStat("register_frames") - framesBefore, 4);
    for (uint32_t i : {0u, 57u, 99u}) {
        char command[32];
        std::snprintf(command, sizeof command, "user 0 %x", 0x7000 + i);
        EXPECT_EQ(zvusbsim::simControl(command), "ok value=" + std::to_string(0xA5000000u + i));
    }
}

TEST_F(UsbManagerEmulated, UserProtocolClassOverThePassThroughChannel)
{
    // The protocol object on the device's pass-through channel, as the USB3 device class plugs them together.
    ZvUsb3UserProtocol protocol;
    protocol.registerCallBack(
        [this](void* buffer, int* length) { return manager().CameraReadBuffer(m_device, buffer, length, 1000); },
        [this](void* buffer, int length) {
            return manager().CameraSendBuffer(m_device, buffer, static_cast<uint32_t>(length), 1000);
        });
    uint32_t value = 0;
    ASSERT_TRUE(protocol.read(0x603C, &value, 4, 1000));
    EXPECT_EQ(value, 0x0Au);
    value = 0xCAFE0001;
    ASSERT_TRUE(protocol.write(0x0010, &value, 4, 1000));
    EXPECT_EQ(zvusbsim::simControl("user 0 10"), "ok value=" + std::to_string(0xCAFE0001u));
    value = 0;
    ASSERT_TRUE(protocol.read(0x0010, &value, 4, 1000));
    EXPECT_EQ(value, 0xCAFE0001u);
    EXPECT_FALSE(protocol.write(0x603C, &value, 4, 1000)); // the camera refuses: the model register is read-only
    EXPECT_EQ(zvusbsim::simControl("user 0 603c"), "ok value=10");
}

TEST_F(UsbManagerEmulated, RawFramesStreamedStoppedAndRestarted)
{
    startRaw(640, 480);
    expectFrames(10, 640, 480);
    ASSERT_TRUE(manager().StopAcq(m_device));
    CAMERA_INFO* frame = nullptr;
    EXPECT_FALSE(manager().CameraGetImage(m_device, &frame, 0));
    ASSERT_TRUE(manager().StartAcq(m_device));
    expectFrames(5, 640, 480);
}

TEST_F(UsbManagerEmulated, FullSizeFramesAnnouncedWithTheCamerasBlockCount)
{
    // Cameras announce 305 blocks; a 1280x1024 Mono8 frame has 320, which the assembly still takes whole.
    sim("stream 0 blocks 305");
    startRaw(1280, 1024);
    expectFrames(3, 1280, 1024);
}

TEST_F(UsbManagerEmulated, ShortTransfersStillMakeWholeFrames)
{
    sim("fault 0 short 20000");
    startRaw(640, 480);
    expectFrames(4, 640, 480);
}

TEST_F(UsbManagerEmulated, StalledStreamResumes)
{
    startRaw(640, 480);
    expectFrames(2, 640, 480);
    const long long skippedBeforeStall = simStat("skipped");
    sim("fault 0 stalled 1");
    CAMERA_INFO* frame = nullptr;
    // Frames already received may still come out; then nothing until the stream moves again.
    const auto end = Clock::now() + 5s;
    while (manager().CameraGetImage(m_device, &frame, 1500) && Clock::now() < end) {
    }
    EXPECT_LT(Clock::now(), end) << "frames kept coming from a stalled stream";
    sim("fault 0 stalled 0");
    // The frame cut by the stall is finished first; the camera dropped those of the stall but the last second.
    ASSERT_TRUE(manager().CameraGetImage(m_device, &frame, 3000));
    expectFrames(3, 640, 480, false, skippedBeforeStall);
}

TEST_F(UsbManagerEmulated, LinePacketFrames)
{
    sim("stream 0 mode line");
    manager().SetPixelSize(m_device, 1);
    manager().SetBufferCount(m_device, 8, 16);
    ASSERT_TRUE(manager().StartAcq(m_device));
    expectFrames(3, 1000, 1000, true);
}

std::atomic<int> g_offline{0};
void onOffline(void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

TEST_F(UsbManagerEmulated, UnplugWhileGrabbingEndsInOneOfflineCallbackAndReplugIsListed)
{
    g_offline = 0;
    manager().registerOfflineCallBack(m_device, &onOffline, &g_offline);
    startRaw(640, 480);
    expectFrames(2, 640, 480);
    sim("unplug 0");
    ASSERT_TRUE(waitFor([] { return g_offline > 0; })) << "no offline callback";
    EXPECT_TRUE(waitFor([] { return manager().DeviceCount() == 0; }));
    std::this_thread::sleep_for(300ms); // room for a second, wrong callback
    EXPECT_EQ(g_offline, 1);
    uint8_t value[4] = {};
    EXPECT_FALSE(manager().ReadCommand(m_device, 0x10, value, 4, 200));

    sim("plug 0");
    ASSERT_TRUE(waitFor([] { return manager().DeviceCount() == 1; })) << "re-plugged camera not listed";
    EXPECT_STREQ(manager().GetDeviceIDForIndex(0), CameraPath);
    EXPECT_EQ(manager().OpenDevice(CameraPath), nullptr); // the old device is still open under that path
    ASSERT_TRUE(manager().CloseDevice(m_device));         // closing it cancels what was in flight
    m_device = manager().OpenDevice(CameraPath);
    ASSERT_NE(m_device, nullptr);
    EXPECT_EQ(g_offline, 1);
    startRaw(640, 480);
    expectFrames(2, 640, 480);
}

// Run with several cameras (see CMakeLists.txt): every path the emulator announces is listed, in bus order.
TEST(UsbManagerDiscovery, EveryCameraListedByBusAndPort)
{
    const char* expected = std::getenv(zvusbsim::CamerasEnv);
    ASSERT_NE(expected, nullptr);
    std::vector<std::string> paths;
    for (std::string rest = expected; !rest.empty();) {
        const size_t comma = rest.find(',');
        paths.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    ASSERT_TRUE(waitFor([&] { return manager().DeviceCount() == static_cast<int>(paths.size()); }));
    std::vector<std::string> listed;
    for (int i = 0; i < manager().DeviceCount(); ++i)
        listed.push_back(manager().GetDeviceIDForIndex(i));
    std::sort(listed.begin(), listed.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(listed, paths);
    std::vector<void*> open;
    for (const std::string& p : paths) {
        open.push_back(manager().OpenDevice(p.c_str()));
        EXPECT_NE(open.back(), nullptr) << p;
    }
    for (void* d : open)
        EXPECT_TRUE(manager().CloseDevice(d));
}

} // namespace
