// Interoperability: the minimal GVCP client against a third-party device (Debian aravis-tools' fake camera) in
// the same bench as the simulator. The peer is only run, never linked.
#include "GvcpTestClient.h"
#include "ZipReader.h"

#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <gtest/gtest.h>

#include <set>

using namespace zv::gige;
using namespace zvtest;
namespace bs = zv::gige::bootstrap;

namespace {

// Fixture for the bench started with the fake camera: it is skipped unless ZV_NETBENCH_ARAVIS
// names an address, and it reads the first adapter, the fake camera and the first simulator camera
// from the bench variables. ipFromText throws if any of them is not a dotted IPv4 address.
class AravisInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (benchWord("ZV_NETBENCH_ARAVIS", 0).empty())
            GTEST_SKIP() << "runs inside scripts/netbench.sh --aravis";
        m_adapter = ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0));
        m_aravis = ipFromText(benchWord("ZV_NETBENCH_ARAVIS", 0));
        m_sim = ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0));
    }
    uint32_t m_adapter = 0, m_aravis = 0, m_sim = 0;
};

TEST_F(AravisInterop, DiscoveryListsBothDevices)
{
    UdpEndpointSocket s(m_adapter, 0, true);
    Bytes cmd(8);
    packDiscoveryCmd(cmd, 1, true);
    s.sendTo(cmd, 0xFFFFFFFF, kGvcpPort);
    std::set<uint32_t> found;
    std::string aravisModel;
    // Answers are collected until 500 ms pass with no datagram, and each new datagram restarts the
    // wait. A reply that does not parse fails the whole test, because the two devices must both
    // send complete acknowledges.
    while (auto reply = s.receive(500)) {
        auto info = parseDiscoveryAck(*reply);
        ASSERT_TRUE(info) << "every answer is a complete acknowledge";
        found.insert(info->ip);
        // The manufacturer field of the fake camera's acknowledge is kept so it can be compared
        // with "Aravis" after the loop.
        if (info->ip == m_aravis)
            aravisModel = info->manufacturer;
    }
    EXPECT_TRUE(found.count(m_sim));
    ASSERT_TRUE(found.count(m_aravis));
    EXPECT_EQ(aravisModel, "Aravis");
}

TEST_F(AravisInterop, BootstrapRegistersAndDescriptionFile)
{
    GvcpTestClient c(m_adapter, m_aravis);
    // The MAC registers agree with what the device announced in its discovery acknowledge.
    Bytes cmd(8);
    packDiscoveryCmd(cmd, c.nextId(), false);
    auto reply = c.transact(cmd);
    ASSERT_TRUE(reply);
    auto info = parseDiscoveryAck(*reply);
    ASSERT_TRUE(info);
    auto mac = c.readRegisters({bs::MacHigh, bs::MacLow});
    // A device without concatenation may answer a two-address read with a single value and status
    // 0, so the second register is then read on its own. value_or(0) turns a failed read into a
    // MAC mismatch instead of a missing element.
    if (mac.status == 0 && mac.values.size() == 1)  // no concatenation: one register per request
        mac.values.push_back(c.readRegister(bs::MacLow).value_or(0));
    ASSERT_EQ(mac.values.size(), 2u);
    // MacHigh holds the first two MAC bytes in its low 16 bits and MacLow the other four. For
    // example, 02:5A:56:00:00:01 gives 0x0000025A and 0x56000001.
    EXPECT_EQ(mac.values[0], (uint32_t{info->mac[0]} << 8) | info->mac[1]);
    EXPECT_EQ(mac.values[1], (uint32_t{info->mac[2]} << 24) | (uint32_t{info->mac[3]} << 16) |
                                 (uint32_t{info->mac[4]} << 8) | info->mac[5]);
    EXPECT_TRUE(c.readRegister(bs::GvcpCapability));
    EXPECT_TRUE(c.readRegister(bs::HeartbeatTimeout));

    auto manufacturer = c.readMemory(bs::ManufacturerName, 32);
    ASSERT_TRUE(manufacturer);
    EXPECT_STREQ(reinterpret_cast<const char*>(manufacturer->data()), "Aravis");

    auto urlBytes = c.readMemory(bs::FirstUrl, bs::UrlSize);
    ASSERT_TRUE(urlBytes);
    // A terminator is appended so that the string stops even when the URL fills the whole
    // register.
    urlBytes->push_back(0);
    const std::string url(reinterpret_cast<const char*>(urlBytes->data()));
    auto local = parseLocalUrl(url);
    ASSERT_TRUE(local) << url;
    ASSERT_GT(local->length, 0u);
    auto file = c.readMemory(local->address, local->length);
    ASSERT_TRUE(file) << url;
    std::string xml(file->begin(), file->end());
    // Only a file name ending in ".zip" is unpacked: the first entry of the archive is taken as
    // the XML, and any other file is used as read.
    if (local->fileName.size() > 4 && local->fileName.substr(local->fileName.size() - 4) == ".zip") {
        auto unpacked = unzipFirstEntry(*file);
        ASSERT_TRUE(unpacked);
        xml = *unpacked;
    }
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos);
}

} // namespace
