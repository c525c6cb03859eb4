// The thread contract through the C interface on the emulated USB3 camera (zvusbsim below libusb): a lost camera is
// an unplugging, seen by the USB manager's hotplug worker; node changes come from the camera's own dependencies.
// Also: a file transfer whose progress callback reads a register of its own handle, while a poll reads registers
// beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ContractCases.h"
#include "SimControl.h"

using namespace threadtest;
using zvusbsim::simControl;

namespace {

class Usb3Rig : public Rig {
public:
    void* create() override
    {
        ZV_DEVICE_INFO found{};
        const bool listed = waitUntil(
            [&] {
                ZV_DEVICE_INFO_LIST list{};
                if (ZV_EnumDevices(&list, 1, 100) != ZV_OK)
                    return false;
                for (uint32_t i = 0; i < list.nDeviceNum; ++i)
                    if (list.pDeviceInfo[i]->nTLayerType == ZV_TLAYER_USB3) {
                        found = *list.pDeviceInfo[i];
                        return true;
                    }
                return false;
            },
            8000ms);
        if (!listed)
            return nullptr;
        void* h = nullptr;
        return ZV_CreateDevice(&h, &found) == ZV_OK ? h : nullptr;
    }
    uint32_t connect(void* h) override
    {
        if (const uint32_t ret = ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE); ret != ZV_OK)
            return ret;
        // The camera keeps its registers between handles: back to small free-running Mono8 frames.
        const std::pair<const char*, int64_t> ints[] = {
            {"TLParamsLocked", 0}, {"Width", 320}, {"Height", 240}, {"IMAGE_DATA_WIDTH", 8}};
        for (auto& [name, value] : ints)
            if (ZV_XML_SetIntValue(h, name, value) != ZV_OK)
                return ZV_E_UNKNOWN;
        if (ZV_XML_SetEnumValueStr(h, "TriggerMode", "Off") != ZV_OK)
            return ZV_E_UNKNOWN;
        return ZV_OK;
    }
    void loseDevice(void*) override { EXPECT_EQ(simControl("unplug 0").rfind("ok", 0), 0u); }
    void recoverDevice() override
    {
        EXPECT_EQ(simControl("plug 0").rfind("ok", 0), 0u);
        std::this_thread::sleep_for(500ms); // the hotplug worker lists it again
    }
    // The pixel format follows the image data width.
    void provokeNodeChange(void* h) override { ZV_XML_SetIntValue(h, "IMAGE_DATA_WIDTH", (m_toggle = !m_toggle) ? 12 : 8); }
    void holdFrames(void*, bool hold) override
    {
        EXPECT_EQ(simControl(std::string("fault 0 stalled ") + (hold ? "1" : "0")).rfind("ok", 0), 0u);
    }

private:
    bool m_toggle = false;
};

class ContractUsb3 : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        simControl("plug 0");
        simControl("fault 0 stalled 0");
    }
};

TEST_P(ContractUsb3, CallFromInsideACallback)
{
    Usb3Rig rig;
    runCase(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(KindsAndCalls, ContractUsb3, ::testing::ValuesIn(allCases()), caseName);

class ContractUsb3Waits : public ContractUsb3 {};

TEST_F(ContractUsb3Waits, ParkedGetFrameEndsAtStopDisconnectAndLoss)
{
    for (Ender e : {Ender::Stop, Ender::Disconnect, Ender::Loss}) {
        SCOPED_TRACE(static_cast<int>(e));
        Usb3Rig rig;
        runParkedGetFrame(rig, e);
    }
}

TEST_F(ContractUsb3Waits, StopReturnsAfterTheRunningImageCallback)
{
    Usb3Rig rig;
    runStopWhileCallbackSleeps(rig);
}

TEST_F(ContractUsb3Waits, NullRegistrationReturnsAfterTheRunningOfflineCallback)
{
    Usb3Rig rig;
    runNullRegistrationWaitsForOffline(rig);
}

TEST_F(ContractUsb3Waits, DisconnectReturnsAfterTheRunningOfflineCallback)
{
    Usb3Rig rig;
    runNullRegistrationWaitsForOffline(rig, true);
}

// The progress callback reads a register of its own handle (this once deadlocked: the transfer held the handle's
// lock while it reported), while polling reads registers beside the transfer's packets; the file arrives whole.
TEST_F(ContractUsb3Waits, ProgressCallbackReadsItsOwnHandleWhilePolling)
{
    const char* dir = std::getenv("ZVUSBSIM_FILE_DIR");
    ASSERT_NE(dir, nullptr);
    Usb3Rig rig;
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    ASSERT_EQ(ZV_XML_SetNodeMapPoll(h, true, 5), ZV_OK);

    std::vector<char> content(3000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    const std::string local = "threads_send.bin";
    std::ofstream(local, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    const std::string name = "threads_cam.bin";
    std::remove((std::string(dir) + "/" + name).c_str());

    struct Reads {
        void* h;
        int calls = 0;
        int failed = 0;
    } reads{h};
    auto cb = [](ZV_FILE_ACCESS_PROGRESS*, void* user) {
        auto& r = *static_cast<Reads*>(user);
        ++r.calls;
        ZV_XML_INTVALUE v{};
        if (ZV_XML_GetIntValue(r.h, "Width", &v) != ZV_OK || v.nCurValue != 320)
            ++r.failed;
    };
    ASSERT_EQ(ZV_RegisterFileAccessProgress(h, cb, &reads), ZV_OK);
    ZV_FILE_ACCESS request{local.c_str(), name.c_str()};
    std::atomic<uint32_t> ret{1};
    std::thread transfer([&] { ret = ZV_FileAccessWrite(h, &request); });
    // A deadlock would hang here until CTest's time-out ends the run.
    EXPECT_TRUE(waitUntil([&] { return ret.load() != 1; }, 30000ms)) << "the transfer did not end in time";
    transfer.join();
    EXPECT_EQ(ret.load(), ZV_OK);
    EXPECT_GT(reads.calls, 1);
    EXPECT_EQ(reads.failed, 0);
    std::ifstream received(std::string(dir) + "/" + name, std::ios::binary);
    const std::vector<char> got((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, content);
    EXPECT_EQ(ZV_RegisterFileAccessProgress(h, nullptr, nullptr), ZV_OK);
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

} // namespace
