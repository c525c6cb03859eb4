// GEVInit / GEVClose, the heartbeat (lost camera, link down and up, control taken by another host), the message
// channel and action commands, against the simulator in the bench.
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        ASSERT_FALSE(m_bench.cameras.empty()) << "runs inside scripts/netbench.sh";
        // Log lines are kept per camera number, so clearing them here means every later count sees
        // only this test's messages.
        LogLines::clear();
    }

    void TearDown() override
    {
        // The mute fault is lifted before the closes, so later tests start against a simulator
        // that answers.
        sim("fault mute 0");
        // Both numbers any test here may open are closed; the results are ignored because a number
        // that was never opened is closed too.
        for (uint8_t cam : {1, 2})
            GEVClose(cam);
    }

    // Every open targets the bench's first camera through its first adapter, so opening numbers 1
    // and 2 reaches the same device and only the number and access mode differ.
    uint32_t open(uint8_t camNr, uint8_t mode)
    {
        const CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
        return GEVInit(camNr, &con, LogLines::logCallback, 0, mode);
    }

    // Commands go to the first camera's simulator control channel prefixed with "0 "; a reply
    // other than "ok" fails the test without ending it.
    void sim(const std::string& command) { EXPECT_EQ(simCommand(m_bench.control[0], "0 " + command), "ok") << command; }
    // The simulator's control privilege register as text: the cases below expect "0" with no
    // control, "1" for exclusive and "2" for control access.
    std::string ccp() { return simStatus(m_bench.control[0], "ccp"); }

    static uint8_t connectionStatus(uint8_t camNr)
    {
        // Both start at 99 so that a call which leaves them unwritten fails the checks instead of
        // passing on a zero.
        uint8_t status = 99, ready = 99;
        EXPECT_EQ(GEVGetConnectionStatus(camNr, &status, &ready), 0u);
        EXPECT_EQ(ready, 0);
        return status;
    }

    Bench m_bench;
};

TEST_F(Session, AccessModesTakeAndReleaseControl)
{
    // Each case gives the mode to open with, the CCP text the simulator must then show, and
    // whether a heartbeat thread must start; open access writes no CCP and so starts none.
    struct Case {
        uint8_t mode;
        const char* ccp;
        bool heartbeat;
    } cases[] = {{GEV_CONTROL_OPEN, "0", false}, {GEV_CONTROL_EXCLUSIVE, "1", true}, {GEV_CONTROL_CONTROL, "2", true}};
    for (const auto& c : cases) {
        // Cleared for every case so the heartbeat and version lines are counted for this open
        // only.
        LogLines::clear();
        ASSERT_EQ(open(1, c.mode), 0u) << int(c.mode);
        EXPECT_EQ(ccp(), c.ccp) << int(c.mode);
        EXPECT_EQ(LogLines::count(1, "[I] Start heartbeat thread."), c.heartbeat ? 1 : 0);
        EXPECT_EQ(connectionStatus(1), GEV_CONNECTION_OK);
        double ns = 0;
        EXPECT_EQ(GEVGetTimeOneTick(1, &ns), 0u);
        EXPECT_DOUBLE_EQ(ns, 1.0);
        EXPECT_EQ(LogLines::count(1, "[I] GEV Version: 2.0"), 1);
        // Open access changes nothing on the camera and has no message channel.
        const uint32_t mc = GEVSetMessageChannelCallback(1, nullptr);
        // In open access the callback setter is refused with NOT_SUPPORTED even for a null
        // callback; the other modes accept it.
        EXPECT_EQ(mc, c.mode == GEV_CONTROL_OPEN ? GEV_LIB_STATUS(GEV_STATUS_NOT_SUPPORTED) : 0u);
        // Without control nothing is written, and the caller is told so.
        const uint32_t refused = c.mode == GEV_CONTROL_OPEN ? GEV_LIB_STATUS(GEV_STATUS_ACCESS_DENIED) : 0u;
        // before keeps the camera's heartbeat timeout so the test can put it back after proving
        // the write.
        uint32_t before = 0, after = 0;
        const uint32_t value = 4321;
        ASSERT_EQ(GEVReadRegister(1, bs::HeartbeatTimeout, 1, &before), 0u);
        ASSERT_EQ(GEVWriteRegister(1, bs::HeartbeatTimeout, 1, &value), refused);
        const char name[4] = {'a', 'b', 'c', 'd'};
        EXPECT_EQ(GEVWriteMemory(1, bs::UserDefinedName, 4, name), refused);
        ASSERT_EQ(GEVReadRegister(1, bs::HeartbeatTimeout, 1, &after), 0u);
        // In open access the refused write left the register as it was; in the other modes it
        // reads back 4321.
        EXPECT_EQ(after, c.mode == GEV_CONTROL_OPEN ? before : value);
        if (c.mode != GEV_CONTROL_OPEN)
            GEVWriteRegister(1, bs::HeartbeatTimeout, 1, &before);
        // After the close CCP is free again and the number reports CAMERA_NOT_INIT, so the next
        // case starts from nothing.
        EXPECT_EQ(GEVClose(1), 0u);
        EXPECT_EQ(ccp(), "0");
        EXPECT_EQ(GEVReadRegister(1, bs::Version, 1, &before), GEV_LIB_STATUS(GEV_STATUS_CAMERA_NOT_INIT));
    }
}

