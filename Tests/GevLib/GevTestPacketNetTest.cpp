// Test packets against the simulator in the bench: one probe with its LFSR data, the packet size search over paths
// whose limit is set by the link MTUs (the camera sends test packets with do-not-fragment), and the resend test
// switch.
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

// Camera slot used by every call in the fixture. Slot 2 is never opened, so
// ClosedCameraAndResendTestRange uses it to reach the not-initialised path.
constexpr uint8_t kCam = 1;

// Runs an ip(8) command; true on success.
bool ipCommand(const std::string& args)
{
    // std::system returns the shell's exit status, so this is true only when ip exits with 0.
    // Output and errors are discarded, so a failure shows only as false.
    return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
}

std::string cameraNamespace()
{
    // The camera's network namespace is the bench prefix plus "-c1". Without ZV_NETBENCH_PREFIX
    // the name is empty.
    const char* prefix = std::getenv("ZV_NETBENCH_PREFIX");
    return prefix ? std::string(prefix) + "-c1" : std::string();
}

// Each test opens kCam exclusively on the host adapter with every log level. The tests then steer
// the path by changing the link MTUs on zv0 and on the camera's eth0.
class TestPacket : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        // bench() has cameras only when run under the netbench script; elsewhere every test stops
        // here.
        ASSERT_FALSE(m_bench.cameras.empty()) << "runs inside scripts/netbench.sh";
        // Cleared before the open, so the LogLines counts in a test see only that test's lines.
        LogLines::clear();
        ASSERT_EQ(open("zv0"), 0u);
    }

    void TearDown() override
    {
        // Both links go back to 1500 after every test, whichever one the test changed, so the next
        // test starts on a standard path.
        EXPECT_TRUE(ipCommand("link set zv0 mtu 1500"));
        EXPECT_TRUE(ipCommand("-n " + cameraNamespace() + " link set eth0 mtu 1500"));
        // m_open keeps a failed open or reopen from being followed by a second GEVClose.
        if (m_open) {
            EXPECT_EQ(GEVClose(kCam), 0u);
        }
    }

    // The adapter name is copied over the one the bench chose, so a test can open on an interface
    // that does not exist. The name must fit in AdapterName.
    uint32_t open(const char* adapterName)
    {
        CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
        std::strcpy(con.AdapterName, adapterName);
        const uint32_t status = GEVInit(kCam, &con, LogLines::logCallback, 0, GEV_CONTROL_EXCLUSIVE);
        m_open = status == 0;
        if (m_open)
            GEVSetDetailedLog(kCam, GEV_LOG_INFO | GEV_LOG_WARNING | GEV_LOG_ERROR | GEV_LOG_DEBUG | GEV_LOG_VERBOSE);
        return status;
    }

    void reopen(const char* adapterName)
    {
        ASSERT_EQ(GEVClose(kCam), 0u);
        m_open = false;
        ASSERT_EQ(open(adapterName), 0u);
    }

    uint32_t reg(uint32_t address)
    {
        // A failed read keeps this marker and records a test failure through EXPECT_EQ.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(GEVReadRegister(kCam, address, 1, &value), 0u);
        return value;
    }

    // The "0" prefix makes an empty simulator status parse as 0 instead of making stoull throw;
    // "12" becomes "012", which is 12.
    uint64_t simTestPackets() { return std::stoull("0" + simStatus(m_bench.control[0], "test")); }

    Bench m_bench;
    bool m_open = false;
};

TEST_F(TestPacket, OneProbeArrivesWithItsSizeAndData)
{
    const uint64_t before = simTestPackets();
    uint32_t size = 1000;
    // size is in and out: it is the probe size going in and the size that arrived coming back.
    ASSERT_EQ(GEVTestPacket(kCam, &size), 0u);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(simTestPackets(), before + 1);
    EXPECT_EQ(LogLines::count(kCam, "[I] GEVTestPacket: LFSR generator supported."), 1);
    EXPECT_EQ(LogLines::count(kCam, "[I] GEVTestPacket: data ok."), 1);
    EXPECT_EQ(LogLines::count(kCam, "data errors"), 0);
    // Without an open stream channel the probe used a port of its own and took the camera off it again.
    EXPECT_EQ(LogLines::count(kCam, "for GEVTestPacket"), 1);
    // SCP0 is 0 again after the probe, while SCPS0 below keeps the probe's size.
    EXPECT_EQ(reg(bs::Scp0), 0u);
    EXPECT_EQ(reg(bs::Scps0) & bs::ScpsSizeMask, 1000u);

    // Size 0 fires the camera's current packet size.
    const uint32_t scps = 800;
    ASSERT_EQ(GEVWriteRegister(kCam, bs::Scps0, 1, &scps), 0u);
    // An input size of 0 takes the size from SCPS0, here the 800 just written.
    size = 0;
    ASSERT_EQ(GEVTestPacket(kCam, &size), 0u);
    EXPECT_EQ(size, 800u);
}

