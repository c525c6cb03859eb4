// GigeDevice itself against the simulator in the bench, for what the C interface cannot reach: an access mode
// above 2, a first heartbeat failure while image packets are still being reported or while idle, register access
// of short and unaligned nodes, and writes without control.
#include "../GevLib/GevBench.h"
#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <thread>

namespace {

// The fixture keeps the enumerated entry whose nAdapterIp equals this adapter address.
constexpr uint32_t kAdapter0 = 0xA9FE0101u;

// Subclass that reaches GigeDevice's protected state so the tests can set and inspect the
// acquisition and offline flags directly.
class TestDevice : public GigeDevice {
public:
    // Grabbing is not built here; the flag is what the loss handling looks at.
    void pretendGrabbing(bool on) { m_isAcquisitionStopped = !on; }
    bool offline() const { return m_isDevOffline; }
};

class GigeDeviceNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = gevtest::bench();
        ASSERT_EQ(m_bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
        std::deque<ZV_DEVICE_INFO> list;
        // If several entries match the adapter, the last one wins. It must be the simulator with
        // serial SIM0001.
        GigeDevice::enumDevice(list, 300);
        for (const auto& info : list)
            if (info.SpecialInfo.stGigEInfo.nAdapterIp == kAdapter0)
                m_info = info;
        ASSERT_STREQ(m_info.chSerialNumber, "SIM0001");
        // A ring buffer of the last 2000 lines, installed as the default logger at debug level.
        // logged() searches this buffer for the device's messages.
        m_log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
        auto logger = std::make_shared<spdlog::logger>("gige-test", m_log);
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
        m_device.setDevInfo(&m_info);
    }
    void TearDown() override
    {
        // The grabbing flag is cleared before disconnecting, so the disconnect runs as it would
        // for an idle camera.
        m_device.pretendGrabbing(false);
        m_device.disconnectDevice();
    }
    // Counts the lines in the ring buffer that contain the text. One line adds at most 1.
    int logged(const std::string& text)
    {
        int n = 0;
        for (const auto& line : m_log->last_formatted())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Assembles the big-endian register value; for example, bytes 00 00 00 02 give 2.
    uint32_t ccp()
    {
        unsigned char b[4] = {};
        EXPECT_EQ(m_device.readMemory(b, 0x0A00, 4, ZV_PORT_DEVICE), ZV_OK);
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
    void mute(const char* seconds) { fault(std::string("mute ") + seconds); }
    void fault(const std::string& setting)
    {
        // Sends "0 fault <setting>" to the first simulator's control port and expects "ok" as the
        // reply.
        EXPECT_EQ(gevtest::simCommand(m_bench.control[0], "0 fault " + setting), "ok") << setting;
    }
    // Polls every 10 ms, at most ms/10 times; for example, 10000 gives 1000 polls. The log is
    // checked once more after the loop.
    bool waitLogged(const std::string& text, int ms)
    {
        for (int i = 0; i < ms / 10 && logged(text) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return logged(text) > 0;
    }

    gevtest::Bench m_bench;
    ZV_DEVICE_INFO m_info{};
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_log;
    TestDevice m_device;
};

std::atomic<int> g_offline{0};
void onOffline(void*)
{
    ++g_offline;
}

// Through GigeDevice, an out-of-range mode connects exclusively (CCP 1). A second connect then
// returns ZV_OK and leaves the privilege unchanged.
TEST_F(GigeDeviceNet, AccessModeAboveTwoConnectsExclusively)
{
    ASSERT_EQ(m_device.connectDevice(static_cast<_ZV_ACCESS_MODE_>(5)), ZV_OK);
    EXPECT_EQ(ccp(), 1u);
    EXPECT_EQ(m_device.connectDevice(ZV_ACCESS_CONTROL), ZV_OK); // already connected
    EXPECT_EQ(ccp(), 1u);
}

TEST_F(GigeDeviceNet, MessageChannelEventsAreLoggedWithTheirText)
{
    ASSERT_EQ(m_device.connectDevice(ZV_ACCESS_CONTROL), ZV_OK);
    // Two events are injected: 0x9001 with data, logged as device-specific, and 0x0003, logged as
    // the start of exposure.
    EXPECT_EQ(gevtest::simCommand(m_bench.control[0], "0 event 9001 A1B2"), "ok");
    EXPECT_EQ(gevtest::simCommand(m_bench.control[0], "0 event 0003"), "ok");
    const auto both = [&] {
        return logged("dev:ZvCamSim(SIM0001), func:loc_msg_channel_cb, [INFO] -device-specific event: 0x9001") == 1 &&
               logged("func:loc_msg_channel_cb, [INFO] -start of exposure") == 1;
    };
    for (int i = 0; i < 200 && !both(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(both());
    m_device.disconnectDevice();
    // After disconnecting, the camera number belongs to no device: a late event names only the number.
    GigeDevice::loc_msg_channel_cb(m_device.cameraId() == 0 ? 1 : m_device.cameraId(), MESSAGECHANNEL_PARAMETER{});
    EXPECT_GE(logged("func:loc_msg_channel_cb, [INFO] -unknown event"), 1);
}

// A feeder thread logs image-packet warnings every 10 ms for up to about 4 s. While the camera is
// muted for 1.5 s, the loss check sees the packet time point change and keeps the device online.
TEST_F(GigeDeviceNet, CcpLostWhilePacketsArriveKeepsTheDeviceOnline)
{
    g_offline = 0;
    m_device.registerOfflineCallBack(onOffline, nullptr);
    ASSERT_EQ(m_device.connectDevice(ZV_ACCESS_CONTROL), ZV_OK);
    ASSERT_EQ(m_device.setHeartbeatTimeout(1000), 0u);
    m_device.pretendGrabbing(true);
    const uint8_t id = m_device.cameraId();

    std::atomic<bool> feeding{true};
    std::thread packets([&] {
        for (int i = 0; i < 400 && feeding; ++i) {
            GigeDevice::loc_ctrl_channel_cb(id, "[W] Captured img packet", GEV_LOG_WARNING);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    mute("1.5");
    const auto lost = [&] { return logged("CCP lost") > 0; };
    for (int i = 0; i < 300 && !lost(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The extra 1.5 s lets the muted period end and the loss check finish before the feeding
    // stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    feeding = false;
    packets.join();
    EXPECT_TRUE(lost());
    EXPECT_GE(logged("tmpTimePoint != g_capturePacketTimePointMap[m_cameraId]"), 1);
    EXPECT_FALSE(m_device.offline());
    EXPECT_EQ(g_offline.load(), 0);
    // The CCP reads 2 again, so control was kept through the loss.
    EXPECT_EQ(ccp(), 2u); // the camera answers again and is still ours

    // Without packets the same loss makes it offline, once.
    mute("3");
    // The second mute lasts 3 s with no packets. The test waits up to 6 s for exactly one offline
    // callback.
    for (int i = 0; i < 600 && g_offline.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_offline.load(), 1);
    EXPECT_TRUE(m_device.offline());
}

TEST_F(GigeDeviceNet, OneMissedHeartbeatWhileIdleKeepsTheCamera)
{
    g_offline = 0;
    m_device.registerOfflineCallBack(onOffline, nullptr);
    ASSERT_EQ(m_device.connectDevice(ZV_ACCESS_CONTROL), ZV_OK);
    ASSERT_EQ(m_device.setHeartbeatTimeout(1000), 0u);
    // One heartbeat read and its retries go unanswered; the camera answers everything else.
    fault("ccp-miss 3");
    ASSERT_TRUE(waitLogged("CCP lost", 10000));
    ASSERT_TRUE(waitLogged("CCP reconnection", 10000));
    m_device.waitCallbacksIdle(); // the loss check has decided
    EXPECT_FALSE(m_device.offline());
    EXPECT_EQ(g_offline.load(), 0);
    EXPECT_EQ(ccp(), 2u);
}

TEST_F(GigeDeviceNet, ShortAndUnalignedNodesKeepTheirNeighbours)
{
    ASSERT_EQ(m_device.connectDevice(ZV_ACCESS_CONTROL), ZV_OK);
    const long name = 0x00E8; // the user-defined name: 16 bytes of device memory
    // Starting from "ABCDEFGH", the writes give AxyDEFGH, then AxyDeFGH, then AxyDeFghij. Each
    // write must leave the neighbouring bytes as they were.
    ASSERT_EQ(m_device.writeMemory("ABCDEFGH", name, 8, ZV_PORT_DEVICE), ZV_OK);
    struct Case {
        long offset;
        const char* value;
    } writes[] = {{1, "xy"}, {4, "e"}, {6, "ghij"}};
    for (const auto& w : writes)
        EXPECT_EQ(m_device.writeMemory(w.value, name + w.offset, static_cast<long>(strlen(w.value)), ZV_PORT_DEVICE),
                  ZV_OK)
            << w.offset;
    char back[12] = {};
    ASSERT_EQ(m_device.readMemory(back, name, 12, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(std::string(back, 10), "AxyDeFghij");
    struct Read {
        long offset;
        long length;
        const char* expected;
    } reads[] = {{3, 1, "D"}, {1, 2, "xy"}, {5, 3, "Fgh"}, {0, 3, "Axy"}, {7, 4, "hij\0"}};
    for (const auto& r : reads) {
        char got[8] = {};
        EXPECT_EQ(m_device.readMemory(got, name + r.offset, r.length, ZV_PORT_DEVICE), ZV_OK) << r.offset;
        EXPECT_EQ(std::string(got, static_cast<size_t>(r.length)), std::string(r.expected, static_cast<size_t>(r.length)))
            << r.offset;
    }
}

// A monitor connection refuses every write with ZV_E_GIGE_ACCESS_DENIED: an aligned word, 8 bytes,
// and an unaligned pair. The CCP stays 0.
TEST_F(GigeDeviceNet, WritesWithoutControlAreRefused)
{
    ASSERT_EQ(m_device.connectDevice(ZV_ACCESS_MONITOR), ZV_OK);
    const unsigned char value[4] = {0, 0, 0x13, 0x88};
    EXPECT_EQ(m_device.writeMemory(value, 0x0938, 4, ZV_PORT_DEVICE), ZV_E_GIGE_ACCESS_DENIED);
    EXPECT_EQ(m_device.writeMemory("abcdefgh", 0x00E8, 8, ZV_PORT_DEVICE), ZV_E_GIGE_ACCESS_DENIED);
    EXPECT_EQ(m_device.writeMemory("ab", 0x00E9, 2, ZV_PORT_DEVICE), ZV_E_GIGE_ACCESS_DENIED);
    EXPECT_EQ(ccp(), 0u) << "a monitor takes nothing";
    EXPECT_EQ(m_device.disconnectDevice(), ZV_OK);
}

} // namespace