TEST_F(Session, RefusalsLeaveTheRunningSessionAlone)
{
    ASSERT_EQ(open(1, GEV_CONTROL_EXCLUSIVE), 0u);
    // The same camera number again.
    EXPECT_EQ(open(1, GEV_CONTROL_EXCLUSIVE), GEV_LIB_STATUS(GEV_STATUS_CAMERA_ALWAYS_INIT));
    // The same camera under another number while it is held exclusively.
    EXPECT_EQ(open(2, GEV_CONTROL_CONTROL), GEV_LIB_STATUS(GEV_STATUS_ALREADY_OPEN));
    // The refusal is logged under number 2, the number of the refused call.
    EXPECT_EQ(LogLines::count(2, "[I] Device already opened."), 1);
    // A camera outside the adapter's subnet.
    const CONNECTION foreign = connection(ip("10.1.2.3"), m_bench.adapters[0], m_bench.mask);
    EXPECT_EQ(GEVInit(3, &foreign, LogLines::logCallback, 0, GEV_CONTROL_CONTROL), GEV_LIB_STATUS(GEV_STATUS_SUBNET_MISMATCH));
    uint32_t version = 0;
    EXPECT_EQ(GEVReadRegister(3, bs::Version, 1, &version), GEV_LIB_STATUS(GEV_STATUS_CAMERA_NOT_INIT));
    // Neither refused number is left initialised, while number 1 still reads and the camera still
    // shows exclusive control.
    EXPECT_EQ(GEVReadRegister(2, bs::Version, 1, &version), GEV_LIB_STATUS(GEV_STATUS_CAMERA_NOT_INIT));
    EXPECT_EQ(GEVReadRegister(1, bs::Version, 1, &version), 0u);
    EXPECT_EQ(ccp(), "1");
}

TEST_F(Session, HeartbeatRateHasAFloor)
{
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    // A rate of 100 ms is raised to the 500 ms floor.
    ASSERT_EQ(GEVSetHeartbeatRate(1, 100), 0u);
    uint32_t ms = 0;
    ASSERT_EQ(GEVGetHeartbeatRate(1, &ms), 0u);
    EXPECT_EQ(ms, 500u);
    CHANNEL_PARAMETER p{};
    ASSERT_EQ(GEVGetChannelParameter(1, &p), 0u);
    // 166 is 500 divided by 3 with the fraction dropped, the interval at which the heartbeat is
    // sent, matching the 3 retries.
    EXPECT_EQ(p.heartbeat_rate, 166u);
    EXPECT_EQ(p.retries, 3);
    EXPECT_EQ(p.sc_packet_resend, 10u);
}

TEST_F(Session, FiveMissedHeartbeatsLoseTheCamera)
{
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(1, 500), 0u);
    // Short read and write settings for each heartbeat keep the five misses well inside the 5 s
    // wait below.
    ASSERT_EQ(GEVSetReadWriteParameter(1, 50, 1), 0u);
    sim("fault mute 30");
    ASSERT_TRUE(LogLines::waitFor(1, "[E] CCP connection failure", 1, 5000));
    EXPECT_EQ(LogLines::count(1, "[W] CCP lost."), 1);
    // After the failure the number stays initialised but reports ACCESS_DENIED, both as connection
    // status and for register reads.
    EXPECT_EQ(connectionStatus(1), GEV_CONNECTION_ACCESS_DENIED);
    uint32_t value = 0;
    EXPECT_EQ(GEVReadRegister(1, bs::Version, 1, &value), GEV_LIB_STATUS(GEV_STATUS_ACCESS_DENIED));
    // A lost camera may be opened again under its number once it answers.
    sim("fault mute 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the simulator drops the stale control
    // The lost session was never closed, yet number 1 opens again and the connection is OK.
    EXPECT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    EXPECT_EQ(connectionStatus(1), GEV_CONNECTION_OK);
}

TEST_F(Session, LinkDownThenUpReconnects)
{
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(1, 3000), 0u);  // interval 1 s: the outage stays below five misses
    // The assertion on the lost message waits until the link is up again, so a failure never
    // leaves the link down for later tests.
    ASSERT_EQ(std::system("ip link set zv0 down"), 0);
    const bool lost = LogLines::waitFor(1, "[W] CCP lost.", 1, 3000);
    const uint8_t during = connectionStatus(1);
    ASSERT_EQ(std::system("ip link set zv0 up"), 0);
    ASSERT_TRUE(lost);
    EXPECT_EQ(during, GEV_CONNECTION_TIMEOUT);
    // The session reconnects without a connection failure and keeps control access ("2").
    ASSERT_TRUE(LogLines::waitFor(1, "[I] CCP reconnection.", 1, 6000));
    EXPECT_EQ(connectionStatus(1), GEV_CONNECTION_OK);
    EXPECT_EQ(LogLines::count(1, "[E] CCP connection failure"), 0);
    EXPECT_EQ(ccp(), "2");
}

