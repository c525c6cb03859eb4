// Grabbing from the simulator through the C interface: frames complete, in order and with the test pattern in
// every pixel, by ZV_GetFrame and by the image callback; repeated starts; the stream channel released at stop;
// frames still queued at stop; the packet size fallback; a pulled link; packet resend under random loss.
#include "GigeNetSupport.h"

#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <span>

using namespace gigetest;
namespace tp = zv::gige;

namespace {

constexpr uint32_t kScp0 = 0x0D00;
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

std::string cameraNamespace()
{
    const char* prefix = std::getenv("ZV_NETBENCH_PREFIX");
    return prefix ? std::string(prefix) + "-c1" : std::string();
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Pixels of a frame that do not hold the simulator's pattern for its block id.
size_t patternErrors(const ZV_FRAME_OUT_INFO& f)
{
    const size_t size = tp::patternImageSize(f.enPixelType, f.nWidth, f.nHeight);
    if (f.pBufAddr == nullptr || size == 0 || f.nFrameLen < size)
        return static_cast<size_t>(f.nWidth) * f.nHeight + 1;
    return tp::countPatternErrors(std::span<const uint8_t>(f.pBufAddr, size), f.enPixelType, f.nFrameIndex, f.nWidth,
                                  f.nHeight);
}

// What a run of frames looked like.
struct FrameLog {
    std::vector<uint64_t> ids;
    size_t incomplete = 0;
    size_t wrongPixels = 0;
    size_t wrongGeometry = 0;
    size_t wrongLength = 0;
    uint64_t resendRequested = 0;

    void add(const ZV_FRAME_OUT_INFO& f, uint32_t pixelFormat)
    {
        ids.push_back(f.nFrameIndex);
        incomplete += f.nLostPacket != 0;
        wrongGeometry += f.nWidth != kWidth || f.nHeight != kHeight || f.enPixelType != pixelFormat;
        wrongPixels += patternErrors(f);
        // The frame is as long as its pixels: packed formats take their real share of a byte.
        wrongLength += f.nFrameLen != (static_cast<uint64_t>(f.nWidth) * ((f.enPixelType >> 16) & 0xFF) + 7) / 8 * f.nHeight;
        resendRequested += f.nReserved1;
    }
    // Block ids that do not follow their predecessor.
    size_t gaps() const
    {
        size_t n = 0;
        for (size_t i = 1; i < ids.size(); ++i)
            n += ids[i] != ids[i - 1] + 1;
        return n;
    }
};

class GigeGrab : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = gevtest::bench();
        ASSERT_EQ(m_bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
        m_cam = std::make_unique<Camera>(serial(1), ZV_ACCESS_CONTROL);
        ASSERT_NE(m_cam->handle(), nullptr);
        configure("Mono8", 20.0f);
    }

    void TearDown() override
    {
        run("ip -n " + cameraNamespace() + " link set eth0 mtu 1500");
        run(std::string(std::getenv("ZV_SOURCE_DIR") ? std::getenv("ZV_SOURCE_DIR") : ".") +
            "/scripts/netbench/link.sh up 1");
        sim(m_bench, 0, "fault loss 0");
        if (m_cam)
            ZV_StopGrabbing(h());
        m_cam.reset();
    }

    void* h() const { return m_cam->handle(); }

    void configure(const char* pixelFormat, float fps)
    {
        ASSERT_EQ(ZV_XML_SetIntValue(h(), "Width", kWidth), ZV_OK);
        ASSERT_EQ(ZV_XML_SetIntValue(h(), "Height", kHeight), ZV_OK);
        ASSERT_EQ(ZV_XML_SetEnumValueStr(h(), "PixelFormat", pixelFormat), ZV_OK);
        ASSERT_EQ(ZV_XML_SetFloatValue(h(), "AcquisitionFrameRate", fps), ZV_OK);
        ZV_XML_ENUMVALUE format{};
        ASSERT_EQ(ZV_XML_GetEnumValue(h(), "PixelFormat", &format), ZV_OK);
        m_pixelFormat = format.nCurValue;
    }

    // Takes count frames with ZV_GetFrame, checking each before it goes back.
    FrameLog takeFrames(size_t count, uint32_t timeoutMs = 1000)
    {
        FrameLog log;
        for (size_t i = 0; i < count; ++i) {
            ZV_FRAME_OUT_INFO f{};
            const uint32_t ret = ZV_GetFrame(h(), &f, timeoutMs);
            EXPECT_EQ(ret, ZV_OK) << "frame " << i;
            if (ret != ZV_OK)
                break;
            log.add(f, m_pixelFormat);
            EXPECT_EQ(ZV_FreeFrame(h(), &f), ZV_OK);
        }
        return log;
    }

    uint64_t simTestPackets() { return std::stoull("0" + gevtest::simStatus(m_bench.control[0], "test")); }

    gevtest::Bench m_bench;
    std::unique_ptr<Camera> m_cam;
    uint32_t m_pixelFormat = 0;
};

void expectClean(const FrameLog& log, size_t count)
{
    EXPECT_EQ(log.ids.size(), count);
    EXPECT_EQ(log.incomplete, 0u);
    EXPECT_EQ(log.wrongGeometry, 0u);
    EXPECT_EQ(log.wrongPixels, 0u);
    EXPECT_EQ(log.wrongLength, 0u);
    EXPECT_EQ(log.gaps(), 0u);
}

class GigeGrabFormat : public GigeGrab, public ::testing::WithParamInterface<const char*> {};

TEST_P(GigeGrabFormat, FramesArriveCompleteInOrderWithThePattern)
{
    // A slow camera: the application would have to stall for three frame periods to lose one in the queue.
    configure(GetParam(), 10.0f);
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    EXPECT_EQ(ZV_StartGrabbing(h()), ZV_OK); // already running: nothing new starts
    EXPECT_EQ(ZV_IsGrabbingStarted(h()), 1u);
    expectClean(takeFrames(10), 10);
    // The search found the bench path's limit and the camera streams with it.
    EXPECT_EQ(m_cam->intValue("GevSCPSPacketSize"), 1500);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    // The camera no longer streams to us.
    EXPECT_EQ(m_cam->reg(kScp0) & 0xFFFF, 0u);
    EXPECT_EQ(m_cam->intValue("GevSCPHostPort"), 0);
    EXPECT_EQ(ZV_IsGrabbingStarted(h()), 0u);
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, GigeGrabFormat, ::testing::Values("Mono8", "Mono16", "Mono12Packed"));

// Jumbo packets end to end (bench links of 9000 bytes): the packet size search finds 9000 and frames arrive intact.
TEST_F(GigeGrab, JumboPacketsEndToEnd)
{
    const char* mtu = std::getenv("ZV_NETBENCH_MTU");
    if (mtu == nullptr || std::atoi(mtu) < 9000)
        GTEST_SKIP() << "needs scripts/netbench.sh --mtu 9000";
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    ZV_XML_INTVALUE size{};
    ASSERT_EQ(ZV_XML_GetIntValue(h(), "GevSCPSPacketSize", &size), ZV_OK);
    EXPECT_EQ(size.nCurValue, 9000);
    expectClean(takeFrames(10), 10);
}

TEST_F(GigeGrab, SecondStartSkipsThePacketSizeSearch)
{
    const uint64_t before = simTestPackets();
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    const uint64_t afterFirst = simTestPackets();
    EXPECT_GT(afterFirst, before);
    expectClean(takeFrames(5), 5);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    EXPECT_EQ(m_cam->reg(kScp0) & 0xFFFF, 0u);

    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    EXPECT_EQ(simTestPackets(), afterFirst);
    // The stream channel stayed open and the camera is pointed at it again.
    EXPECT_NE(m_cam->reg(kScp0) & 0xFFFF, 0u);
    expectClean(takeFrames(5), 5);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
}

// The camera's timestamp of each image and its tick rate reach the frame record; the bench runs this also with a
// camera that counts at another rate.
TEST_F(GigeGrab, TimestampsAtTheCamerasTickRate)
{
    const int64_t tickHz = m_cam->intValue("GevTimestampTickFrequency");
    const float fps = 20.0f;
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    std::vector<uint64_t> stamps;
    for (int i = 0; i < 10; ++i) {
        ZV_FRAME_OUT_INFO f{};
        ASSERT_EQ(ZV_GetFrame(h(), &f, 2000), ZV_OK);
        stamps.push_back(uint64_t{f.nReserved3[1]} << 32 | f.nReserved3[0]);
        EXPECT_EQ(f.nReserved3[2], static_cast<uint32_t>(tickHz));
        EXPECT_EQ(ZV_FreeFrame(h(), &f), ZV_OK);
    }
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GT(stamps[i], stamps[i - 1]) << i;
    // Frames leave the camera at its frame rate: the mean step is one frame period in ticks (generous bounds for a
    // busy machine; a wrong unit is off by orders of magnitude).
    const double step = static_cast<double>(stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1);
    const double period = static_cast<double>(tickHz) / fps;
    EXPECT_GT(step, 0.5 * period);
    EXPECT_LT(step, 2.0 * period);
}

TEST_F(GigeGrab, ReconnectSearchesThePacketSizeAgain)
{
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    const int64_t found = m_cam->intValue("GevSCPSPacketSize");
    // A power cycle of the camera puts its packet size back to the smallest.
    ZV_XML_INTVALUE size{};
    ASSERT_EQ(ZV_XML_GetIntValue(h(), "GevSCPSPacketSize", &size), ZV_OK);
    ASSERT_LT(size.nMin, found);
    ASSERT_EQ(ZV_XML_SetIntValue(h(), "GevSCPSPacketSize", size.nMin), ZV_OK);
    ASSERT_EQ(ZV_DisconnectDevice(h()), ZV_OK);
    ASSERT_EQ(m_cam->connect(ZV_ACCESS_CONTROL), ZV_OK);
    const uint64_t before = simTestPackets();
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    EXPECT_GT(simTestPackets(), before) << "searched again";
    EXPECT_EQ(m_cam->intValue("GevSCPSPacketSize"), found);
    expectClean(takeFrames(5), 5);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
}

TEST_F(GigeGrab, StopWhileFramesAreQueued)
{
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    // One frame stays with the application while the queue fills up behind it.
    ZV_FRAME_OUT_INFO held{};
    ASSERT_EQ(ZV_GetFrame(h(), &held, 1000), ZV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    ZV_FRAME_OUT_INFO f{};
    EXPECT_EQ(ZV_GetFrame(h(), &f, 0), ZV_E_CALLORDER);
    // The frame lent out before the stop is still intact and goes back.
    EXPECT_EQ(patternErrors(held), 0u);
    EXPECT_EQ(ZV_FreeFrame(h(), &held), ZV_OK);
    // Grabbing again delivers fresh frames, not the ones left in the queue.
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    const FrameLog next = takeFrames(3);
    expectClean(next, 3);
    if (!next.ids.empty()) {
        EXPECT_GT(next.ids.front(), held.nFrameIndex + 3);
    }
}

TEST_F(GigeGrab, QueuedFramesOutlastASilentCamera)
{
    ASSERT_EQ(ZV_XML_SetEnumValueStr(h(), "TriggerMode", "On"), ZV_OK);
    ASSERT_EQ(ZV_XML_SetEnumValueStr(h(), "TriggerSource", "Software"), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ZV_XML_ExecuteCommand(h(), "TriggerSoftware"), ZV_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    // Several image waits pass without an image. Making room for the next frame recycles the oldest of a full
    // queue once; the silence itself must not eat the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    FrameLog log;
    for (ZV_FRAME_OUT_INFO f{}; ZV_GetFrame(h(), &f, 0) == ZV_OK; f = {}) {
        log.add(f, m_pixelFormat);
        EXPECT_EQ(ZV_FreeFrame(h(), &f), ZV_OK);
    }
    EXPECT_GE(log.ids.size(), 2u);
    EXPECT_EQ(log.incomplete, 0u);
    EXPECT_EQ(log.wrongPixels, 0u);
    EXPECT_EQ(log.gaps(), 0u);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    EXPECT_EQ(ZV_XML_SetEnumValueStr(h(), "TriggerMode", "Off"), ZV_OK);
}

struct CallbackFrames {
    std::mutex mutex;
    FrameLog log;
    uint32_t pixelFormat = 0;
};

void onImage(ZV_FRAME_OUT_INFO* frame, void* user)
{
    auto* frames = static_cast<CallbackFrames*>(user);
    std::lock_guard lock(frames->mutex);
    frames->log.add(*frame, frames->pixelFormat);
}

TEST_F(GigeGrab, ImageCallbackGetsEveryFrame)
{
    CallbackFrames frames;
    frames.pixelFormat = m_pixelFormat;
    ASSERT_EQ(ZV_RegisterImageCallBack(h(), onImage, &frames), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(frames.mutex);
            return frames.log.ids.size() >= 15;
        },
        std::chrono::seconds(5)));
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
    std::lock_guard lock(frames.mutex);
    expectClean(frames.log, frames.log.ids.size());
    EXPECT_GE(frames.log.ids.size(), 15u);
    EXPECT_EQ(ZV_RegisterImageCallBack(h(), nullptr, nullptr), ZV_OK);
}

TEST_F(GigeGrab, FailedPacketSizeSearchFallsBackTo1500)
{
    // A camera link narrower than the smallest candidate: no test packet passes, so the search finds nothing.
    ASSERT_TRUE(run("ip -n " + cameraNamespace() + " link set eth0 mtu 700"));
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    EXPECT_EQ(m_cam->intValue("GevSCPSPacketSize"), 1500);
    ASSERT_TRUE(run("ip -n " + cameraNamespace() + " link set eth0 mtu 1500"));
    // Skip what the narrow link may have cut short.
    takeFrames(2);
    expectClean(takeFrames(5), 5);
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);
}

