// The simulator's GVCP behaviour on the wire, seen by a minimal client in the bench's host namespace.
#include "GvcpTestClient.h"
#include "ZipReader.h"

#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zv::gige;
using namespace zvtest;
namespace bs = zv::gige::bootstrap;

namespace {

// Register address the test shares with the simulator's description;
// DescriptionFromDeviceMemoryMatchesItsRegisters checks that the served XML places WidthReg here.
constexpr uint32_t kWidthReg = 0x10000;  // WidthReg of the simulator's description

// Sends a control-channel command to the simulator and returns its answer.
std::string simControl(const std::string& command)
{
    // ZV_NETBENCH_CONTROL holds "address:port". The answer is awaited for 2 s, and a missing
    // answer becomes the text "no answer", so a comparison with "ok" fails with a readable
    // message.
    const std::string target = benchWord("ZV_NETBENCH_CONTROL", 0);
    const auto colon = target.find(':');
    UdpEndpointSocket s(ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0)));
    s.sendTo(Bytes(command.begin(), command.end()), ipFromText(target.substr(0, colon)),
             static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    auto reply = s.receive(2000);
    return reply ? std::string(reply->begin(), reply->end()) : "no answer";
}

class SimControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (benchWord("ZV_NETBENCH_CAMERAS", 0).empty())
            GTEST_SKIP() << "runs inside scripts/netbench.sh";
        m_adapter = ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0));
        m_camera = ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0));
    }
    // Resets the injected faults after every test, even a failed one, so that they do not leak
    // into the next test. The simulator's answers are ignored here.
    void TearDown() override
    {
        for (const char* reset : {"all fault truncate-discovery 0", "all fault foreign-ack 0", "all fault pending-ms 0",
                                  "all fault pending-on none", "all fault ack-delay 0"})
            simControl(reset);
    }
    // Every call creates a new socket with its own port. The access tests rely on the simulator
    // treating two such clients as different applications.
    GvcpTestClient client() { return GvcpTestClient(m_adapter, m_camera); }

    uint32_t m_adapter = 0;
    uint32_t m_camera = 0;
};

TEST_F(SimControl, DiscoveryAcknowledgeCarriesTheCameraIdentity)
{
    UdpEndpointSocket s(m_adapter, 0, true);
    Bytes cmd(8);
    packDiscoveryCmd(cmd, 0x1234, false);
    s.sendTo(cmd, 0xFFFFFFFF, kGvcpPort);
    uint32_t from = 0;
    auto reply = s.receive(1000, &from);
    ASSERT_TRUE(reply);
    // 256 bytes is the 8-byte header plus 248 (0xF8) bytes of payload. The header checked next has
    // status 0, acknowledge 0x0003, length 0xF8 and the request id 0x1234.
    ASSERT_EQ(reply->size(), 256u);
    EXPECT_EQ((Bytes(reply->begin(), reply->begin() + 8)), (Bytes{0, 0, 0x00, 0x03, 0x00, 0xF8, 0x12, 0x34}));
    auto info = parseDiscoveryAck(*reply);
    ASSERT_TRUE(info);
    EXPECT_EQ(from, m_camera);
    EXPECT_EQ(info->ip, m_camera);
    EXPECT_EQ(info->subnetMask, 0xFFFF0000u);
    EXPECT_EQ(info->versionMajor, 2);
    EXPECT_EQ(info->mac, (MacAddress{0x02, 0x5A, 0x56, 0x00, 0x00, 0x01}));
    EXPECT_EQ(info->manufacturer, "ZV");
    EXPECT_EQ(info->model, "ZvCamSim");
    EXPECT_EQ(info->serialNumber, "SIM0001");
    EXPECT_EQ(info->ipConfigCurrent & bs::IpConfigLinkLocal, bs::IpConfigLinkLocal);

    // On request the camera truncates its answer while the header still announces 248 bytes.
    ASSERT_EQ(simControl("all fault truncate-discovery 1"), "ok");
    s.sendTo(cmd, 0xFFFFFFFF, kGvcpPort);
    reply = s.receive(1000);
    ASSERT_TRUE(reply);
    // Only 124 payload bytes arrive, while byte 5 still announces 0xF8, and parseDiscoveryAck has
    // to reject that mismatch.
    EXPECT_EQ(reply->size(), 8u + 124u);
    EXPECT_EQ((*reply)[5], 0xF8);
    EXPECT_FALSE(parseDiscoveryAck(*reply));
}

