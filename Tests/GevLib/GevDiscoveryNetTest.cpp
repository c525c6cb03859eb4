// Adapters, discovery, device status, FORCEIP and the persistent IP configuration, against the simulator in the
// bench (two adapters, two cameras).
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

// FORCEIP sends this MAC to move m_bench.cameras[0], as the later checks on that camera show.
const uint8_t kMac1[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x01};

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        // Needs the bench's two cameras and two adapters; outside the bench the lists are empty
        // and every test stops here.
        ASSERT_EQ(m_bench.cameras.size(), 2u) << "runs inside scripts/netbench.sh --cameras 2 --adapters 2";
        ASSERT_EQ(m_bench.adapters.size(), 2u);
        m_list = std::make_unique<DISCOVERY_LIST>();
    }

    // Closing camera 1 after every test keeps a test that fails between GEVInit and its own
    // GEVClose from leaving the camera held for the next test.
    void TearDown() override { GEVClose(1); }

    // Runs discovery over all adapters into m_list.
    uint32_t discover(bool allowBroadcastAck = false)
    {
        // Filling the list with 0xA5 first means any field discovery leaves unwritten shows that
        // pattern rather than a plausible zero.
        std::memset(m_list.get(), 0xA5, sizeof *m_list);
        // The 300 passed here is the same value the progress callback receives as timeBase.
        return GEVDiscovery(m_list.get(), nullptr, 300, allowBroadcastAck ? 1 : 0, 0);
    }

    std::vector<const DISCOVERY_DEVICE*> recordsOf(uint32_t ip) const
    {
        std::vector<const DISCOVERY_DEVICE*> out;
        // Each camera answers on each adapter, so one address normally has two records.
        for (int i = 0; i < m_list->count; ++i)
            if (m_list->device[i].ip == ip)
                out.push_back(&m_list->device[i]);
        return out;
    }

    void sim(int camera, const std::string& command)
    {
        // The simulator answers "ok" to an accepted control command; every command starts with "0
        // ".
        EXPECT_EQ(simCommand(m_bench.control[camera], "0 " + command), "ok") << command;
    }

    Bench m_bench;
    std::unique_ptr<DISCOVERY_LIST> m_list;
};

TEST_F(Discovery, AdaptersAreTheBenchAdapters)
{
    ADAPTER_LIST list{};
    ASSERT_EQ(GEVEnumerateAdapters(&list), 0u);
    ASSERT_EQ(list.count, 2);  // loopback has no broadcast flag
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list.adapter[i].ip, m_bench.adapters[i]);
        EXPECT_EQ(list.adapter[i].mask, m_bench.mask);
        EXPECT_EQ(std::string(list.adapter[i].name), "zv" + std::to_string(i));
        // Bytes 6 and 7 of the adapter MAC must stay zero beyond the six-byte address, while the
        // address itself must not be all zero at its ends.
        EXPECT_NE(list.adapter[i].mac[0] | list.adapter[i].mac[5], 0);
        EXPECT_EQ(list.adapter[i].mac[6] | list.adapter[i].mac[7], 0);
    }
}

TEST_F(Discovery, EveryCameraOncePerAdapter)
{
    ASSERT_EQ(discover(), 0u);
    // Two cameras times two adapters gives four records.
    ASSERT_EQ(m_list->count, 4);
    for (int c = 0; c < 2; ++c) {
        const auto records = recordsOf(m_bench.cameras[c]);
        ASSERT_EQ(records.size(), 2u) << c;
        EXPECT_NE(records[0]->adapter_ip, records[1]->adapter_ip);
        for (const auto* r : records) {
            EXPECT_STREQ(r->model, "ZvCamSim");
            EXPECT_STREQ(r->manufacturer, "ZV");
            EXPECT_EQ(std::string(r->serial_number), "SIM000" + std::to_string(c + 1));
            EXPECT_EQ(r->mac_low[3], c + 1);
            EXPECT_EQ(r->mask, m_bench.mask);
            EXPECT_EQ(r->adapter_mask, m_bench.mask);
            EXPECT_EQ(r->status, GEV_DEVICE_AVAILABLE);
            EXPECT_EQ(std::string(r->adapter_name), r->adapter_ip == m_bench.adapters[0] ? "zv0" : "zv1");
        }
    }
}

