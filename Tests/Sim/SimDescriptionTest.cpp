// A version 1.2 simulator with a manifest table that serves its description as plain XML: the host has to follow
// the table (the first URL register names an outdated file) and streams use 16-bit block ids only.
#include "GvcpTestClient.h"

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
    auto entry = c.readRegisters({bs::ManifestEntry0, bs::ManifestEntry0 + 4});
    ASSERT_EQ(entry.status, 0);
    ASSERT_EQ(entry.values.size(), 2u);
    EXPECT_EQ(entry.values[0] >> 26, 1u) << "XML major version 1";

    auto first = c.readMemory(bs::FirstUrl, bs::UrlSize);
    ASSERT_TRUE(first);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(first->data())).find("Outdated"), std::string::npos);

    auto urlBytes = c.readMemory(entry.values[1], bs::UrlSize);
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

} // namespace