TEST_F(SimControl, ConcatenatedReadsAndTheirErrors)
{
    auto c = client();
    // Five addresses in one request, which works because the camera reports concatenation support.
    // Version reads 0x00020000, the low 16 bits of Scps0 give packet size 1500, the heartbeat
    // timeout is 3000 and the width is 1280.
    auto r = c.readRegisters({bs::Version, bs::GvcpCapability, bs::Scps0, bs::HeartbeatTimeout, kWidthReg});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.values.size(), 5u);
    EXPECT_EQ(r.values[0], 0x00020000u);
    EXPECT_TRUE(r.values[1] & bs::CapConcatenation);
    EXPECT_TRUE(r.values[1] & bs::CapTestData);
    EXPECT_EQ(r.values[2] & 0xFFFF, 1500u);
    EXPECT_EQ(r.values[3], 3000u);
    EXPECT_EQ(r.values[4], 1280u);

    // The values up to a failing address come back together with the failure.
    r = c.readRegisters({bs::Version, 0x00F00000, bs::Ccp});
    EXPECT_EQ(r.status, gvstatus::InvalidAddress);
    EXPECT_EQ(r.values.size(), 1u);
    // The Version address plus 2 is not a multiple of 4, so it is rejected as misaligned rather
    // than unknown.
    EXPECT_EQ(c.readRegisters({bs::Version + 2}).status, gvstatus::BadAlignment);

    // A repeated request (same id and bytes) is answered again.
    Bytes req(12);
    const uint32_t version = bs::Version;
    packReadRegCmd(req, 77, std::span<const uint32_t>(&version, 1));
    ASSERT_TRUE(c.transact(req));
    auto again = c.transact(req);
    ASSERT_TRUE(again);
    EXPECT_EQ(parseAck(*again)->header.ackId, 77);
}

TEST_F(SimControl, ControlExclusiveAndMonitorAccess)
{
    auto primary = client();
    auto other = client();
    // Without a CCP write the client has no control, so even the first writer is refused.
    EXPECT_EQ(primary.writeRegister(kWidthReg, 640), gvstatus::AccessDenied) << "writes need control";
    ASSERT_EQ(primary.writeRegister(bs::Ccp, bs::CcpControl), 0);
    EXPECT_EQ(primary.readRegister(bs::Ccp).value_or(0), bs::CcpControl);

    // Control access: others may read (monitor), not write or take over.
    EXPECT_EQ(other.readRegister(bs::Ccp).value_or(0), bs::CcpControl);
    EXPECT_EQ(other.writeRegister(kWidthReg, 640), gvstatus::AccessDenied);
    EXPECT_EQ(other.writeRegister(bs::Ccp, bs::CcpControl), gvstatus::AccessDenied);

    // Exclusive access: others get no register access at all.
    ASSERT_EQ(primary.writeRegister(bs::Ccp, bs::CcpExclusive), 0);
    // readRegisters is used instead of readRegister because readRegister would hide the
    // AccessDenied status behind nullopt.
    EXPECT_EQ(other.readRegisters({bs::Ccp}).status, gvstatus::AccessDenied);

    // Writes by the primary work, read-only registers are protected, a failing pair reports its index.
    auto reply = primary.transact([&] {
        Bytes req(8 + 24);
        const RegisterWrite w[] = {{kWidthReg, 640}, {bs::Version, 1}, {kWidthReg, 320}};
        packWriteRegCmd(req, primary.nextId(), w);
        return req;
    }());
    ASSERT_TRUE(reply);
    auto ack = parseAck(*reply);
    EXPECT_EQ(ack->header.status, gvstatus::WriteProtect);
    EXPECT_EQ(writeAckIndex(*ack).value_or(99), 1);
    EXPECT_EQ(primary.readRegister(kWidthReg).value_or(0), 640u);
    EXPECT_EQ(primary.writeRegister(kWidthReg, 1280), 0);

    // Writing 0 to CCP releases control, and the other client then reads 0.
    ASSERT_EQ(primary.writeRegister(bs::Ccp, 0), 0);
    EXPECT_EQ(other.readRegister(bs::Ccp).value_or(99), 0u);
}