TEST_F(Discovery, CallbackReportsRecordsAndProgress)
{
    // The lambda captures nothing, so the state it updates lives in statics. They are reset here
    // because statics keep their values between runs.
    static int records;
    static double lastPercent;
    static bool monotonic;
    records = 0;
    lastPercent = -1;
    monotonic = true;
    ADAPTER_LIST adapters{};
    ASSERT_EQ(GEVEnumerateAdapters(&adapters), 0u);
    auto cb = [](double percent, const DISCOVERY_DEVICE* d, double, double timeBase) {
        EXPECT_EQ(timeBase, 300.0);
        EXPECT_LE(percent, 100.0);
        // Progress must never go backwards and must end at 99 or above. Only calls that carry a
        // device count as records: two for the two cameras on one adapter.
        monotonic = monotonic && percent >= lastPercent;
        lastPercent = percent;
        if (d != nullptr) {
            ++records;
            EXPECT_STREQ(d->model, "ZvCamSim");
        }
    };
    ASSERT_EQ(GEVDiscoveryAdapter(nullptr, &adapters.adapter[0], cb, 300, 0, 0), 0u);
    EXPECT_EQ(records, 2);
    EXPECT_TRUE(monotonic);
    EXPECT_GE(lastPercent, 99.0);
}

TEST_F(Discovery, DeviceStatusFollowsControl)
{
    struct Case {
        uint8_t mode;
        uint8_t status;
    } cases[] = {{GEV_CONTROL_CONTROL, GEV_DEVICE_CONTROLLED}, {GEV_CONTROL_EXCLUSIVE, GEV_DEVICE_EXCLUSIVE}};
    for (const auto& c : cases) {
        const CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
        ASSERT_EQ(GEVInit(1, &con, nullptr, 0, c.mode), 0u);
        // 99 matches no expected status, so a status left unwritten fails the check.
        uint8_t status = 99;
        EXPECT_EQ(GEVCheckDeviceStatus(m_bench.adapters[0], m_bench.mask, m_bench.cameras[0], &status, 200, 0), 0u);
        EXPECT_EQ(status, c.status) << int(c.mode);
        EXPECT_EQ(GEVClose(1), 0u);
    }
    uint8_t status = 99;
    EXPECT_EQ(GEVCheckDeviceStatus(m_bench.adapters[0], m_bench.mask, ip("10.0.0.1"), &status, 200, 0), 0u);
    EXPECT_EQ(status, GEV_DEVICE_OTHER_SUBNET);
}

TEST_F(Discovery, TruncatedAcknowledgeGivesAPlaceholder)
{
    // The fault is switched on only for this one discovery. Camera index 1 keeps full records, so
    // the placeholder belongs to the faulty camera only.
    sim(0, "fault truncate-discovery 1");
    discover();
    sim(0, "fault truncate-discovery 0");
    const auto records = recordsOf(m_bench.cameras[0]);
    ASSERT_EQ(records.size(), 2u);
    for (const auto* r : records) {
        EXPECT_STREQ(r->manufacturer, "---");
        EXPECT_STREQ(r->model, "Discovery Acknowledge Incorrect");
        EXPECT_STREQ(r->serial_number, "");
    }
    ASSERT_EQ(recordsOf(m_bench.cameras[1]).size(), 2u);
    EXPECT_STREQ(recordsOf(m_bench.cameras[1])[0]->model, "ZvCamSim");
}

