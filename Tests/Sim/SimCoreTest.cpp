// The simulator's building blocks without a network: device memory access rules, control privileges, fault
// settings, the description's register table and archive, and the per-camera identities.
#include "ControlAccess.h"
#include "Description.h"
#include "DeviceMemory.h"
#include "FaultPlan.h"
#include "SimOptions.h"
#include "ZipReader.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <gtest/gtest.h>

using namespace zvsim;
using namespace zv::gige;

namespace {

// The loop below reads and then writes 1 at each address, so a case row gives the expected status
// for both directions. 0x102 is not on a 4-byte boundary and fails before any mapping check. 0x10C
// lies past the last defined register.
TEST(SimDeviceMemory, AccessModesAlignmentAndBlocks)
{
    DeviceMemory m;
    m.defineRegister(0x100, 5, Access::ReadOnly);
    m.defineRegister(0x104, 6, Access::ReadWrite);
    m.defineRegister(0x108, 0, Access::WriteOnly);
    const uint8_t text[] = {'a', 'b', 'c', 'd', 'e'};
    // The block is six bytes long but only five text bytes are given. The byte after the text
    // reads as zero, checked through out[5]. Rounding the size to 8 maps the word at 0x204 but not
    // the one at 0x208.
    m.defineBlock(0x200, text, 6, Access::ReadOnly);  // rounded up to 8 bytes

    uint32_t v = 0;
    struct Case {
        uint32_t address;
        uint16_t read, write;
    } cases[] = {{0x100, gvstatus::Success, gvstatus::WriteProtect},
                 {0x104, gvstatus::Success, gvstatus::Success},
                 {0x108, gvstatus::AccessDenied, gvstatus::Success},
                 {0x102, gvstatus::BadAlignment, gvstatus::BadAlignment},
                 {0x10C, gvstatus::InvalidAddress, gvstatus::InvalidAddress},
                 {0x204, gvstatus::Success, gvstatus::WriteProtect},
                 {0x208, gvstatus::InvalidAddress, gvstatus::InvalidAddress}};
    for (const auto& c : cases) {
        EXPECT_EQ(m.readWord(c.address, v), c.read) << std::hex << c.address;
        EXPECT_EQ(m.writeWord(c.address, 1), c.write) << std::hex << c.address;
    }
    uint8_t out[8];
    ASSERT_EQ(m.readBytes(0x200, out), gvstatus::Success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");
    EXPECT_EQ(out[5], 0);
    // A memory read may span a block and registers behind it only when every word is mapped.
    uint8_t span[12];
    // Twelve bytes from 0x200 reach 0x208..0x20B, the unmapped word after the rounded block, so
    // the whole read fails.
    EXPECT_EQ(m.readBytes(0x200, span), gvstatus::InvalidAddress);
    uint8_t regs[8];
    // Eight bytes from 0x100 cover the registers at 0x100 and 0x104. Each word is most significant
    // byte first, so the value 5 lands in regs[3] and the written 1 lands in regs[7].
    ASSERT_EQ(m.readBytes(0x100, regs), gvstatus::Success);
    EXPECT_EQ(regs[3], 5);
    EXPECT_EQ(regs[7], 1) << "0x104 was written above";
}

TEST(SimControlAccess, PrivilegesAcrossApplications)
{
    ControlAccess a;
    // Both endpoints share one IP and differ only by port, so privileges follow the endpoint and
    // not the host address.
    const Endpoint host{0xA9FE0101, 4000}, other{0xA9FE0101, 4001};
    const auto t0 = ControlAccess::Clock::now();
    // While no one holds control, any endpoint may read.
    EXPECT_TRUE(a.mayRead(other));
    EXPECT_FALSE(a.mayWrite(host)) << "no writes without control";
    // Control and exclusive are requested in one write, and ccp() reports only the exclusive bit.
    ASSERT_TRUE(a.writeCcp(host, bootstrap::CcpControl | bootstrap::CcpExclusive, t0));
    EXPECT_EQ(a.ccp(), bootstrap::CcpExclusive) << "exclusive wins";
    EXPECT_FALSE(a.mayRead(other));
    EXPECT_FALSE(a.writeCcp(other, bootstrap::CcpControl, t0));
    // The holder may lower exclusive to plain control. Other endpoints then read again but still
    // may not write.
    ASSERT_TRUE(a.writeCcp(host, bootstrap::CcpControl, t0));
    EXPECT_TRUE(a.mayRead(other));
    EXPECT_FALSE(a.mayWrite(other));
    EXPECT_TRUE(a.mayWrite(host));

    // Heartbeat: silence beyond the timeout releases, unless heartbeats are disabled.
    EXPECT_FALSE(a.expire(t0 + std::chrono::milliseconds(900), 1000, false));
    // Hearing from the holder at 900 ms restarts the silence count. At 1800 ms only 900 ms have
    // passed since then, below the 1000 ms timeout; without this call it would expire.
    a.heard(host, t0 + std::chrono::milliseconds(900));
    EXPECT_FALSE(a.expire(t0 + std::chrono::milliseconds(1800), 1000, false));
    // With the last argument true, even 10 s of silence keeps control. The next call with false
    // releases it and clears the CCP value.
    EXPECT_FALSE(a.expire(t0 + std::chrono::seconds(10), 1000, true));
    EXPECT_TRUE(a.expire(t0 + std::chrono::seconds(10), 1000, false));
    EXPECT_FALSE(a.held());
    EXPECT_EQ(a.ccp(), 0u);
}

TEST(SimFaultPlan, AcceptsValidSettingsAndRejectsTheRest)
{
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    } cases[] = {{"loss", "0.25", true},        {"loss", "1.5", false},       {"loss", "x", false},
                 {"burst", "3:100", true},      {"burst", "5:5", false},      {"burst", "0", true},
                 {"drop-ids", "1,2,30", true},  {"drop-ids", "1,a", false},   {"reorder", "1", true},
                 {"mute", "2.5", true},         {"mute", "-1", false},        {"ack-delay", "70000", false},
                 {"pending-ms", "1500", true},  {"pending-on", "readreg,0x934", true},
                 {"pending-on", "bogus", false}, {"no-such-fault", "1", false}};
    for (const auto& c : cases) {
        // Each case gets a fresh plan, so a version change can only come from that one setting.
        FaultPlan plan;
        const uint64_t before = plan.version();
        const std::string error = plan.apply(c.key, c.value);
        EXPECT_EQ(error.empty(), c.ok) << c.key << " " << c.value << ": " << error;
        EXPECT_EQ(plan.version() != before, c.ok) << "only accepted settings count as a change";
    }
    FaultPlan plan;
    ASSERT_EQ(plan.apply("loss", "0.25"), "");
    ASSERT_NE(plan.apply("loss", "7"), "");
    EXPECT_DOUBLE_EQ(plan.snapshot().lossRatio, 0.25) << "a rejected value leaves the setting alone";
    ASSERT_EQ(plan.apply("pending-on", "readreg,0x934"), "");
    // The command name is matched to the ReadReg command code, and the "0x934" text is read as a
    // hexadecimal address.
    EXPECT_TRUE(plan.snapshot().pendingCommands.count(gvcp::ReadReg));
    EXPECT_TRUE(plan.snapshot().pendingAddresses.count(0x934));
}

TEST(SimDescription, RegisterTableAndArchiveComeFromTheServedText)
{
    const auto nodes = parseRegisterNodes(builtinDescription());
    for (const char* name : {"WidthReg", "HeightReg", "PixelFormatReg", "PayloadSizeReg", "TriggerSoftwareReg",
                             "AcquisitionStartReg", "GevSCPSPacketSizeReg", "GevHeartbeatTimeoutReg"})
        EXPECT_TRUE(findNode(nodes, name)) << name;
    EXPECT_EQ(findNode(nodes, "WidthReg")->address, 0x10000u);
    EXPECT_EQ(findNode(nodes, "GevSCPSPacketSizeReg")->address, bootstrap::Scps0);
    EXPECT_EQ(findNode(nodes, "AcquisitionStartReg")->access, Access::WriteOnly);
    EXPECT_EQ(findNode(nodes, "DeviceVendorName")->length, 32u);
    // Truncated XML makes parseRegisterNodes throw rather than return a partial table.
    EXPECT_THROW(parseRegisterNodes("<RegisterDescription><IntReg>"), std::runtime_error);

    const auto archive = zipDescription("ZvCamSim.xml", builtinDescription());
    // A zip archive's end-of-central-directory record alone takes 22 bytes, so any real entry
    // makes the archive larger.
    ASSERT_GT(archive.size(), 22u);
    EXPECT_LT(archive.size(), builtinDescription().size()) << "compressed";
    EXPECT_EQ(zvtest::unzipFirstEntry(archive).value_or(""), builtinDescription());
}

TEST(SimOptionsTest, CamerasCountUpFromTheFirst)
{
    const char* argv[] = {"zvcamsim", "--cameras", "12", "--ip", "169.254.10.1", "--serial", "SIM0009",
                          "--mac", "02:5a:56:00:00:ff"};
    // The first argument is the argument count and matches the nine strings in argv.
    const SimOptions o = parseOptions(9, const_cast<char**>(argv));
    const CameraConfig c = cameraConfig(o, 3);
    EXPECT_EQ(c.ip, 0xA9FE0A04u);
    EXPECT_EQ(c.serial, "SIM0012");
    EXPECT_EQ(c.mac, (MacAddress{0x02, 0x5a, 0x56, 0x00, 0x01, 0x02})) << "the carry reaches the next byte";
    const char* bad[] = {"zvcamsim", "--fps", "0"};
    EXPECT_THROW(parseOptions(3, const_cast<char**>(bad)), std::invalid_argument);
    const char* unknown[] = {"zvcamsim", "--frobnicate"};
    EXPECT_THROW(parseOptions(2, const_cast<char**>(unknown)), std::invalid_argument);
}

} // namespace
