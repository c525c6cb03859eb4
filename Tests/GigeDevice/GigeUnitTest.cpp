// The parts of the GigE device that need no camera: status translation, address rules, description port names,
// resend arithmetic, discovery records and the camera-number pool.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <set>
#include <spdlog/spdlog.h>
#include <thread>

#include "DeviceInstance/GigeDevice/GigeCameraTable.h"
#include "DeviceInstance/GigeDevice/GigeDescription.h"
#include "DeviceInstance/GigeDevice/GigeDevice.h"
#include "DeviceInstance/GigeDevice/GigeStatus.h"

TEST(GigeStatus, HostLibraryStatusesBecomeStatusCodes)
{
    // Several host-library statuses share one code, for example three values map to
    // ZV_E_GIGE_BUSY. Unlisted values such as 0x1234 fall through to ZV_E_GIGE_UNKNOWN.
    const std::pair<uint32_t, uint32_t> table[] = {
        {0, ZV_OK},
        {0x8001, ZV_E_GIGE_NOT_IMPLEMENTED},
        {0x8003, ZV_E_GIGE_INVALID_ADDRESS},
        {0x8004, ZV_E_GIGE_WRITE_PROTECT},
        {0x8006, ZV_E_GIGE_ACCESS_DENIED},
        {0x8007, ZV_E_GIGE_BUSY},
        {0xFFFFC002, ZV_E_GIGE_BUSY},
        {0xFFFFC02B, ZV_E_GIGE_BUSY},
        {0x800C, ZV_E_GIGE_PACKET},
        {0x8010, ZV_E_GIGE_PACKET},
        {0x8011, ZV_E_GIGE_PACKET},
        {0x8012, ZV_E_GIGE_PACKET},
        {0xFFFFC001, ZV_E_CALLORDER},
        {0xFFFFC003, ZV_E_GIGE_SOCKET},
        {0xFFFFC009, ZV_E_GIGE_SOCKET},
        {0xFFFFC00C, ZV_E_GIGE_SOCKET},
        {0xFFFFC008, ZV_E_GIGE_TIMEOUT},
        {0xFFFFC031, ZV_E_GIGE_SUBNET},
        {0x8002, ZV_E_GIGE_UNKNOWN},
        {0xFFFFC020, ZV_E_GIGE_UNKNOWN},
        {0x1234, ZV_E_GIGE_UNKNOWN},
    };
    for (const auto& [gev, zv] : table)
        EXPECT_EQ(loc_transformToZvError(gev), zv) << std::hex << gev;
}

TEST(GigeStatus, NamesFitTheCallersBufferAndUnknownOnesSayUnknown)
{
    // The 48-byte buffer is large enough for the full name. The later 4-byte buffer tests
    // truncation.
    char name[48];
    loc_get_error_str(0xFFFFC008, name, sizeof name);
    EXPECT_NE(std::string(name).find("TIMEOUT"), std::string::npos) << name;
    // The error name for this status is "UNKNOWN", even though loc_transformToZvError maps the
    // same value to ZV_E_GIGE_SUBNET.
    loc_get_error_str(0xFFFFC031, name, sizeof name);
    EXPECT_STREQ(name, "UNKNOWN");
    char tiny[4];
    loc_get_error_str(0xFFFFC008, tiny, sizeof tiny);
    // A 4-byte buffer holds three characters plus the terminator, so the name is cut to length 3
    // and stays terminated.
    EXPECT_EQ(std::strlen(tiny), 3u);
}

TEST(GigeStatus, EventTexts)
{
    // The ranges are: 0x000A through 0x8000 are reserved, 0x8001 through 0x8FFF are error events,
    // and 0x9000 and above are device-specific, printed with their id in hex. Id 0 is unknown.
    const std::pair<uint16_t, const char*> table[] = {
        {0x0002, "trigger event"},
        {0x0006, "stream channel end of transfer"},
        {0x0009, "execution of a Scheduled Action Command was late"},
        {0x000A, "reserved event"},
        {0x8000, "reserved event"},
        {0x8001, "error event"},
        {0x8FFF, "error event"},
        {0x9000, "device-specific event: 0x9000"},
        {0xBEEF, "device-specific event: 0xBEEF"},
        {0x0000, "unknown event"},
    };
    for (const auto& [id, text] : table)
        EXPECT_EQ(gigeEventText(id), text) << id;
}