TEST_F(SimControl, PendingAcknowledgeOnlyWhenEnabledThenTheResult)
{
    auto c = client();
    // The faults make the simulator announce a 400 ms pending acknowledge for reads of 0x10000,
    // but only once the host has enabled pending acknowledges.
    ASSERT_EQ(simControl("all fault pending-ms 400"), "ok");
    ASSERT_EQ(simControl("all fault pending-on 0x10000"), "ok");
    Bytes req(12);
    const uint32_t width = kWidthReg;
    // Without the enable bit in GVCP Configuration the answer comes at once.
    packReadRegCmd(req, c.nextId(), std::span<const uint32_t>(&width, 1));
    c.send(req);
    auto first = c.receive(300);
    ASSERT_TRUE(first);
    EXPECT_EQ(parseAck(*first)->header.acknowledge, gvcp::ReadRegAck);

    // Control is needed first, because GvcpConfiguration is written like any other register.
    ASSERT_EQ(c.writeRegister(bs::Ccp, bs::CcpControl), 0);
    ASSERT_EQ(c.writeRegister(bs::GvcpConfiguration, bs::GvcpConfigPendingAck), 0);
    const uint16_t id = c.nextId();
    packReadRegCmd(req, id, std::span<const uint32_t>(&width, 1));
    const auto start = std::chrono::steady_clock::now();
    c.send(req);
    first = c.receive(300);
    ASSERT_TRUE(first);
    auto pending = parseAck(*first);
    EXPECT_EQ(pending->header.acknowledge, gvcp::PendingAck);
    EXPECT_EQ(pending->header.ackId, id);
    // The pending acknowledge carries the same id as the request and announces the 400 ms set
    // above.
    EXPECT_EQ(pendingAckTime(*pending).value_or(0), 400);
    auto result = c.receive(1000);
    ASSERT_TRUE(result);
    EXPECT_EQ(parseAck(*result)->header.acknowledge, gvcp::ReadRegAck);
    EXPECT_EQ(parseAck(*result)->header.ackId, id);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The real result must arrive after the pending acknowledge but before the announced 400 ms
    // have passed, which means more than 50 ms after sending.
    EXPECT_LT(waited, std::chrono::milliseconds(400)) << "the result comes within the announced time";
    EXPECT_GT(waited, std::chrono::milliseconds(50));
    // Turns pending acknowledges off and releases control, so that later tests get immediate
    // answers.
    c.writeRegister(bs::GvcpConfiguration, 0);
    c.writeRegister(bs::Ccp, 0);
}

TEST_F(SimControl, ForeignAcknowledgeIdPrecedesTheRealOne)
{
    auto c = client();
    ASSERT_EQ(simControl("all fault foreign-ack 1"), "ok");
    Bytes req(12);
    const uint32_t version = bs::Version;
    const uint16_t id = c.nextId();
    packReadRegCmd(req, id, std::span<const uint32_t>(&version, 1));
    c.send(req);
    // Two raw receives are used instead of transact, which would skip the foreign acknowledge and
    // hide it. The foreign id must come first and the real id second.
    auto a = c.receive(500);
    auto b = c.receive(500);
    ASSERT_TRUE(a && b);
    EXPECT_NE(parseAck(*a)->header.ackId, id);
    EXPECT_EQ(parseAck(*b)->header.ackId, id);
}

