// Faults that real networks and cameras show, each provoked by the simulator in the bench, and the sound
// behaviour of the host library: a pending acknowledge followed by silence, a failed open after control was taken,
// a stray datagram on the message channel, broadcast-only FORCEIP answers, a camera answering discovery with an
// error, and a camera on the subnet of an adapter's secondary address.
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

class SessionFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        ASSERT_FALSE(m_bench.cameras.empty()) << "runs inside scripts/netbench.sh";
        LogLines::clear();
        // A session an earlier test left behind (a program that ended with the camera open) times out first.
        for (int i = 0; i < 100 && ccp() != "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(ccp(), "0");
    }

    void TearDown() override
    {
        for (const char* f : {"mute 0", "pending-ms 0", "pending-on none", "pending-silent 0", "stray-message 0",
                              "fail-write none"})
            sim(std::string("fault ") + f);
        for (uint8_t cam : {1, 2})
            GEVClose(cam);
    }

    uint32_t open(uint8_t camNr, uint8_t mode)
    {
        const CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
        return GEVInit(camNr, &con, LogLines::logCallback, 0, mode);
    }

    void sim(const std::string& command) { EXPECT_EQ(simCommand(m_bench.control[0], "0 " + command), "ok") << command; }
    std::string ccp() { return simStatus(m_bench.control[0], "ccp"); }

    Bench m_bench;
};

TEST_F(SessionFaults, PendingAcknowledgeThenSilenceStillLetsTheHeartbeatFindTheLoss)
{
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(1, 600), 0u);
    ASSERT_EQ(GEVSetReadWriteParameter(1, 100, 2), 0u);
    sim("fault pending-ms 300");
    sim("fault pending-on 0x0938");
    sim("fault pending-silent 1");
    uint32_t value = 0;
    EXPECT_EQ(gev::low(GEVReadRegister(1, bs::HeartbeatTimeout, 1, &value)), GEV_STATUS_TIMEOUT);
    EXPECT_GE(LogLines::count(1, "[I] ReadRegister[0x00000938]: Pending acknowledge. Wait 300 msec"), 1);
    EXPECT_EQ(gev::load(gev::row(1).pending_ack_in_progress), 0u) << "no read is waiting any more";
    // The camera is gone for good now: the heartbeat, not stuck behind the flag, reports it.
    sim("fault mute 60");
    EXPECT_TRUE(LogLines::waitFor(1, "[E] CCP connection failure", 1, 15000));
}

TEST_F(SessionFaults, FailedOpenAfterControlWasTakenReleasesIt)
{
    // The message channel port cannot be written: the open fails after CCP was written.
    sim("fault fail-write 0x0B00");
    EXPECT_NE(open(1, GEV_CONTROL_EXCLUSIVE), 0u);
    EXPECT_EQ(ccp(), "0") << "not held until the heartbeat time-out";
    sim("fault fail-write none");
    EXPECT_EQ(open(2, GEV_CONTROL_EXCLUSIVE), 0u) << "another session takes it at once";
    EXPECT_EQ(ccp(), "1");
}

std::mutex g_eventMutex;
std::vector<uint16_t> g_eventIds;