TEST_F(Discovery, ForceIpSortOrderAndForeignSubnet)
{
    // Camera 1 moves to 169.254.30.1: its last octet (1) sorts it before 169.254.10.2.
    const uint32_t moved = ip("169.254.30.1");
    ASSERT_EQ(GEVForceIp(moved, m_bench.mask, 0, kMac1, m_bench.adapters[0]), 0u);
    ASSERT_EQ(discover(), 0u);
    ASSERT_EQ(m_list->count, 4);
    // The list is sorted by last octet: the moved address ends in 1 and m_bench.cameras[1] ends in
    // 2, so both records of the moved camera come first.
    EXPECT_EQ(m_list->device[0].ip, moved);
    EXPECT_EQ(m_list->device[1].ip, moved);
    EXPECT_EQ(m_list->device[2].ip, m_bench.cameras[1]);

    // On a foreign subnet it is listed only with broadcast acknowledges, then with status 2 and unprobed.
    ASSERT_EQ(GEVForceIp(ip("10.0.0.1"), ip("255.0.0.0"), 0, kMac1, m_bench.adapters[0]), 0u);
    discover(false);
    EXPECT_TRUE(recordsOf(ip("10.0.0.1")).empty());
    discover(true);
    const auto foreign = recordsOf(ip("10.0.0.1"));
    ASSERT_EQ(foreign.size(), 2u);
    EXPECT_EQ(foreign[0]->status, GEV_DEVICE_OTHER_SUBNET);

    // FORCEIP to address 0 sends once and does not wait: the camera goes back to its start address.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GEVForceIp(0, 0, 0, kMac1, m_bench.adapters[0]), 0u);
    // A return within 500 ms shows that no acknowledge was awaited. The 200 ms sleep then gives
    // the camera time to come back before discovery looks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    discover();
    EXPECT_EQ(recordsOf(m_bench.cameras[0]).size(), 2u);
}

TEST_F(Discovery, PersistentConfigurationAppliesAtClose)
{
    const CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
    ASSERT_EQ(GEVInit(1, &con, nullptr, 0, GEV_CONTROL_EXCLUSIVE), 0u);
    // DHCP off and no address: nothing written.
    uint32_t before = 0, after = 0;
    ASSERT_EQ(GEVReadRegister(1, bs::CurrentIpConfig, 1, &before), 0u);
    EXPECT_EQ(GEVSetNetConfig(1, 0, 0, 0, 0), 0u);
    ASSERT_EQ(GEVReadRegister(1, bs::CurrentIpConfig, 1, &after), 0u);
    EXPECT_EQ(after, before);

    // Read as bytes, A9 FE 28 05 is 169.254.40.5. The GEVSetNetConfig and GEVGetNetConfig calls
    // take this host-order form, unlike the network-order lists from the bench, hence the htonl
    // below.
    const uint32_t persistent = 0xA9FE2805;  // 169.254.40.5, host order
    ASSERT_EQ(GEVSetNetConfig(1, 1, persistent, 0xFFFF0000, 0), 0u);
    uint8_t dhcp = 0;
    // The gateway starts at 9 so the check proves that GEVGetNetConfig wrote 0.
    uint32_t ipHost = 0, mask = 0, gateway = 9;
    ASSERT_EQ(GEVGetNetConfig(1, &dhcp, &ipHost, &mask, &gateway), 0u);
    EXPECT_EQ(dhcp, 1);
    EXPECT_EQ(ipHost, persistent);
    EXPECT_EQ(mask, 0xFFFF0000u);
    EXPECT_EQ(gateway, 0u);
    // Closing restarts the camera's IP configuration: it comes back at its persistent address.
    ASSERT_EQ(GEVClose(1), 0u);
    // Allows 300 ms for the restart. Afterwards the camera must answer only at the persistent
    // address and no longer at its start address.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    discover();
    EXPECT_EQ(recordsOf(htonl(persistent)).size(), 2u);
    EXPECT_TRUE(recordsOf(m_bench.cameras[0]).empty());
}

} // namespace