TEST(GigeNetConfig, ValidityRules)
{
    // Each row holds an IP, mask and gateway in host order, plus the expected verdict.
    struct Row {
        uint32_t ip, mask, gateway;
        bool valid;
    };
    // The valid rows span first octets 1 to 223, with loopback excluded. A mask is refused when it
    // is 0, all ones or not one contiguous run of leading ones. A broadcast gateway is refused.
    const Row rows[] = {
        {0xA9FE0A01, 0xFFFF0000, 0, true},          // link-local, no gateway
        {0xC0A8010A, 0xFFFFFF00, 0xC0A80101, true}, // 192.168.1.10/24
        {0x01000001, 0xFF000000, 0, true},          // first octet 1
        {0xDF000001, 0xFFFFFFFC, 0, true},          // first octet 223, /30
        {0, 0xFFFF0000, 0, false},
        {0xFFFFFFFF, 0xFFFF0000, 0, false},
        {0x7F000001, 0xFF000000, 0, false},          // loopback
        {0xE0000001, 0xF0000000, 0, false},          // multicast
        {0x00FF0001, 0xFFFF0000, 0, false},          // first octet 0
        {0xC0A8010A, 0xFFFFFF00, 0xFFFFFFFF, false}, // gateway broadcast
        {0xC0A8010A, 0, 0, false},
        {0xC0A8010A, 0xFFFFFFFF, 0, false},
        {0xC0A8010A, 0xFFFF00FF, 0, false}, // holes in the mask
        {0xC0A8010A, 0x00FFFFFF, 0, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GigeDevice::isNetConfigValid(r.ip, r.mask, r.gateway), r.valid)
            << std::hex << r.ip << " " << r.mask << " " << r.gateway;
}

TEST(GigeDescription, ConnectorDevicePortsAreRenamed)
{
    // Only the Standard-namespace Port named ConnectorDevice and pPort references to it are
    // renamed. The Custom-namespace port keeps its name.
    const std::string text = R"(<Port Name="ConnectorDevice" NameSpace="Standard"></Port>)"
                             "<IntReg><pPort>ConnectorDevice</pPort></IntReg><IntReg><pPort>ConnectorDevice</pPort>"
                             "</IntReg><pPort>Device</pPort><Port Name=\"ConnectorDevice\" NameSpace=\"Custom\">";
    const std::string adapted = adaptDescriptionPorts(text);
    EXPECT_EQ(adapted, R"(<Port Name="Device" NameSpace="Standard"></Port>)"
                       "<IntReg><pPort>Device</pPort></IntReg><IntReg><pPort>Device</pPort>"
                       "</IntReg><pPort>Device</pPort><Port Name=\"ConnectorDevice\" NameSpace=\"Custom\">");
    // A second pass changes nothing, so applying the adaptation twice is harmless.
    EXPECT_EQ(adaptDescriptionPorts(adapted), adapted);
}

TEST(GigeDescription, ReplacementContinuesAfterTheInsertedText)
{
    // The search resumes after the inserted text. As a result, "aXa" with "a" replaced by "aa"
    // gives "aaXaa" rather than growing without end.
    EXPECT_EQ(loc_str_replace("aXa", "a", "aa"), "aaXaa");
    EXPECT_EQ(loc_str_replace("abab", "ab", ""), "");
    // An empty search string leaves the text unchanged instead of matching at every position.
    EXPECT_EQ(loc_str_replace("text", "", "x"), "text");
}

TEST(GigeResend, PacketsPerFrameFollowThePercentage)
{
    // The expectations fit ceil(frame bytes / (packet size - 36)) times the percentage over 100,
    // rounded down. For example, 1000000 / 1464 gives 684 packets, and 50% of that is 342.
    EXPECT_EQ(GigeDevice::resendPacketCount(1000000, 1500, 50), 342u);
    EXPECT_EQ(GigeDevice::resendPacketCount(1000000, 1500, 100), 684u);
    EXPECT_EQ(GigeDevice::resendPacketCount(1464, 1500, 100), 1u);
    // A frame of 1465 bytes needs 2 packets, and 1% of 2 rounds down to 0.
    EXPECT_EQ(GigeDevice::resendPacketCount(1465, 1500, 1), 0u);
    // A packet size of 0 yields 0 and does not divide by zero.
    EXPECT_EQ(GigeDevice::resendPacketCount(1000000, 0, 50), 0u); // before the first start: no packet size yet
}

TEST(GigeEnumeration, DiscoveryRecordBecomesDeviceInfo)
{
    // Address fields are filled in network order with htonl, and the converted record must give
    // them back in host order.
    DISCOVERY_DEVICE d{};
    d.ip = htonl(0xA9FE0A02);
    d.mask = htonl(0xFFFF0000);
    d.gateway = htonl(0xA9FE0001);
    d.adapter_ip = htonl(0xA9FE0101);
    d.adapter_mask = htonl(0xFFFF0000);
    std::memcpy(d.manufacturer, "Maker", 6);
    // The model field is filled with no terminator. The expected 32-character string shows the
    // copy stops at the field size and still terminates chModelName.
    std::memset(d.model, 'M', sizeof d.model); // no terminating zero: stays within the field
    std::memcpy(d.version, "1.0", 4);
    std::memcpy(d.serial_number, "SERIAL0123456789", 16);
    std::memcpy(d.user_name, "cam", 4);
    const uint8_t mac[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x07};
    // The MAC is split into a 2-byte high part and a 4-byte low part, which toDeviceInfo must join
    // back into six bytes.
    std::memcpy(d.mac_high, mac, 2);
    std::memcpy(d.mac_low, mac + 2, 4);
    std::memset(d.adapter_name, 'a', 200);
    const uint8_t amac[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(d.adapter_mac, amac, 6);
    d.status = GEV_DEVICE_AVAILABLE;

    const ZV_DEVICE_INFO info = GigeDevice::toDeviceInfo(d);
    EXPECT_EQ(info.nTLayerType, static_cast<uint32_t>(ZV_TLAYER_GIGE));
    EXPECT_EQ(std::string(info.chModelName), std::string(32, 'M'));
    EXPECT_STREQ(info.chManufacturerName, "Maker");
    EXPECT_STREQ(info.chDeviceVersion, "1.0");
    EXPECT_STREQ(info.chSerialNumber, "SERIAL0123456789");
    EXPECT_STREQ(info.chUserDefinedName, "cam");
    const ZV_GIGE_DEVICE_INFO& g = info.SpecialInfo.stGigEInfo;
    EXPECT_EQ(g.nCurrentIp, 0xA9FE0A02u);
    EXPECT_EQ(g.nCurrentSubNetMask, 0xFFFF0000u);
    EXPECT_EQ(g.nDefaultGateWay, 0xA9FE0001u);
    EXPECT_EQ(g.nAdapterIp, 0xA9FE0101u);
    EXPECT_EQ(g.nAdapterSubNetMask, 0xFFFF0000u);
    EXPECT_EQ(std::memcmp(g.chMacAddress, mac, 6), 0);
    EXPECT_EQ(std::memcmp(g.chAdapterMacAddress, amac, 6), 0);
    // The 200-byte adapter name is cut to the destination size minus one, leaving room for the
    // terminator.
    EXPECT_EQ(strnlen(g.chAdapterName, sizeof g.chAdapterName), sizeof g.chAdapterName - 1);

    // Controlled maps to read-only and exclusive maps to no access. Other-subnet and unknown
    // devices both map to unknown.
    const std::pair<uint8_t, uint32_t> statuses[] = {
        {GEV_DEVICE_AVAILABLE, ZV_ACCESS_STATUS_AVAILABLE}, {GEV_DEVICE_CONTROLLED, ZV_ACCESS_STATUS_READONLY},
        {GEV_DEVICE_EXCLUSIVE, ZV_ACCESS_STATUS_NOACCESS},  {GEV_DEVICE_OTHER_SUBNET, ZV_ACCESS_STATUS_UNKNOWN},
        {GEV_DEVICE_UNKNOWN, ZV_ACCESS_STATUS_UNKNOWN},
    };
    for (const auto& [status, access] : statuses) {
        d.status = status;
        EXPECT_EQ(GigeDevice::toDeviceInfo(d).nAccessStatus, access) << int(status);
    }
}

TEST(GigeLogLevel, HostLibraryMaskKeepsLossReportsAtEveryLevel)
{
    // Bits 0x06 stay set at every level. Info adds 0x01, debug adds 0x10 on top of that, and trace
    // adds 0x20.
    const std::pair<int, uint8_t> table[] = {
        {spdlog::level::trace, 0x37}, {spdlog::level::debug, 0x17}, {spdlog::level::info, 0x07},
        {spdlog::level::warn, 0x06},  {spdlog::level::err, 0x06},   {spdlog::level::critical, 0x06},
        {spdlog::level::off, 0x06},
    };
    for (const auto& [level, mask] : table)
        EXPECT_EQ(GigeDevice::gevLogMask(level), mask) << level;
}

TEST(GigeCameraTable, NumbersAreNeverHandedOutTwice)
{
    // The table is a process-wide singleton, so this test returns every number at the end to leave
    // the pool full for the next test.
    GigeCameraTable& table = GigeCameraTable::instance();
    std::set<uint8_t> taken;
    uint8_t id = 0;
    // The loop drains the pool. It must hand out 1 through 50, each exactly once.
    while (table.take(id))
        EXPECT_TRUE(taken.insert(id).second) << int(id);
    EXPECT_EQ(taken.size(), 50u);
    EXPECT_EQ(*taken.begin(), 1);
    EXPECT_EQ(*taken.rbegin(), 50);
    // Constructing a GigeDevice does not add numbers back to the pool.
    GigeDevice extra; // a new device does not refill the pool
    EXPECT_FALSE(table.take(id));

    table.giveBack(7);
    // The pool only changes for a number that is within 1 to 50 and not already free. That leaves
    // exactly one free number after these four calls.
    table.giveBack(7); // a second return of the same number is ignored
    table.giveBack(0); // out of range
    table.giveBack(51);
    EXPECT_EQ(table.freeCount(), 1u);
    ASSERT_TRUE(table.take(id));
    EXPECT_EQ(id, 7);
    EXPECT_FALSE(table.take(id));
    for (uint8_t n : taken)
        table.giveBack(n);
    EXPECT_EQ(table.freeCount(), 50u);
}

TEST(GigeCameraTable, WaitIdleWaitsForARunningCallbackAfterDetach)
{
    GigeCameraTable& table = GigeCameraTable::instance();
    GigeDevice device;
    uint8_t id = 0;
    ASSERT_TRUE(table.take(id));
    // The attached device becomes reachable through withDevice under this id until detach is
    // called.
    table.attach(id, &device);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::thread callback([&] {
        table.withDevice(id, [&](GigeDevice&) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        });
    });
    // Detaching only after the callback has entered ensures waitIdle has a running callback to
    // wait for.
    while (!inside)
        std::this_thread::yield();
    table.detach(id); // does not wait: the callback may be waiting for the detaching thread
    // After detach, new withDevice calls return false, even while an earlier call is still
    // running.
    EXPECT_FALSE(table.withDevice(id, [](GigeDevice&) {}));
    table.waitIdle(&device);
    EXPECT_TRUE(finished); // waitIdle returned only after the callback left the device
    callback.join();
    EXPECT_FALSE(table.withDevice(id, [](GigeDevice&) {}));
    // The number goes back so the shared pool stays full for other tests.
    table.giveBack(id);
}
