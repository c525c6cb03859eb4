// IP configuration through the C interface in the bench: the validity and subnet rules, FORCEIP with a new
// connection at the new address, the persistent, DHCP and link-local configuration.
#include "GigeNetSupport.h"

using namespace gigetest;

namespace {

constexpr uint32_t kIpConfig = 0x0014;
constexpr uint32_t kPersistentIp = 0x064C;
constexpr uint32_t kPersistentMask = 0x065C;
constexpr uint32_t kMoved = 0xA9FE1E01;  // 169.254.30.1
constexpr uint32_t kStored = 0xA9FE2801; // 169.254.40.1

class GigeIpConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = gevtest::bench();
        ASSERT_EQ(m_bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
    }
    // Puts the camera back where the bench started it.
    void TearDown() override
    {
        const ZV_DEVICE_INFO* info = findCamera(enumerate(), serial(1), kAdapter0);
        if (info == nullptr || info->SpecialInfo.stGigEInfo.nCurrentIp == cameraIp(1))
            return;
        Camera cam(serial(1), -1);
        EXPECT_EQ(ZV_GIGE_ForceIp(cam.handle(), cameraIp(1), kMask, 0), ZV_OK);
    }
    gevtest::Bench m_bench;
};

TEST_F(GigeIpConfig, InvalidValuesAndForeignSubnetsAreRefused)
{
    Camera cam(serial(1), -1);
    void* h = cam.handle();
    EXPECT_EQ(ZV_GIGE_SetIpConfig(h, ZV_IP_CFG_PERSISTENT, kStored, 0xFFFF00FF, 0), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_GIGE_SetIpConfig(h, ZV_IP_CFG_PERSISTENT, 0x7F000001, 0xFF000000, 0), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_GIGE_SetIpConfig(h, ZV_IP_CFG_PERSISTENT, kStored, kMask, 0xFFFFFFFF), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_GIGE_SetIpConfig(h, ZV_IP_CFG_PERSISTENT, 0x0A000005, 0xFF000000, 0), ZV_E_GIGE_SUBNET);
    EXPECT_EQ(ZV_GIGE_ForceIp(h, 0xE0000001, kMask, 0), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_GIGE_ForceIp(h, kMoved, 0, 0), ZV_E_PARAMETER);
    // Nothing moved.
    EXPECT_EQ(findCamera(enumerate(), serial(1))->SpecialInfo.stGigEInfo.nCurrentIp, cameraIp(1));
}

TEST_F(GigeIpConfig, ForceIpThenConnectAtTheNewAddress)
{
    {
        Camera cam(serial(1), -1);
        ASSERT_EQ(ZV_GIGE_ForceIp(cam.handle(), kMoved, kMask, 0), ZV_OK);
        // The old record points to the old address: connecting through it fails.
        EXPECT_NE(cam.connect(ZV_ACCESS_CONTROL), ZV_OK);
    }
    Camera moved(serial(1), ZV_ACCESS_CONTROL);
    EXPECT_EQ(moved.info().SpecialInfo.stGigEInfo.nCurrentIp, kMoved);
    EXPECT_EQ(moved.reg(0x024), kMoved); // current IP register
    EXPECT_EQ(moved.intValue("Width"), 1280);
}

TEST_F(GigeIpConfig, PersistentDhcpAndLinkLocal)
{
    {
        // Not connected: the camera is moved to the address, opened exclusively, configured and closed.
        Camera cam(serial(1), -1);
        ASSERT_EQ(ZV_GIGE_SetIpConfig(cam.handle(), ZV_IP_CFG_PERSISTENT, kStored, kMask, 0), ZV_OK);
        bool connected = true;
        ASSERT_EQ(ZV_GetConnectionStatus(cam.handle(), &connected), ZV_OK);
        EXPECT_FALSE(connected);
    }
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    EXPECT_EQ(cam.info().SpecialInfo.stGigEInfo.nCurrentIp, kStored);
    EXPECT_EQ(cam.reg(kPersistentIp), kStored);
    EXPECT_EQ(cam.reg(kPersistentMask), kMask);
    EXPECT_EQ(cam.reg(kIpConfig) & 0x7u, 0x5u); // persistent and link-local

    // Connected: the configuration is written over the open connection.
    ASSERT_EQ(ZV_GIGE_SetIpConfig(cam.handle(), ZV_IP_CFG_DHCP, kStored, kMask, 0), ZV_OK);
    EXPECT_EQ(cam.reg(kIpConfig) & 0x2u, 0x2u);
    ASSERT_EQ(ZV_GIGE_SetIpConfig(cam.handle(), ZV_IP_CFG_LLA, kStored, kMask, 0), ZV_OK);
    EXPECT_EQ(cam.reg(kIpConfig) & 0x7u, 0x4u);
    bool connected = false;
    ASSERT_EQ(ZV_GetConnectionStatus(cam.handle(), &connected), ZV_OK);
    EXPECT_TRUE(connected);
}

} // namespace