TEST_F(TestPacket, ProbeLargerThanTheCameraLinkDoesNotArrive)
{
    // Only the camera side is narrowed. zv0 stays at 1500, so the camera link is the limit.
    ASSERT_TRUE(ipCommand("-n " + cameraNamespace() + " link set eth0 mtu 1200"));
    uint32_t size = 1200;
    ASSERT_EQ(GEVTestPacket(kCam, &size), 0u);
    EXPECT_EQ(size, 1200u);
    // One 4-byte step past the link MTU. A lost probe still returns status 0 and reports itself
    // through size 0.
    size = 1204;
    ASSERT_EQ(GEVTestPacket(kCam, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(LogLines::count(kCam, "[I] GEVTestPacket: select error:0"), 1);
}

struct SearchPath {
    const char* name;
    // MTUs set on zv0 and on the camera's eth0 before the search.
    int hostMtu;
    int cameraMtu;
    uint32_t expected;
    // When false, SCPS0 is left unchecked.
    bool writesScps;  // the search ended on two failures and set SCPS0 itself
};

class PacketSizeSearch : public TestPacket, public ::testing::WithParamInterface<SearchPath> {};

TEST_P(PacketSizeSearch, FindsThePathLimit)
{
    const SearchPath& p = GetParam();
    const char* benchMtu = std::getenv("ZV_NETBENCH_MTU");
    // For example, JumboPath needs 9000-byte links; on a bench without ZV_NETBENCH_MTU the limit
    // is 1500, so that case is skipped.
    if (p.cameraMtu > (benchMtu != nullptr ? std::atoi(benchMtu) : 1500))
        GTEST_SKIP() << "needs a bench with links of " << p.cameraMtu << " bytes (scripts/netbench.sh --mtu)";
    ASSERT_TRUE(ipCommand("link set zv0 mtu " + std::to_string(p.hostMtu)));
    ASSERT_TRUE(ipCommand("-n " + cameraNamespace() + " link set eth0 mtu " + std::to_string(p.cameraMtu)));
    uint32_t result = 0;
    // The search runs from 576 to 9000 in steps of 4 bytes.
    ASSERT_EQ(GEVTestFindMaxPacketSize(kCam, &result, 576, 9000, 4), 0u);
    EXPECT_EQ(result, p.expected);
    EXPECT_GE(LogLines::count(kCam, "[D] GEVTestFindMaxPacketSize: ps="), 3);
    const uint32_t scps = reg(bs::Scps0);
    if (p.writesScps) {
        EXPECT_EQ(scps, p.expected | bs::ScpsDoNotFragment);
    }
    // The size found passes; at the path's limit the next step does not.
    uint32_t size = result;
    ASSERT_EQ(GEVTestPacket(kCam, &size), 0u);
    EXPECT_EQ(size, result);
    // Only when the camera link is the narrower limit and the search reached it. For
    // NarrowCameraLink, 1300 equals the camera MTU and is below 1500, so 1304 must come back as 0.
    // SettlesAfterTwoFailures ends at 1124, not 1200, so it skips this step.
    if (result == static_cast<uint32_t>(p.cameraMtu) && result < static_cast<uint32_t>(p.hostMtu)) {
        size = result + 4;
        ASSERT_EQ(GEVTestPacket(kCam, &size), 0u);
        EXPECT_EQ(size, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PacketSizeSearch,
                         ::testing::Values(SearchPath{"Standard", 1500, 1500, 1500, false},
                                           SearchPath{"JumboAdapterStandardCamera", 9000, 1500, 1500, false},
                                           SearchPath{"JumboPath", 9000, 9000, 9000, false},
                                           SearchPath{"NarrowCameraLink", 1500, 1300, 1300, true},
                                           // 1312 and 1220 fail in a row: the search settles on 1124.
                                           SearchPath{"SettlesAfterTwoFailures", 1500, 1200, 1124, true}),
                         [](const ::testing::TestParamInfo<SearchPath>& info) { return info.param.name; });

TEST_F(TestPacket, OlderSearchFindsTheLimitToo)
{
    ASSERT_TRUE(ipCommand("-n " + cameraNamespace() + " link set eth0 mtu 1300"));
    uint32_t result = 0;
    // The older search takes no range or step. It logs in its own "[INFO] -" format.
    ASSERT_EQ(GEVTestFindMaxPacketSize_old(kCam, &result), 0u);
    EXPECT_EQ(result, 1300u);
    EXPECT_GE(LogLines::count(kCam, "[INFO] - candidate:"), 3);
    EXPECT_EQ(LogLines::count(kCam, "[INFO] - Find maximum packet size: 1300."), 1);
}

TEST_F(TestPacket, SearchNeedsTheAdapterMtu)
{
    // The adapter name no longer matches an interface, so the adapter MTU cannot be read. Both
    // searches return 3.
    reopen("nosuchif0");
    uint32_t result = 77;
    EXPECT_EQ(GEVTestFindMaxPacketSize(kCam, &result, 576, 9000, 4), 3u);
    EXPECT_EQ(GEVTestFindMaxPacketSize_old(kCam, &result), 3u);
}

TEST_F(TestPacket, ClosedCameraAndResendTestRange)
{
    uint32_t size = 1000;
    EXPECT_EQ(GEVTestPacket(2, &size), GEV_LIB_STATUS(GEV_STATUS_CAMERA_NOT_INIT));
    EXPECT_EQ(GEVTestFindMaxPacketSize(2, &size, 576, 9000, 4), GEV_LIB_STATUS(GEV_STATUS_CAMERA_NOT_INIT));
    EXPECT_EQ(GEVTestPacketResend(2, 1, 10, 3), GEV_LIB_STATUS(GEV_STATUS_CAMERA_NOT_INIT));

    // A nonzero second argument stores the first packet 10 and the count 3 in the camera's stream
    // state.
    ASSERT_EQ(GEVTestPacketResend(kCam, 1, 10, 3), 0u);
    EXPECT_EQ(gev::streamState(kCam).test_resend_first, 10u);
    EXPECT_EQ(gev::streamState(kCam).test_resend_count, 3u);
    // An argument of 0 resets test_resend_first to 0.
    ASSERT_EQ(GEVTestPacketResend(kCam, 0, 10, 3), 0u);
    EXPECT_EQ(gev::streamState(kCam).test_resend_first, 0u);
}

} // namespace
