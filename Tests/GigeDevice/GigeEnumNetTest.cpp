// Enumeration through the C interface in the bench (three cameras, two adapters): the fields of every record,
// the merge across calls and the access status of cameras that another host holds.
#include "GigeNetSupport.h"

using namespace gigetest;

namespace {

// The fixture reads the bench layout once per test. An ASSERT failing in SetUp ends that test
// before its body runs, so every test below can rely on three cameras and two adapters.
class GigeEnum : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = gevtest::bench();
        ASSERT_EQ(m_bench.cameras.size(), 3u) << "runs inside scripts/netbench.sh --cameras 3 --adapters 2";
        ASSERT_EQ(m_bench.adapters.size(), 2u);
    }
    // The tests below match sim camera index k-1 with serial(k): muting index 2 removes SIM0003,
    // and stealing control on index 0 changes SIM0001.
    gevtest::Bench m_bench;
};

TEST_F(GigeEnum, EveryCameraOncePerAdapterWithItsFields)
{
    const auto list = enumerate();
    // Each adapter reports its own record for every camera, so 3 cameras times 2 adapters gives 6
    // records.
    EXPECT_EQ(list.size(), 6u);
    // Each adapter IP is paired with the interface name that its records must carry in
    // chAdapterName.
    const std::pair<uint32_t, const char*> adapters[] = {{kAdapter0, "zv0"}, {kAdapter1, "zv1"}};
    for (int k = 1; k <= 3; ++k) {
        for (const auto& [adapterIp, adapterName] : adapters) {
            const ZV_DEVICE_INFO* info = findCamera(list, serial(k), adapterIp);
            ASSERT_NE(info, nullptr) << k << " " << adapterName;
            EXPECT_EQ(info->nTLayerType, static_cast<uint32_t>(ZV_TLAYER_GIGE));
            EXPECT_EQ(info->nAccessStatus, static_cast<uint32_t>(ZV_ACCESS_STATUS_AVAILABLE));
            EXPECT_STREQ(info->chModelName, "ZvCamSim");
            EXPECT_GT(std::strlen(info->chManufacturerName), 0u);
            EXPECT_GT(std::strlen(info->chDeviceVersion), 0u);
            const ZV_GIGE_DEVICE_INFO& g = info->SpecialInfo.stGigEInfo;
            EXPECT_EQ(g.nCurrentIp, cameraIp(k));
            EXPECT_EQ(g.nCurrentSubNetMask, kMask);
            EXPECT_EQ(g.nAdapterSubNetMask, kMask);
            // Only the last MAC byte varies, and it equals the camera number k. Camera 3, for
            // example, ends in 0x03.
            const unsigned char mac[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, static_cast<unsigned char>(k)};
            EXPECT_EQ(std::memcmp(g.chMacAddress, mac, 6), 0) << k;
            EXPECT_STREQ(g.chAdapterName, adapterName);
            // The adapter MAC depends on the host, so the test only checks that it was filled in
            // (not all zero).
            const unsigned char zero[6] = {};
            EXPECT_NE(std::memcmp(g.chAdapterMacAddress, zero, 6), 0);
        }
    }
}

TEST_F(GigeEnum, MergeDropsAGoneCameraAddsANewOneAndFollowsAnIpChange)
{
    ASSERT_EQ(enumerate().size(), 6u);

    // Muting camera index 2 removes SIM0003 from both adapters: 6 - 2 = 4. The merge must drop the
    // stale records rather than keep them from the earlier call.
    sim(m_bench, 2, "fault mute 1");
    auto list = enumerate();
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(findCamera(list, serial(3)), nullptr);
    EXPECT_NE(findCamera(list, serial(1)), nullptr);

    // The count of six after this one-second wait relies on the muted camera answering discovery
    // again by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    list = enumerate();
    EXPECT_EQ(list.size(), 6u);
    EXPECT_NE(findCamera(list, serial(3), kAdapter1), nullptr);

    // Camera 2 moves to 169.254.30.2: its records follow, none is left at the old address.
    {
        // Mode -1 creates the handle without connecting. The scope destroys the Camera before the
        // next enumeration.
        Camera cam(serial(2), -1);
        ASSERT_EQ(ZV_GIGE_ForceIp(cam.handle(), 0xA9FE1E02, kMask, 0), ZV_OK);
    }
    list = enumerate();
    // Still six records: the merge updates SIM0002's records in place instead of adding new ones
    // beside the old address.
    EXPECT_EQ(list.size(), 6u);
    for (uint32_t adapterIp : {kAdapter0, kAdapter1}) {
        const ZV_DEVICE_INFO* moved = findCamera(list, serial(2), adapterIp);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->SpecialInfo.stGigEInfo.nCurrentIp, 0xA9FE1E02u);
    }
    {
        // A fresh Camera is needed because the enumeration now lists the moved address. Moving the
        // camera back restores cameraIp(2) for later tests.
        Camera cam(serial(2), -1);
        ASSERT_EQ(ZV_GIGE_ForceIp(cam.handle(), cameraIp(2), kMask, 0), ZV_OK);
    }
    EXPECT_EQ(findCamera(enumerate(), serial(2))->SpecialInfo.stGigEInfo.nCurrentIp, cameraIp(2));
}

TEST_F(GigeEnum, CamerasHeldByAnotherHost)
{
    // These commands leave camera 1 held exclusively and camera 2 held under control by another
    // host. Their records map to NOACCESS and READONLY, which matches the status translation in
    // the unit tests.
    sim(m_bench, 0, "steal-control 1");
    sim(m_bench, 1, "steal-control 2");
    const auto list = enumerate();
    ASSERT_NE(findCamera(list, serial(1)), nullptr);
    ASSERT_NE(findCamera(list, serial(2)), nullptr);
    EXPECT_EQ(findCamera(list, serial(1))->nAccessStatus, static_cast<uint32_t>(ZV_ACCESS_STATUS_NOACCESS));
    EXPECT_EQ(findCamera(list, serial(2))->nAccessStatus, static_cast<uint32_t>(ZV_ACCESS_STATUS_READONLY));
    EXPECT_EQ(findCamera(list, serial(3))->nAccessStatus, static_cast<uint32_t>(ZV_ACCESS_STATUS_AVAILABLE));

    // An exclusively held camera refuses even monitor access. A controlled one refuses control but
    // accepts monitor access and can still be read.
    Camera exclusive(serial(1), -1);
    EXPECT_EQ(exclusive.connect(ZV_ACCESS_MONITOR), ZV_E_PARAMETER);
    Camera controlled(serial(2), -1);
    EXPECT_EQ(controlled.connect(ZV_ACCESS_CONTROL), ZV_E_PARAMETER);
    EXPECT_EQ(controlled.connect(ZV_ACCESS_MONITOR), ZV_OK);
    EXPECT_STREQ(controlled.info().chSerialNumber, "SIM0002");
    EXPECT_EQ(controlled.intValue("Width"), 1280);
}

} // namespace