TEST_F(SimControl, DescriptionFromDeviceMemoryMatchesItsRegisters)
{
    auto c = client();
    auto urlBytes = c.readMemory(bs::FirstUrl, bs::UrlSize);
    ASSERT_TRUE(urlBytes);
    // The string stops at the first zero byte read from the URL register.
    const std::string url(reinterpret_cast<const char*>(urlBytes->data()));
    auto local = parseLocalUrl(url);
    ASSERT_TRUE(local) << url;
    EXPECT_EQ(local->fileName, "ZvCamSim.zip");
    // The length field is 8 hexadecimal digits.
    EXPECT_EQ(url.size() - url.rfind(';') - 1, 8u) << url;
    auto file = c.readMemory(local->address, local->length);
    ASSERT_TRUE(file);
    auto xml = unzipFirstEntry(*file);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<RegisterDescription"), std::string::npos);
    EXPECT_NE(xml->find("<Address>0x10000</Address>"), std::string::npos) << "WidthReg lives where it is served";
    EXPECT_EQ(c.readRegister(kWidthReg).value_or(0), 1280u);
    // A read beyond the file's end is refused.
    Bytes req(16);
    // The address lies 0x1000 past the end of the file and is rounded down to a multiple of 4, so
    // alignment cannot be the reason it is refused.
    packReadMemCmd(req, c.nextId(), (local->address + local->length + 0x1000) & ~3u, 16);
    auto reply = c.transact(req);
    ASSERT_TRUE(reply);
    EXPECT_EQ(parseAck(*reply)->header.status, gvstatus::InvalidAddress);
}

TEST_F(SimControl, SilentPrimaryLosesControlAfterTheHeartbeatTimeout)
{
    auto c = client();
    ASSERT_EQ(c.writeRegister(bs::Ccp, bs::CcpExclusive), 0);
    ASSERT_EQ(c.writeRegister(bs::HeartbeatTimeout, 100), 0);
    // The device raises the 100 ms just written to 500 ms.
    EXPECT_EQ(c.readRegister(bs::HeartbeatTimeout).value_or(0), 500u) << "the device keeps at least 500 ms";
    // Heartbeats (any command) within the timeout keep control.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(c.readRegister(bs::Ccp).value_or(0), bs::CcpExclusive);
    }
    // 800 ms of silence exceeds the 500 ms timeout. A new client then finds CCP cleared, takes
    // control, restores the 3000 ms timeout and releases control again.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto other = client();
    EXPECT_EQ(other.readRegister(bs::Ccp).value_or(99), 0u);
    ASSERT_EQ(other.writeRegister(bs::Ccp, bs::CcpControl), 0);
    EXPECT_EQ(other.writeRegister(bs::HeartbeatTimeout, 3000), 0);
    EXPECT_EQ(other.writeRegister(bs::Ccp, 0), 0);
}