bool waitEventCount(size_t n)
{
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(g_eventMutex);
            if (g_eventIds.size() >= n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(SessionFaults, StrayDatagramOnTheMessageChannelIsDropped)
{
    {
        std::lock_guard lock(g_eventMutex);
        g_eventIds.clear();
    }
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(1, [](uint8_t, MESSAGECHANNEL_PARAMETER p) {
                  std::lock_guard lock(g_eventMutex);
                  g_eventIds.push_back(p.event_id);
              }),
              0u);
    sim("fault stray-message 1");
    sim("event 9001");
    ASSERT_TRUE(waitEventCount(1));
    sim("event 9002");
    ASSERT_TRUE(waitEventCount(2)) << "the message thread went on after the stray datagrams";
    std::lock_guard lock(g_eventMutex);
    EXPECT_EQ(g_eventIds, (std::vector<uint16_t>{0x9001, 0x9002}));
}

// The second camera: the first may have been moved by the other discovery tests.
const uint8_t kMac2[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x02};
constexpr int kCam = 1;

class DiscoveryFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        ASSERT_EQ(m_bench.cameras.size(), 2u) << "runs inside scripts/netbench.sh --cameras 2 --adapters 2";
        m_list = std::make_unique<DISCOVERY_LIST>();
    }

    void TearDown() override
    {
        if (!m_secondary.empty())
            std::system(("ip addr del " + m_secondary).c_str());
        GEVForceIp(0, 0, 0, kMac2, m_bench.adapters[0]); // back to its start address, where its control listens
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const char* f : {"discovery-status 0", "forceip-broadcast 0"})
            sim(kCam, std::string("fault ") + f);
    }

    uint32_t discover(bool allowBroadcastAck = false)
    {
        return GEVDiscovery(m_list.get(), nullptr, 300, allowBroadcastAck ? 1 : 0, 0);
    }

    const DISCOVERY_DEVICE* record(uint32_t ip, uint32_t adapter) const
    {
        for (int i = 0; i < m_list->count; ++i)
            if (m_list->device[i].ip == ip && m_list->device[i].adapter_ip == adapter)
                return &m_list->device[i];
        return nullptr;
    }

    void sim(int camera, const std::string& command)
    {
        EXPECT_EQ(simCommand(m_bench.control[camera], "0 " + command), "ok") << command;
    }

    Bench m_bench;
    std::unique_ptr<DISCOVERY_LIST> m_list;
    std::string m_secondary; // "address/len dev name" to remove again
};

TEST_F(DiscoveryFaults, CameraAnsweringWithAnErrorHidesNoOther)
{
    sim(kCam, "fault discovery-status 0x8006");
    EXPECT_EQ(gev::low(discover()), 0x8006) << "the error is reported";
    sim(kCam, "fault discovery-status 0");
    for (uint32_t adapter : m_bench.adapters) {
        int others = 0;
        for (int i = 0; i < m_list->count; ++i)
            others += m_list->device[i].adapter_ip == adapter && m_list->device[i].ip != m_bench.cameras[kCam];
        EXPECT_EQ(others, 1) << "the other camera is kept";
    }
}

TEST_F(DiscoveryFaults, ForceIpAnsweredByBroadcastIsHeard)
{
    sim(kCam, "fault forceip-broadcast 1");
    // Moved into another subnet, the camera can answer only by broadcast.
    const uint32_t moved = ip("10.0.0.2");
    EXPECT_EQ(GEVForceIp(moved, ip("255.0.0.0"), 0, kMac2, m_bench.adapters[0]), 0u);
    ASSERT_EQ(gev::low(discover(true)), 0);
    EXPECT_NE(record(moved, m_bench.adapters[0]), nullptr);
}

TEST_F(DiscoveryFaults, SecondaryAddressOfAnAdapterReachesItsSubnet)
{
    ADAPTER_LIST adapters{};
    ASSERT_EQ(GEVEnumerateAdapters(&adapters), 0u);
    std::string name;
    for (int i = 0; i < adapters.count; ++i)
        if (adapters.adapter[i].ip == m_bench.adapters[0])
            name = adapters.adapter[i].name;
    ASSERT_FALSE(name.empty());
    m_secondary = "10.77.0.1/24 dev " + name;
    ASSERT_EQ(std::system(("ip addr add " + m_secondary).c_str()), 0);

    ASSERT_EQ(GEVEnumerateAdapters(&adapters), 0u);
    const ADAPTER_INFO* secondary = nullptr;
    for (int i = 0; i < adapters.count; ++i)
        if (adapters.adapter[i].ip == ip("10.77.0.1"))
            secondary = &adapters.adapter[i];
    ASSERT_NE(secondary, nullptr) << "every address of every adapter";
    EXPECT_EQ(secondary->mask, ip("255.255.255.0"));
    EXPECT_EQ(name, secondary->name);

    // A camera moved onto that subnet is found through the secondary address and answers its register reads.
    const uint32_t moved = ip("10.77.0.5");
    ASSERT_EQ(GEVForceIp(moved, ip("255.255.255.0"), 0, kMac2, m_bench.adapters[0]), 0u);
    discover();
    const DISCOVERY_DEVICE* found = record(moved, ip("10.77.0.1"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->status, GEV_DEVICE_AVAILABLE);
}

} // namespace