std::atomic<int> g_offline{0};
void onOffline(void* user)
{
    EXPECT_EQ(user, &g_offline);
    ++g_offline;
}

TEST_F(GigeGrab, PulledLinkWhileGrabbingEndsInOneOfflineCallback)
{
    g_offline = 0;
    ASSERT_EQ(ZV_XML_SetIntValue(h(), "GevHeartbeatTimeout", 600), ZV_OK);
    ASSERT_EQ(ZV_RegisterOfflineCallBack(h(), onOffline, &g_offline), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    expectClean(takeFrames(3), 3);
    const std::string linkScript = std::string(std::getenv("ZV_SOURCE_DIR")) + "/scripts/netbench/link.sh";
    ASSERT_TRUE(run(linkScript + " down 1"));
    EXPECT_TRUE(waitUntil([] { return g_offline.load() > 0; }, std::chrono::seconds(10)));
    // The heartbeat keeps failing and the acquisition thread has ended: still one callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(g_offline.load(), 1);
    // Stopping a lost camera ends (its register writes fail) and leaves grabbing stopped.
    const auto start = std::chrono::steady_clock::now();
    ZV_StopGrabbing(h());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ZV_IsGrabbingStarted(h()), 0u);
    ASSERT_TRUE(run(linkScript + " up 1"));
    EXPECT_EQ(ZV_DisconnectDevice(h()), ZV_OK);
    EXPECT_EQ(g_offline.load(), 1);
}

