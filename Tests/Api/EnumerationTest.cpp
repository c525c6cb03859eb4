// Enumeration through ZV_EnumDevices: tries, interruption and the merge of each result into the device list.

#include <gtest/gtest.h>

#include <thread>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

// Fixture whose transports serve scripted GigE tries and a USB3 list.
class EnumerationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start from an empty device list.
        m_transports.install();
        ZV_EnumDevices(&m_list, 1, 10);
    }
    void TearDown() override { DeviceProxyManager::instance().resetTransports(); }

    // The script is replaced under the transports' mutex so the swap cannot interleave with a
    // scripted try. tryIndex is rewound so the first try is served next.
    void script(std::vector<std::deque<ZV_DEVICE_INFO>> tries, std::deque<ZV_DEVICE_INFO> usb3 = {})
    {
        std::lock_guard<std::mutex> lock(m_transports.mutex);
        m_transports.gigeTries = std::move(tries);
        m_transports.usb3 = std::move(usb3);
        m_transports.tryIndex = 0;
    }
    std::vector<std::string> serials() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < m_list.nDeviceNum; ++i)
            out.emplace_back(m_list.pDeviceInfo[i]->chSerialNumber);
        return out;
    }

    FakeTransports m_transports;
    ZV_DEVICE_INFO_LIST m_list{};
};

using Serials = std::vector<std::string>;

TEST_F(EnumerationTest, RepeatedEnumerationKeepsOrderAndPointers)
{
    script({{gigeInfo("A", 1), gigeInfo("B", 2)}}, {usb3Info("196611", 0)});
    ASSERT_EQ(ZV_EnumDevices(&m_list, 1, 100), ZV_OK);
    EXPECT_EQ(serials(), (Serials{"A", "B", "0"}));
    // The addresses are saved so the second enumeration, with an unchanged result, can be shown to
    // keep both order and record pointers.
    ZV_DEVICE_INFO* before[3] = {m_list.pDeviceInfo[0], m_list.pDeviceInfo[1], m_list.pDeviceInfo[2]};
    ASSERT_EQ(ZV_EnumDevices(&m_list, 1, 100), ZV_OK);
    ASSERT_EQ(m_list.nDeviceNum, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_list.pDeviceInfo[i], before[i]);
}

TEST_F(EnumerationTest, MergeRemovesGoneDevicesAppendsNewOnesAndTreatsAnIpChangeAsANewDevice)
{
    script({{gigeInfo("A", 1), gigeInfo("B", 2), gigeInfo("C", 3)}});
    ASSERT_EQ(ZV_EnumDevices(&m_list, 1, 100), ZV_OK);
    ZV_DEVICE_INFO changed = gigeInfo("A", 1);
    strcpy(changed.chUserDefinedName, "renamed");
    // The second result drops B, renames A, changes C's IP and adds D. The merge removes B and
    // keeps A in its slot with the record overwritten. D and C, a new device because of its new
    // IP, are appended in result order, giving A, D, C.
    script({{gigeInfo("D", 4), gigeInfo("C", 33), changed}});
    ASSERT_EQ(ZV_EnumDevices(&m_list, 1, 100), ZV_OK);
    EXPECT_EQ(serials(), (Serials{"A", "D", "C"}));
    EXPECT_STREQ(m_list.pDeviceInfo[0]->chUserDefinedName, "renamed"); // same device: record overwritten
}

TEST_F(EnumerationTest, TheLargestTryWinsAndALaterTryWinsATie)
{
    ZV_DEVICE_INFO third = gigeInfo("B", 2);
    strcpy(third.chUserDefinedName, "try3");
    // The tries find 2, 3 and 3 devices, and the third wins the tie with the second, so B carries
    // "try3". A tryIndex of 3 shows that all three tries ran.
    script({{gigeInfo("A", 1), gigeInfo("B", 2)},
            {gigeInfo("A", 1), gigeInfo("B", 2), gigeInfo("C", 3)},
            {gigeInfo("A", 1), third, gigeInfo("C", 3)}});
    ASSERT_EQ(ZV_EnumDevices(&m_list, 3, 100), ZV_OK);
    EXPECT_EQ(m_transports.tryIndex, 3u);
    ASSERT_EQ(m_list.nDeviceNum, 3u);
    EXPECT_STREQ(m_list.pDeviceInfo[1]->chUserDefinedName, "try3");
}

TEST_F(EnumerationTest, InterruptionEndsAfterTheRunningTryWithoutUsb3)
{
    script({{gigeInfo("A", 1)}}, {usb3Info("196611", 0)});
    ASSERT_EQ(ZV_EnumDevices(&m_list, 1, 100), ZV_OK);
    ASSERT_EQ(serials(), (Serials{"A", "0"}));

    // Interrupting inside the first try still returns ZV_OK, but skips the two remaining tries and
    // the USB3 search.
    m_transports.duringTry = [] { ZV_InterruptDevEnumerating(); };
    script({{gigeInfo("A", 1)}}, {usb3Info("196611", 0)});
    ASSERT_EQ(ZV_EnumDevices(&m_list, 3, 100), ZV_OK);
    EXPECT_EQ(m_transports.tryIndex, 1u);
    EXPECT_EQ(serials(), (Serials{"A"})); // the USB3 entry found before is removed by the merge
    m_transports.duringTry = nullptr;
}

TEST_F(EnumerationTest, BadArgumentsLeaveTheListUntouched)
{
    // A sentinel count that must survive every refused call: zero tries, zero timeout and a null
    // list.
    m_list.nDeviceNum = 77;
    EXPECT_EQ(ZV_EnumDevices(&m_list, 0, 100), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_EnumDevices(&m_list, 1, 0), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_EnumDevices(nullptr, 1, 100), ZV_E_PARAMETER);
    EXPECT_EQ(m_list.nDeviceNum, 77u);
}

TEST_F(EnumerationTest, TheListNeverHoldsMoreThanItsCapacity)
{
    std::deque<ZV_DEVICE_INFO> many;
    for (uint32_t i = 0; i < ZV_MAX_DEVICE_NUM + 40; ++i)
        many.push_back(gigeInfo(std::to_string(i).c_str(), 0x0A000000 + i));
    script({many});
    // Guard words around the list catch a write past pDeviceInfo.
    struct {
        ZV_DEVICE_INFO_LIST list;
        uint64_t guard;
    } bounded{};
    // With ZV_MAX_DEVICE_NUM + 40 devices found, the list fills to capacity in result order and
    // the extra 40 are dropped. The last entry then has serial ZV_MAX_DEVICE_NUM - 1, and the
    // guard must be unchanged.
    bounded.guard = 0x5a5a5a5a5a5a5a5a;
    ASSERT_EQ(ZV_EnumDevices(&bounded.list, 1, 100), ZV_OK);
    EXPECT_EQ(bounded.list.nDeviceNum, static_cast<uint32_t>(ZV_MAX_DEVICE_NUM));
    EXPECT_EQ(bounded.guard, 0x5a5a5a5a5a5a5a5au);
    EXPECT_STREQ(bounded.list.pDeviceInfo[ZV_MAX_DEVICE_NUM - 1]->chSerialNumber,
                 std::to_string(ZV_MAX_DEVICE_NUM - 1).c_str());
}

} // namespace