std::mutex g_eventMutex;
// Each event is stored with a copy of its payload so the record does not depend on p.data after
// the callback returns.
std::vector<std::pair<MESSAGECHANNEL_PARAMETER, std::vector<uint8_t>>> g_events;

// Runs on the library's thread; the mutex guards the vector against the polling test thread.
void onEvent(uint8_t camNr, MESSAGECHANNEL_PARAMETER p)
{
    EXPECT_EQ(camNr, 1);
    std::lock_guard lock(g_eventMutex);
    g_events.emplace_back(p, std::vector<uint8_t>(p.data, p.data + p.data_length));
}

bool waitEvents(size_t n)
{
    // About 3 s at most: 300 polls of 10 ms; the lock is held only for the check so the callback
    // can append meanwhile.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard lock(g_eventMutex);
            if (g_events.size() >= n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Session, MessageChannelEventsWithAndWithoutData)
{
    // The vector is shared by the tests in this file, so each clears it before opening.
    g_events.clear();
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    EXPECT_EQ(LogLines::count(1, "[I] Message channel is available."), 1);
    ASSERT_EQ(GEVSetMessageChannelCallback(1, onEvent), 0u);
    // The event id is given as hex text: "9001" arrives as 0x9001, with no data.
    sim("event 9001");
    ASSERT_TRUE(waitEvents(1));
    sim("event 9002 A1B2C3D4");
    ASSERT_TRUE(waitEvents(2));
    // Held to the end so the checks read the vector without racing further callbacks.
    std::lock_guard lock(g_eventMutex);
    EXPECT_EQ(g_events[0].first.event_id, 0x9001);
    EXPECT_EQ(g_events[0].first.data_length, 0u);
    EXPECT_EQ(g_events[1].first.event_id, 0x9002);
    EXPECT_EQ(g_events[1].second, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST_F(Session, ControlTakenByAnotherHostIsTakenBack)
{
    g_events.clear();
    ASSERT_EQ(open(1, GEV_CONTROL_EXCLUSIVE), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(1, onEvent), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(1, 600), 0u);  // the other host's control expires after 600 ms of silence
    // Another host takes control in the simulator; the library must log the loss and reset its
    // access mode.
    sim("steal-control 2");
    ASSERT_TRUE(LogLines::waitFor(1, "[W] CCP access lost. Access mode reset.", 1, 3000));
    // Once the other host's control expired, ours is written again and the message channel restored.
    for (int i = 0; i < 100 && ccp() != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ccp(), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim("event 9003");
    EXPECT_TRUE(waitEvents(1)) << "the message channel was restored";
}

TEST_F(Session, ActionCommandFiresTheCamera)
{
    g_events.clear();
    ASSERT_EQ(open(1, GEV_CONTROL_CONTROL), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(1, onEvent), 0u);
    const uint32_t keys[] = {0x11};
    // The device key and the group key and mask written here are the ones the action commands
    // below must match.
    ASSERT_EQ(GEVWriteRegister(1, bs::ActionDeviceKey, 1, keys), 0u);
    const uint32_t group[2] = {0x22, 0x1};
    ASSERT_EQ(GEVWriteRegister(1, bs::ActionGroupKey0, 2, group), 0u);
    EXPECT_EQ(GEVSetActionCommand(1, 0x11, 0x22, 0x1, 0), 0u);
    // The simulator has no scheduled actions.
    EXPECT_EQ(GEVSetActionCommand(1, 0x11, 0x22, 0x1, 1), GEV_LIB_STATUS(GEV_STATUS_NOT_SUPPORTED));
    ASSERT_TRUE(waitEvents(1));
    // A fired action shows up as event 0x0002 on the message channel.
    EXPECT_EQ(g_events[0].first.event_id, 0x0002);
    // An action for another device key is not answered.
    EXPECT_EQ(GEVSetActionCommandIp(m_bench.adapters[0], m_bench.cameras[0], 0x99, 0x22, 0x1, 0, 0),
              GEV_LIB_STATUS(GEV_STATUS_TIMEOUT));
    EXPECT_EQ(GEVSetActionCommandIp(m_bench.adapters[0], m_bench.cameras[0], 0x11, 0x22, 0x1, 0, 0), 0u);
}

TEST_F(Session, ProgramMayEndWithTheCameraOpen)
{
    // The threadsafe style runs the death test in a freshly started process instead of forking
    // this one, which may already run library threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means the open succeeded and exit returned while the library's threads still
    // ran; 3 marks a failed open.
    EXPECT_EXIT(
        {
            if (open(1, GEV_CONTROL_CONTROL) == 0)
                std::exit(0);  // heartbeat and message threads still run
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
