// The thread contract through the C interface on a device without transport: its acquisition thread makes a frame
// every few milliseconds, a loss is reported on a thread of its own, as a transport reports it. Runs everywhere
// (also under ThreadSanitizer) and shows the contract apart from any transport.
#include <gtest/gtest.h>

#include "FakeRig.h"

using namespace threadtest;

namespace {

class ContractFake : public ::testing::TestWithParam<Case> {};

TEST_P(ContractFake, CallFromInsideACallback)
{
    FakeRig rig;
    runCase(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(KindsAndCalls, ContractFake, ::testing::ValuesIn(allCases()), caseName);

TEST(ContractFakeWaits, ParkedGetFrameEndsAtStopDisconnectAndLoss)
{
    for (Ender e : {Ender::Stop, Ender::Disconnect, Ender::Loss}) {
        SCOPED_TRACE(static_cast<int>(e));
        FakeRig rig;
        runParkedGetFrame(rig, e);
    }
}

TEST(ContractFakeWaits, StopReturnsAfterTheRunningImageCallback)
{
    FakeRig rig;
    runStopWhileCallbackSleeps(rig);
}

TEST(ContractFakeWaits, NullRegistrationReturnsAfterTheRunningOfflineCallback)
{
    FakeRig rig;
    runNullRegistrationWaitsForOffline(rig);
}

TEST(ContractFakeWaits, DisconnectReturnsAfterTheRunningOfflineCallback)
{
    FakeRig rig;
    runNullRegistrationWaitsForOffline(rig, true);
}

// A handle deleted from inside its own image callback while another thread waits for the callbacks to end: the
// waiting thread returns and the handle's objects go afterwards.
TEST(ContractFakeWaits, DeleteFromCallbackWhileAnotherThreadStops)
{
    FakeRig rig;
    void* h = rig.create();
    ASSERT_EQ(rig.connect(h), ZV_OK);
    struct State {
        void* h;
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<uint32_t> ret{1};
    } st{h};
    auto cb = [](ZV_FRAME_OUT_INFO*, void* user) {
        auto& s = *static_cast<State*>(user);
        if (s.entered.exchange(true))
            return;
        while (!s.release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint32_t r = ZV_DisconnectDevice(s.h);
        s.ret = r != ZV_OK ? r : ZV_DeleteDevice(s.h);
    };
    ASSERT_EQ(ZV_RegisterImageCallBack(h, cb, &st), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
    ASSERT_TRUE(waitUntil([&] { return st.entered.load(); }, 5000ms));
    std::thread stopper([&] { EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK); });
    std::this_thread::sleep_for(50ms);
    st.release = true;
    stopper.join();
    EXPECT_TRUE(waitUntil([&] { return st.ret.load() != 1; }, 5000ms));
    EXPECT_EQ(st.ret.load(), ZV_OK);
    bool connected = false;
    EXPECT_EQ(ZV_GetConnectionStatus(h, &connected), ZV_E_HANDLE);
}

} // namespace