TEST_F(SimControl, AnotherApplicationTakingControlLocksUsOut)
{
    auto c = client();
    ASSERT_EQ(c.writeRegister(bs::Ccp, bs::CcpControl), 0);
    ASSERT_EQ(c.writeRegister(bs::HeartbeatTimeout, 800), 0);
    // The control-channel command "0 steal-control 2" is sent to the simulator. After 100 ms the
    // client must see another primary application address and be refused when it tries to take
    // control.
    ASSERT_EQ(simControl("0 steal-control 2"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.readRegister(bs::PrimaryApplicationIp).value_or(0), 0xA9FEFEFEu);
    EXPECT_EQ(c.writeRegister(bs::Ccp, bs::CcpControl), gvstatus::AccessDenied);
    // The other application never sends heartbeats: after its timeout control is free again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(c.writeRegister(bs::Ccp, bs::CcpControl), 0);
    EXPECT_EQ(c.writeRegister(bs::HeartbeatTimeout, 3000), 0);
    EXPECT_EQ(c.writeRegister(bs::Ccp, 0), 0);
}

TEST_F(SimControl, EventsGoToTheMessageChannel)
{
    auto c = client();
    UdpEndpointSocket messages(m_adapter);
    // One request takes control and points the message channel at the adapter address and at the
    // port of the messages socket.
    ASSERT_EQ(c.writeRegisters({{bs::Ccp, bs::CcpControl}, {bs::Mcda, m_adapter}, {bs::Mcp, messages.port()}}), 0);
    ASSERT_EQ(simControl("0 event 9001 0102030405060708"), "ok");
    auto d = messages.receive(1000);
    ASSERT_TRUE(d);
    auto cmd = parseCommand(*d);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->header.command, gvcp::EventData);
    // Event 0x9001 with 8 data bytes is sent as EventData with the ack-required and extended-id
    // flags. Its length is 24 bytes of event fields plus the 8 data bytes.
    EXPECT_EQ(cmd->header.flags, kFlagAckRequired | kFlagExtendedIds);
    EXPECT_EQ(cmd->header.length, 24u + 8u);
    auto e = parseEventCmd(*cmd);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->eventId, 0x9001);
    EXPECT_EQ(Bytes(e->data.begin(), e->data.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Unacknowledged, it comes again after MCTT (300 ms), MCRC (2) times; acknowledged, it stops.
    const Bytes original = *d;
    // Within 600 ms the same datagram comes again, byte for byte, because it was not acknowledged.
    auto again = messages.receive(600);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, original);
    Bytes eventAck(8);
    packEmptyAck(eventAck, gvcp::EventDataAck, 0, cmd->header.requestId);
    // The acknowledge goes from the messages socket to the camera's source port, read from Mcsp,
    // and echoes the event's request id.
    messages.sendTo(eventAck, m_camera, static_cast<uint16_t>(c.readRegister(bs::Mcsp).value_or(0)));
    EXPECT_FALSE(messages.receive(500)) << "an acknowledged event is not sent again";

    // An event without data arrives as a plain Event command. With no acknowledge, the copies are
    // counted until 500 ms pass in silence.
    ASSERT_EQ(simControl("0 event 2"), "ok");
    d = messages.receive(1000);
    ASSERT_TRUE(d);
    cmd = parseCommand(*d);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->header.command, gvcp::Event);
    EXPECT_NE(cmd->header.requestId, 0);
    int copies = 1;
    while (messages.receive(500))
        ++copies;
    EXPECT_EQ(copies, 3) << "the first send and MCRC resends";
    // Without a message channel port nothing is sent.
    ASSERT_EQ(c.writeRegister(bs::Mcp, 0), 0);
    ASSERT_EQ(simControl("0 event 2"), "ok");
    EXPECT_FALSE(messages.receive(200));
    c.writeRegister(bs::Ccp, 0);
}

TEST_F(SimControl, ActionCommandsAnsweredOnlyWhenTheKeysMatch)
{
    auto c = client();
    ASSERT_EQ(c.writeRegisters({{bs::Ccp, bs::CcpControl},
                                {bs::ActionDeviceKey, 0x1234},
                                {bs::ActionGroupKey0, 7},
                                {bs::ActionGroupMask0, 0x3}}),
              0);
    // Control is released before the actions are sent, so each answer depends only on the keys
    // written above.
    ASSERT_EQ(c.writeRegister(bs::Ccp, 0), 0);
    struct Case {
        const char* name;
        ActionRequest action;
        bool answered;
    } cases[] = {{"matching", {0x1234, 7, 0x2, std::nullopt}, true},
                 {"scheduled", {0x1234, 7, 0x1, 1000}, true},
                 {"wrong device key", {0x1235, 7, 0x2, std::nullopt}, false},
                 {"wrong group key", {0x1234, 8, 0x2, std::nullopt}, false},
                 {"mask misses", {0x1234, 7, 0x4, std::nullopt}, false}};
    for (const auto& k : cases) {
        Bytes req(28);
        const uint16_t id = c.nextId();
        req.resize(packActionCmd(req, id, k.action, true, false));
        c.send(req);
        auto reply = c.receive(200);
        EXPECT_EQ(reply.has_value(), k.answered) << k.name;
        if (reply) {
            auto ack = parseAck(*reply);
            EXPECT_EQ(ack->header.acknowledge, gvcp::ActionAck) << k.name;
            EXPECT_EQ(ack->header.ackId, id) << k.name;
            EXPECT_EQ(ack->header.status, 0) << k.name;
        }
    }
}

