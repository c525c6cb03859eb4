// The thread contract through the C interface on the simulated GigE camera inside the network test bench: a lost
// camera is a pulled link, seen by the heartbeat thread; node changes come from the camera's own dependencies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../GigeDevice/GigeNetSupport.h"
#include "ContractCases.h"

using namespace threadtest;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string linkScript()
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/scripts/netbench/link.sh";
}

class GigeRig : public Rig {
public:
    void* create() override
    {
        // A camera that was just lost (link down, muted) answers discovery again within a few seconds.
        const ZV_DEVICE_INFO* info = nullptr;
        waitUntil([&] { return (info = gigetest::findCamera(gigetest::enumerate(), gigetest::serial(1))) != nullptr; },
                  8000ms);
        if (!info)
            return nullptr;
        m_info = *info;
        void* h = nullptr;
        return ZV_CreateDevice(&h, &m_info) == ZV_OK ? h : nullptr;
    }
    uint32_t connect(void* h) override
    {
        // A camera released a moment ago by a lost session may still hold its control for a heartbeat time-out.
        uint32_t ret = ZV_OK;
        waitUntil([&] { return (ret = ZV_ConnectDevice(h, ZV_ACCESS_CONTROL)) != ZV_E_GIGE_ACCESS_DENIED; }, 5000ms);
        if (ret != ZV_OK)
            return ret;
        // A short heartbeat time-out, so that a pulled link is seen within seconds, yet long enough for a heartbeat
        // thread slowed by a sanitizer on a busy machine (the camera would drop the control of a late one).
        const char* ints[][2] = {{"GevHeartbeatTimeout", "1500"}, {"Width", "320"}, {"Height", "240"}, {"OffsetX", "0"}};
        for (auto& [name, value] : ints)
            if (ZV_XML_SetIntValue(h, name, std::atoll(value)) != ZV_OK)
                return ZV_E_UNKNOWN;
        if (ZV_XML_SetEnumValueStr(h, "PixelFormat", "Mono8") != ZV_OK ||
            ZV_XML_SetFloatValue(h, "AcquisitionFrameRate", 25.0f) != ZV_OK)
            return ZV_E_UNKNOWN;
        holdFrames(h, m_hold);
        return ZV_OK;
    }
    void loseDevice(void*) override { EXPECT_TRUE(run(linkScript() + " down 1")); }
    void recoverDevice() override
    {
        EXPECT_TRUE(run(linkScript() + " up 1"));
        std::this_thread::sleep_for(2000ms); // the camera's own heartbeat time-out ends the lost session's control
    }
    // OffsetX bounds Width (its maximum): a change of OffsetX reports Width changed.
    void provokeNodeChange(void* h) override { ZV_XML_SetIntValue(h, "OffsetX", (m_toggle = !m_toggle) ? 8 : 0); }
    void holdFrames(void* h, bool hold) override
    {
        m_hold = hold;
        if (h) {
            ZV_XML_SetEnumValueStr(h, "TriggerSource", "Software");
            ZV_XML_SetEnumValueStr(h, "TriggerMode", hold ? "On" : "Off");
        }
    }
    std::chrono::milliseconds lossLimit() const override { return 15000ms; }

private:
    ZV_DEVICE_INFO m_info{};
    bool m_toggle = false;
    bool m_hold = false;
};

class ContractGige : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { run(linkScript() + " up 1"); }
};

TEST_P(ContractGige, CallFromInsideACallback)
{
    GigeRig rig;
    runCase(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(KindsAndCalls, ContractGige, ::testing::ValuesIn(allCases()), caseName);

class ContractGigeWaits : public ::testing::Test {
protected:
    void TearDown() override { run(linkScript() + " up 1"); }
};

TEST_F(ContractGigeWaits, ParkedGetFrameEndsAtStopDisconnectAndLoss)
{
    for (Ender e : {Ender::Stop, Ender::Disconnect, Ender::Loss}) {
        SCOPED_TRACE(static_cast<int>(e));
        GigeRig rig;
        runParkedGetFrame(rig, e);
    }
}

TEST_F(ContractGigeWaits, StopReturnsAfterTheRunningImageCallback)
{
    GigeRig rig;
    runStopWhileCallbackSleeps(rig);
}

TEST_F(ContractGigeWaits, NullRegistrationReturnsAfterTheRunningOfflineCallback)
{
    GigeRig rig;
    runNullRegistrationWaitsForOffline(rig);
}

TEST_F(ContractGigeWaits, DisconnectReturnsAfterTheRunningOfflineCallback)
{
    GigeRig rig;
    runNullRegistrationWaitsForOffline(rig, true);
}

// A disconnect made from inside the offline callback, which runs on the heartbeat thread, closes the camera all the
// way (it once stopped halfway when the heartbeat thread joined itself): it returns 0, and the camera is taken with
// control by a new handle at once.
TEST_F(ContractGigeWaits, DisconnectFromOfflineCallbackReleasesTheCamera)
{
    gevtest::Bench bench = gevtest::bench();
    ASSERT_EQ(bench.control.size(), 1u) << "runs inside scripts/netbench.sh";
    GigeRig rig;
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    struct State {
        void* h;
        std::atomic<uint32_t> ret{1};
    } st{h};
    ASSERT_EQ(ZV_RegisterOfflineCallBack(
                  h, [](void* u) { static_cast<State*>(u)->ret = ZV_DisconnectDevice(static_cast<State*>(u)->h); },
                  &st),
              ZV_OK);
    rig.loseDevice(h); // the heartbeat reports it lost
    EXPECT_TRUE(waitUntil([&] { return st.ret.load() != 1; }, rig.lossLimit() + 5000ms));
    EXPECT_EQ(st.ret.load(), ZV_OK);
    bool connected = true;
    EXPECT_EQ(ZV_GetConnectionStatus(h, &connected), ZV_OK);
    EXPECT_FALSE(connected);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    // Once it answers again (and its own heartbeat time-out ended the lost session), a new handle takes it.
    rig.recoverDevice();
    void* again = rig.create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rig.connect(again), ZV_OK);
    EXPECT_EQ(ZV_DisconnectDevice(again), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(again), ZV_OK);
}

} // namespace
