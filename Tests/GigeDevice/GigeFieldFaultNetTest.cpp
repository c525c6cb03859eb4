// Field faults through the C interface: an enumeration that meets a camera answering with an error, and a
// connection without control whose writes are refused rather than reported as done.
#include "GigeNetSupport.h"

using namespace gigetest;

namespace {

TEST(GigeEnumFaults, CameraAnsweringWithAnErrorHidesNoOther)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_EQ(bench.cameras.size(), 3u) << "runs inside scripts/netbench.sh --cameras 3 --adapters 2";
    sim(bench, 1, "fault discovery-status 0x8001");
    const auto list = enumerate();
    sim(bench, 1, "fault discovery-status 0");
    for (int k : {1, 3})
        for (uint32_t adapter : {kAdapter0, kAdapter1})
            EXPECT_NE(findCamera(list, serial(k), adapter), nullptr) << serial(k) << " via " << std::hex << adapter;
}

TEST(GigeConnectFaults, WritesWithoutControlAreRefused)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_EQ(bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
    Camera cam(serial(1), ZV_ACCESS_MONITOR);
    ASSERT_NE(cam.handle(), nullptr);
    const int64_t width = cam.intValue("Width");
    EXPECT_EQ(ZV_XML_SetIntValue(cam.handle(), "Width", width - 16), ZV_E_GIGE_ACCESS_DENIED);
    EXPECT_EQ(cam.intValue("Width"), width) << "the refused value is not kept either";
    EXPECT_EQ(ZV_XML_ExecuteCommand(cam.handle(), "GevTimestampControlLatch"), ZV_E_GIGE_ACCESS_DENIED);
    const unsigned char name[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ZV_WriteMemory(cam.handle(), name, 0x00E8, 4, ZV_PORT_DEVICE), ZV_E_GIGE_ACCESS_DENIED);
    // The library's own stop-time writes stay silent: a monitor that grabbed stops cleanly.
    EXPECT_EQ(ZV_DisconnectDevice(cam.handle()), ZV_OK);
}

} // namespace