TEST_F(SimControl, MutedAndDelayedAnswers)
{
    auto c = client();
    Bytes req(12);
    const uint32_t version = bs::Version;
    struct Case {
        const char* fault;
        int silentMs;   // no answer before this
        int answerMs;   // the answer comes before this
    } cases[] = {{"ack-delay 300", 250, 800}, {"mute 0.5", 400, 1500}};
    for (const auto& k : cases) {
        ASSERT_EQ(simControl(std::string("all fault ") + k.fault), "ok") << k.fault;
        packReadRegCmd(req, c.nextId(), std::span<const uint32_t>(&version, 1));
        const auto start = std::chrono::steady_clock::now();
        c.send(req);
        EXPECT_FALSE(c.receive(k.silentMs)) << k.fault;
        // A muted camera drops the request itself: the client has to ask again, as a host retries.
        std::optional<Bytes> reply;
        // Listens in 100 ms slices until the deadline. Under mute the request is sent again after
        // each empty slice, as a retrying host would do.
        while (!reply && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(k.answerMs)) {
            reply = c.receive(100);
            if (!reply && std::string(k.fault).rfind("mute", 0) == 0)
                c.send(req);
        }
        EXPECT_TRUE(reply) << k.fault;
        // After each case only ack-delay is reset. Leftover answers are then drained so that they
        // do not satisfy the next case.
        simControl("all fault ack-delay 0");
        while (c.receive(50)) {
        }
    }
}

// Moves the camera away and back; kept last because every other test uses the first address.
TEST_F(SimControl, ForceIpMovesTheCameraAndZeroRestoresIt)
{
    UdpEndpointSocket s(m_adapter, 0, true);
    Bytes cmd(8);
    packDiscoveryCmd(cmd, 1, false);
    // A unicast discovery to the current address learns the camera's MAC, which ForceIP has to
    // name.
    s.sendTo(cmd, m_camera, kGvcpPort);
    auto reply = s.receive(1000);
    ASSERT_TRUE(reply);
    const MacAddress mac = parseDiscoveryAck(*reply)->mac;

    const uint32_t moved = 0xA9FE0AC8;  // 169.254.10.200
    Bytes force(kForceIpCmdSize);
    // ForceIP with the camera's MAC, the new address and a 0xFFFF0000 mask, sent as broadcast.
    packForceIpCmd(force, 9, {mac, moved, 0xFFFF0000, 0});
    s.sendTo(force, 0xFFFFFFFF, kGvcpPort);
    uint32_t from = 0;
    reply = s.receive(2000, &from);
    ASSERT_TRUE(reply);
    // The acknowledge comes from the new address. It has status 0, acknowledge 0x0005, length 0
    // and the request id 9.
    EXPECT_EQ(from, moved);
    EXPECT_EQ(Bytes(reply->begin(), reply->end()), (Bytes{0, 0, 0x00, 0x05, 0, 0, 0, 9}));
    GvcpTestClient atNew(m_adapter, moved);
    EXPECT_EQ(atNew.readRegister(bs::CurrentIp).value_or(0), moved);
    // The old address must give no answer at all, which takes about 3 s across the retries.
    EXPECT_FALSE(client().readRegister(bs::Version)) << "the old address is gone";

    // Another MAC is not addressed.
    packForceIpCmd(force, 10, {MacAddress{0x02, 0, 0, 0, 0, 0x99}, m_camera, 0xFFFF0000, 0});
    s.sendTo(force, 0xFFFFFFFF, kGvcpPort);
    // A ForceIP that names a different MAC must be ignored, so nothing arrives within 300 ms.
    EXPECT_FALSE(s.receive(300));

    // The zero address restarts the IP configuration without an answer.
    packForceIpCmd(force, 11, {mac, 0, 0, 0});
    s.sendTo(force, 0xFFFFFFFF, kGvcpPort);
    EXPECT_FALSE(s.receive(300));
    std::optional<uint32_t> ip;
    // The camera may need time to take its address back. Up to 20 reads are made until one answers
    // at the original address.
    for (int i = 0; i < 20 && !ip; ++i)
        ip = client().readRegister(bs::CurrentIp);
    EXPECT_EQ(ip.value_or(0), m_camera);
}

} // namespace
