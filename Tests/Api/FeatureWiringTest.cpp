// Features reached through the C interface: the node map is built at connection, grabbing locks the transport
// parameters, polling needs a connection.

#include <gtest/gtest.h>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

// Fixture that creates one GigE handle per test. TearDown stops, disconnects and deletes it,
// ignoring the return codes.
class FeatureWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_transports.install();
        ZV_DEVICE_INFO info = gigeInfo("FEAT", 0xA9FE0030);
        ASSERT_EQ(ZV_CreateDevice(&m_handle, &info), ZV_OK);
    }
    void TearDown() override
    {
        ZV_StopGrabbing(m_handle);
        ZV_DisconnectDevice(m_handle);
        ZV_DeleteDevice(m_handle);
        DeviceProxyManager::instance().resetTransports();
    }
    FakeDevice* device() { return static_cast<FakeDevice*>(static_cast<DeviceProxy*>(m_handle)->device()); }
    // Copies four register bytes in host byte order, which matches the description's LittleEndian
    // registers on a little-endian host.
    uint32_t reg(size_t address)
    {
        uint32_t v;
        memcpy(&v, device()->registers.data() + address, 4);
        return v;
    }

    FakeTransports m_transports;
    void* m_handle = nullptr;
};

TEST_F(FeatureWiring, FeaturesNeedTheNodeMapOfAConnection)
{
    ZV_XML_INTVALUE value{};
    EXPECT_EQ(ZV_XML_GetIntValue(m_handle, "Width", &value), ZV_E_GENICAM); // never connected
    ASSERT_EQ(ZV_ConnectDevice(m_handle, ZV_ACCESS_CONTROL), ZV_OK);
    ASSERT_EQ(ZV_XML_SetIntValue(m_handle, "Width", 640), ZV_OK);
    EXPECT_EQ(reg(0x44), 640u);
    ASSERT_EQ(ZV_XML_GetIntValue(m_handle, "Width", &value), ZV_OK);
    EXPECT_EQ(value.nCurValue, 640);
    EXPECT_EQ(value.nMax, 4096);
    EXPECT_EQ(ZV_XML_SetIntValue(m_handle, "Width", 641), ZV_E_GENICAM); // not a multiple of the increment

    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(ZV_XML_GetNodeTree(m_handle, &tree), ZV_OK);
    // The root category lists Width and TLParamsLocked, hence the two nodes with Width first.
    ASSERT_EQ(tree.nNodeNum, 2);
    EXPECT_STREQ(tree.pNodeList[0]->pName, "Width");
}

TEST_F(FeatureWiring, GrabbingLocksAndUnlocksTheTransportParameters)
{
    ASSERT_EQ(ZV_ConnectDevice(m_handle, ZV_ACCESS_CONTROL), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(m_handle), ZV_OK);
    // Starting grabbing writes 1 to TLParamsLocked at 0x40, and stopping writes 0.
    EXPECT_EQ(reg(0x40), 1u);
    ASSERT_EQ(ZV_StopGrabbing(m_handle), ZV_OK);
    EXPECT_EQ(reg(0x40), 0u);
}

TEST_F(FeatureWiring, PollingIsSwitchedOnlyWhileConnectedAndOffAtDisconnect)
{
    EXPECT_EQ(ZV_XML_SetNodeMapPoll(m_handle, true, 10), ZV_E_CALLORDER);
    ASSERT_EQ(ZV_ConnectDevice(m_handle, ZV_ACCESS_CONTROL), ZV_OK);
    // An interval of 0 is accepted and reads back as 1.
    ASSERT_EQ(ZV_XML_SetNodeMapPoll(m_handle, true, 0), ZV_OK);
    bool enabled = false;
    unsigned int interval = 0;
    ASSERT_EQ(ZV_XML_GetNodeMapPoll(m_handle, &enabled, &interval), ZV_OK);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(interval, 1u);
    ASSERT_EQ(ZV_DisconnectDevice(m_handle), ZV_OK);
    // After reconnecting, polling reads as off, so disconnecting switched it off.
    ASSERT_EQ(ZV_ConnectDevice(m_handle, ZV_ACCESS_CONTROL), ZV_OK);
    ASSERT_EQ(ZV_XML_GetNodeMapPoll(m_handle, &enabled, &interval), ZV_OK);
    EXPECT_FALSE(enabled);
}

} // namespace
