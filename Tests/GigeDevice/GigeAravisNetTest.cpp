// The third-party fake camera of aravis-tools in the bench, through the C interface: found, opened, features read,
// and grabbing started, stopped and started again (its description lacks some standard transport features).
#include "GigeNetSupport.h"

using namespace gigetest;

namespace {

// Looks the fake camera up among the enumerated devices by its current address. Discovery must
// report it as available and give it a model name and a serial number.
TEST(GigeAravis, EnumerateConnectAndReadFeatures)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_NE(bench.aravis, 0u) << "runs inside scripts/netbench.sh --aravis";
    // The bench keeps the address in network byte order and the device record keeps it in host
    // order, so it is swapped before the comparison.
    const uint32_t aravisIp = ntohl(bench.aravis);
    const ZV_DEVICE_INFO* found = nullptr;
    // If the camera appears more than once, the last matching entry is the one kept.
    for (const ZV_DEVICE_INFO* info : enumerate(500))
        if (info->SpecialInfo.stGigEInfo.nCurrentIp == aravisIp)
            found = info;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->nAccessStatus, static_cast<uint32_t>(ZV_ACCESS_STATUS_AVAILABLE));
    EXPECT_GT(std::strlen(found->chModelName), 0u);
    EXPECT_GT(std::strlen(found->chSerialNumber), 0u);

    // The record is copied, and the device is created from the copy rather than from the pointer
    // into the enumerated list.
    const ZV_DEVICE_INFO info = *found;
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &info), ZV_OK);
    ASSERT_EQ(ZV_ConnectDevice(h, ZV_ACCESS_CONTROL), ZV_OK);
    ZV_XML_INTVALUE width{};
    EXPECT_EQ(ZV_XML_GetIntValue(h, "Width", &width), ZV_OK);
    EXPECT_GT(width.nCurValue, 0);
    ZV_XML_STRINGVALUE model{};
    ASSERT_EQ(ZV_XML_GetStringValue(h, "DeviceModelName", &model), ZV_OK);
    // The model read through the description's feature must equal the model that discovery
    // reported.
    EXPECT_STREQ(model.chCurValue, info.chModelName);
    ZV_XML_ENUMVALUE_STR format{};
    EXPECT_EQ(ZV_XML_GetEnumValueStr(h, "PixelFormat", &format), ZV_OK);
    EXPECT_GT(format.nSupportedNum, 0u);
    // The node tree must still have nodes even though this description lacks some standard
    // transport features.
    ZV_XML_NODE_TREE tree{};
    EXPECT_EQ(ZV_XML_GetNodeTree(h, &tree), ZV_OK);
    EXPECT_GT(tree.nNodeNum, 0);
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

// Grabbing is started and stopped twice on the same connection, so the second start has to work
// after a stop without reconnecting.
TEST(GigeAravis, StartStopStartOnOneConnection)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_NE(bench.aravis, 0u) << "runs inside scripts/netbench.sh --aravis";
    const uint32_t aravisIp = ntohl(bench.aravis);
    ZV_DEVICE_INFO info{};
    for (const ZV_DEVICE_INFO* found : enumerate(500))
        if (found->SpecialInfo.stGigEInfo.nCurrentIp == aravisIp)
            info = *found;
    // If the camera was not found, `info` stays zeroed and this check fails the test.
    ASSERT_EQ(info.SpecialInfo.stGigEInfo.nCurrentIp, aravisIp);
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &info), ZV_OK);
    ASSERT_EQ(ZV_ConnectDevice(h, ZV_ACCESS_CONTROL), ZV_OK);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK) << "round " << round;
        uint64_t previous = 0;
        for (int i = 0; i < 3; ++i) {
            ZV_FRAME_OUT_INFO frame{};
            ASSERT_EQ(ZV_GetFrame(h, &frame, 5000), ZV_OK) << "round " << round;
            EXPECT_GT(frame.nWidth, 0u);
            // Its timestamps reach the frame record too, rising with each image.
            const uint64_t stamp = uint64_t{frame.nReserved3[1]} << 32 | frame.nReserved3[0];
            EXPECT_GT(stamp, previous) << "round " << round << " frame " << i;
            EXPECT_NE(frame.nReserved3[2], 0u);
            previous = stamp;
            // Each frame is handed back before the next one is requested.
            EXPECT_EQ(ZV_FreeFrame(h, &frame), ZV_OK);
        }
        EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK) << "round " << round;
    }
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

} // namespace