TEST_F(GigeGrab, PacketResendRepairsRandomLoss)
{
    ASSERT_EQ(ZV_GIGE_SetPacketResend(h(), true, 100, 200), ZV_OK);
    bool on = false;
    unsigned char percent = 0;
    uint16_t timeout = 0;
    ASSERT_EQ(ZV_GIGE_GetPacketResend(h(), &on, &percent, &timeout), ZV_OK);
    EXPECT_TRUE(on);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(timeout, 200);

    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    sim(m_bench, 0, "fault loss 0.05");
    takeFrames(2); // frames already under way when the loss began
    const FrameLog log = takeFrames(20);
    expectClean(log, 20);
    // Packets were lost and came again.
    EXPECT_GT(log.resendRequested, 0u);
    sim(m_bench, 0, "fault loss 0");
    ASSERT_EQ(ZV_StopGrabbing(h()), ZV_OK);

    // Without resend the same loss leaves frames incomplete.
    ASSERT_EQ(ZV_GIGE_SetPacketResend(h(), false, 100, 200), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h()), ZV_OK);
    sim(m_bench, 0, "fault loss 0.05");
    takeFrames(2);
    const FrameLog lossy = takeFrames(10);
    EXPECT_GT(lossy.incomplete, 0u);
}

} // namespace
