// The bench itself with many cameras: every camera answers discovery on every adapter with its own identity.
#include "GvcpTestClient.h"

#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

using namespace zv::gige;
using namespace zvtest;

namespace {

// Skipped outside the bench. The expected set holds every address listed in ZV_NETBENCH_CAMERAS,
// which is read word by word until the first empty word.
TEST(SimBench, EveryCameraAnswersOnEveryAdapter)
{
    if (benchWord("ZV_NETBENCH_CAMERAS", 0).empty())
        GTEST_SKIP() << "runs inside scripts/netbench.sh";
    std::set<uint32_t> expected;
    for (size_t i = 0; !benchWord("ZV_NETBENCH_CAMERAS", i).empty(); ++i)
        expected.insert(ipFromText(benchWord("ZV_NETBENCH_CAMERAS", i)));
    ASSERT_FALSE(benchWord("ZV_NETBENCH_ADAPTERS", 0).empty());
    // Each adapter gets its own broadcast socket, and SCOPED_TRACE labels any failure with that
    // adapter's address.
    for (size_t a = 0; !benchWord("ZV_NETBENCH_ADAPTERS", a).empty(); ++a) {
        SCOPED_TRACE(benchWord("ZV_NETBENCH_ADAPTERS", a));
        UdpEndpointSocket s(ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", a)), 0, true);
        Bytes cmd(8);
        packDiscoveryCmd(cmd, 1, false);
        s.sendTo(cmd, 0xFFFFFFFF, kGvcpPort);
        std::map<uint32_t, std::string> found;  // ip -> serial
        std::set<MacAddress> macs;
        // Collects answers until 700 ms pass without one. Every datagram must parse as a discovery
        // acknowledge.
        while (auto reply = s.receive(700)) {
            auto info = parseDiscoveryAck(*reply);
            ASSERT_TRUE(info);
            // emplace returns false for a second answer from an address already seen, which flags
            // a camera that answered twice.
            EXPECT_TRUE(found.emplace(info->ip, info->serialNumber).second) << "one answer per camera";
            macs.insert(info->mac);
        }
        std::set<uint32_t> ips;
        std::set<std::string> serials;
        for (const auto& [ip, serial] : found) {
            ips.insert(ip);
            serials.insert(serial);
        }
        // The answering addresses must equal the expected set exactly, with no extras and none
        // missing. The serial numbers and MAC addresses must be as many as the cameras, so no two
        // cameras share either one.
        EXPECT_EQ(ips, expected);
        EXPECT_EQ(serials.size(), expected.size());
        EXPECT_EQ(macs.size(), expected.size());
        EXPECT_TRUE(serials.count("SIM0001"));
    }
}

TEST(SimBench, PulledCableSilencesOnlyThatCamera)
{
    // Needs at least two cameras, the "separate" layout and ZV_SOURCE_DIR, which locates the link
    // script.
    if (benchWord("ZV_NETBENCH_CAMERAS", 1).empty() || benchWord("ZV_NETBENCH_LAYOUT", 0) != "separate" ||
        !std::getenv("ZV_SOURCE_DIR"))
        GTEST_SKIP() << "needs a bench with two cameras or more, each with its own link";
    const std::string link = std::string(std::getenv("ZV_SOURCE_DIR")) + "/scripts/netbench/link.sh";
    const uint32_t adapter = ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0));
    GvcpTestClient first(adapter, ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0)));
    GvcpTestClient second(adapter, ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 1)));
    // The second camera must answer before the cable is pulled, otherwise the silence after it
    // would prove nothing.
    ASSERT_TRUE(second.readRegister(bootstrap::Version));
    // The test expects "down 2" to silence the second camera while the first keeps answering on
    // the same adapter. A non-zero script exit status aborts the test.
    ASSERT_EQ(std::system((link + " down 2").c_str()), 0);
    EXPECT_FALSE(second.readRegister(bootstrap::Version));
    EXPECT_TRUE(first.readRegister(bootstrap::Version));
    ASSERT_EQ(std::system((link + " up 2").c_str()), 0);
    std::optional<uint32_t> version;
    // Up to 20 reads are made, each of which can take about 3 s with retries, before the camera is
    // declared still unreachable.
    for (int i = 0; i < 20 && !version; ++i)  // the bridge port needs a moment to forward again
        version = second.readRegister(bootstrap::Version);
    EXPECT_TRUE(version);
}

} // namespace
