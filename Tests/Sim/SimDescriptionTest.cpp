// A version 1.2 simulator with a manifest table that serves its description as plain XML: the host has to follow
// the table (the first URL register names an outdated file) and streams use 16-bit block ids only. Concatenation
// and WRITEMEM are switched off, and discovery answers are spread over up to 300 ms.
#include "GvcpTestClient.h"

#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <gtest/gtest.h>

using namespace zv::gige;
using namespace zvtest;
namespace bs = zv::gige::bootstrap;

namespace {

TEST(SimDescription, ManifestTableLeadsToThePlainDescription)
{
    if (benchWord("ZV_NETBENCH_CAMERAS", 0).empty())
        GTEST_SKIP() << "runs inside scripts/netbench.sh";
    GvcpTestClient c(ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0)), ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0)));
    EXPECT_EQ(c.readRegister(bs::Version).value_or(0), 0x00010002u);
    const uint32_t caps = c.readRegister(bs::GvcpCapability).value_or(0);
    ASSERT_TRUE(caps & bs::CapManifestTable);
    EXPECT_EQ(c.readRegisters({bs::GvspConfiguration}).status, gvstatus::InvalidAddress)
        << "a 1.x device has no GVSP configuration (no extended ids)";

    auto header = c.readRegister(bs::ManifestHeader);
    ASSERT_TRUE(header);
    ASSERT_EQ(bs::manifestEntryCount(*header), 1u);
    // One register per request: this camera does not concatenate.
    const auto version = c.readRegister(bs::ManifestEntry0);
    const auto urlAddress = c.readRegister(bs::ManifestEntry0 + 4);
    ASSERT_TRUE(version && urlAddress);
    EXPECT_EQ(*version >> 26, 1u) << "XML major version 1";

    auto first = c.readMemory(bs::FirstUrl, bs::UrlSize);
    ASSERT_TRUE(first);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(first->data())).find("Outdated"), std::string::npos);

    auto urlBytes = c.readMemory(*urlAddress, bs::UrlSize);
    ASSERT_TRUE(urlBytes);
    auto url = parseLocalUrl(reinterpret_cast<const char*>(urlBytes->data()));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->fileName, "ZvCamSim.xml");
    auto file = c.readMemory(url->address, url->length);
    ASSERT_TRUE(file);
    const std::string xml(file->begin(), file->end());
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    EXPECT_NE(xml.find("</RegisterDescription>"), std::string::npos) << "the whole file, length as announced";
}

TEST(SimDescription, CapabilitiesSwitchedOffAreRefusedAndDiscoveryIsSpread)
{
    if (benchWord("ZV_NETBENCH_CAMERAS", 0).empty())
        GTEST_SKIP() << "runs inside scripts/netbench.sh";
    const uint32_t adapter = ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0));
    GvcpTestClient c(adapter, ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0)));
    const uint32_t caps = c.readRegister(bs::GvcpCapability).value_or(0xFFFFFFFF);
    EXPECT_EQ(caps & (bs::CapConcatenation | bs::CapWriteMem), 0u);
    EXPECT_EQ(c.readRegisters({bs::Version, bs::Ccp}).status, gvstatus::NotImplemented);
    ASSERT_EQ(c.writeRegister(bs::Ccp, bs::CcpControl), 0);
    EXPECT_EQ(c.writeRegisters({{bs::Scp0, 0}, {bs::Scda0, 0}}), gvstatus::NotImplemented);
    Bytes req(16);
    const uint8_t data[] = {'n', 'a', 'm', 'e'};
    req.resize(packWriteMemCmd(req, c.nextId(), bs::UserDefinedName, data));
    auto reply = c.transact(req);
    ASSERT_TRUE(reply);
    EXPECT_EQ(parseAck(*reply)->header.status, gvstatus::NotImplemented);
    EXPECT_EQ(c.readRegister(bs::DiscoveryAckDelay).value_or(0), 300u);

    // Discovery answers wait a random time up to the delay register's value: over a few rounds some wait.
    UdpEndpointSocket s(adapter, 0, true);
    Bytes cmd(8);
    packDiscoveryCmd(cmd, 1, false);
    auto longest = std::chrono::milliseconds(0);
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        s.sendTo(cmd, 0xFFFFFFFF, kGvcpPort);
        ASSERT_TRUE(s.receive(1000));
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    EXPECT_GT(longest, std::chrono::milliseconds(30));
    EXPECT_LT(longest, std::chrono::milliseconds(700));
    c.writeRegister(bs::Ccp, 0);
}

} // namespace
