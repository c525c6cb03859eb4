// The stream channel's receive methods over loopback (every datagram, in order, whatever the method; the ring
// falls back with a reason where it cannot be used), and the packet ring's frame parsing.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

using gev::ReceiveMethod;

namespace {

// Checks gev::openPacketSource over a real loopback UDP socket pair, and the ring frame parsers on
// hand-built buffers. The Loopback fixture binds a receiving socket, describes it as a
// gev::ReceiveTarget and sends numbered datagrams whose length and content derive from their
// index. A Collect sink copies what a source hands it, and expectInOrder checks count, order and
// content. The ring tests ask for ReceiveMethod::Ring and accept either the ring or Batched with a
// reason, so they pass with or without raw-socket capability. udpPacket and ringBlock lay out an
// IPv4/UDP packet and a ring block byte by byte for udpPayloadOf and forEachRingPacket.
constexpr uint32_t kLoopback = 0x7F000001;

// Copies each datagram into its own vector and returns true; the ring walk test below shows that a
// sink returning false ends a walk.
class Collect final : public gev::DatagramSink {
public:
    bool onDatagram(const uint8_t* data, uint32_t length) override
    {
        datagrams.emplace_back(data, data + length);
        return true;
    }
    std::vector<std::vector<uint8_t>> datagrams;
};

// A bound receiving socket on 127.0.0.1 (or on every address) and a sender towards it.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override { open(htonl(kLoopback)); }
    void TearDown() override
    {
        // The source goes first, before the socket it reads is closed.
        m_source.reset();
        close(m_rx);
        close(m_tx);
    }
    void open(uint32_t bindIp)
    {
        m_rx = socket(AF_INET, SOCK_DGRAM, 0);
        m_tx = socket(AF_INET, SOCK_DGRAM, 0);
        // The port is left at 0, so the kernel picks a free one; getsockname then reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = bindIp;
        ASSERT_EQ(bind(m_rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(m_rx, reinterpret_cast<sockaddr*>(&a), &len), 0);
        m_port = ntohs(a.sin_port);
        // Kept in network order as given; target passes it on unchanged, and 0 means every
        // address.
        m_ip = bindIp;
    }
    gev::ReceiveTarget target() const
    {
        gev::ReceiveTarget t;
        t.udpSocket = m_rx;
        t.ip = m_ip;
        t.port = m_port;
        // Reads datagrams of up to 1600 bytes. 1500 is the stream packet size, which the ring
        // checks against the adapter MTU, as the 70000-byte fallback case shows.
        t.maxDatagram = 1600;
        t.packetSize = 1500;
        return t;
    }
    void send(uint32_t count, uint32_t first = 0)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        to.sin_port = htons(m_port);
        for (uint32_t i = first; i < first + count; ++i) {
            // Datagram i is 100 + i % 300 bytes of the byte i, with i's host-order bytes over the
            // first four; index 301, for example, gives 101 bytes.
            std::vector<uint8_t> d(100 + i % 300, static_cast<uint8_t>(i));
            std::memcpy(d.data(), &i, sizeof i);
            ASSERT_EQ(sendto(m_tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(d.size()));
        }
    }
    // Receives until count datagrams arrived or nothing comes for a second.
    void receive(Collect& c, uint32_t count)
    {
        // wait(1000) yields 1 when data is ready. Any other result, such as a timeout, ends the
        // loop, so a lost datagram fails the count instead of hanging.
        while (c.datagrams.size() < count && m_source->wait(1000) == 1)
            m_source->receive(c);
    }
    // Sends and receives count datagrams in chunks that fit a default socket buffer.
    Collect exchange(uint32_t count)
    {
        Collect c;
        // At most 100 datagrams are in flight: each chunk is received before the next is sent. The
        // last chunk may be short when count is not a multiple of 100.
        for (uint32_t first = 0; first < count; first += 100) {
            send(std::min<uint32_t>(100, count - first), first);
            receive(c, std::min<uint32_t>(first + 100, count));
        }
        return c;
    }
    static void expectInOrder(const Collect& c, uint32_t count)
    {
        ASSERT_EQ(c.datagrams.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            const auto& d = c.datagrams[i];
            // Length, index and last byte together catch a reordered, truncated or duplicated
            // datagram.
            ASSERT_EQ(d.size(), 100 + i % 300) << i;
            uint32_t n = 0;
            std::memcpy(&n, d.data(), sizeof n);
            EXPECT_EQ(n, i);
            EXPECT_EQ(d.back(), static_cast<uint8_t>(i));
        }
    }

    int m_rx = -1, m_tx = -1;
    uint16_t m_port = 0;
    uint32_t m_ip = 0;
    std::unique_ptr<gev::PacketSource> m_source;
};

TEST_F(Loopback, EverySocketMethodTakesEveryDatagramInOrder)
{
    // Plain and Batched must be granted exactly as asked, with no reason given.
    for (ReceiveMethod limit : {ReceiveMethod::Plain, ReceiveMethod::Batched}) {
        SCOPED_TRACE(gev::receiveMethodName(limit));
        std::string why;
        m_source = gev::openPacketSource(target(), limit, why);
        EXPECT_EQ(m_source->method(), limit);
        EXPECT_EQ(why, "");
        // Nothing has been sent yet, so a zero timeout reports no data.
        EXPECT_EQ(m_source->wait(0), 0);
        // More than one batch per chunk.
        expectInOrder(exchange(700), 700);
    }
}

TEST_F(Loopback, RingTakesTheStreamOrSaysWhyNot)
{
    std::string why;
    m_source = gev::openPacketSource(target(), ReceiveMethod::Ring, why);
    if (m_source->method() == ReceiveMethod::Ring) {
        EXPECT_EQ(why, "");
    } else {
        // Without CAP_NET_RAW: the next best, with the reason.
        EXPECT_EQ(m_source->method(), ReceiveMethod::Batched);
        EXPECT_NE(why.find("packet ring not used: "), std::string::npos) << why;
    }
    expectInOrder(exchange(300), 300);
    // The stream socket itself got nothing queued while the ring took the stream, and gets datagrams again after.
    if (m_source->method() == ReceiveMethod::Ring) {
        uint8_t b[2000];
        // With the ring active, the socket's own queue stays empty; MSG_DONTWAIT makes recv fail
        // at once instead of blocking.
        EXPECT_LT(recv(m_rx, b, sizeof b, MSG_DONTWAIT), 0);
        // Destroying the source releases the stream. A single datagram, index 0 of 100 bytes, must
        // then reach the socket again.
        m_source.reset();
        send(1);
        pollfd p{m_rx, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        EXPECT_EQ(recv(m_rx, b, sizeof b, MSG_DONTWAIT), 100);
    }
}

TEST_F(Loopback, RingFallsBackWhereItCannotBeUsed)
{
    struct Case {
        const char* name;
        uint32_t packetSize;
        bool multicast;
        bool anyAddress;
        bool resend;
        const char* reason;
    };
    // Each case breaks one condition of the ring: a 70000-byte packet, a multicast channel, target
    // address 0, or packet resend. Each must give Batched with its own reason.
    const Case cases[] = {
        {"packet larger than the MTU", 70000, false, false, false, "above the adapter MTU"},
        {"multicast channel", 1500, true, false, false, "multicast"},
        {"socket on every address", 1500, false, true, false, "no adapter interface"},
        {"packet resend on", 1500, false, false, true, "packet resend is on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gev::ReceiveTarget t = target();
        t.packetSize = c.packetSize;
        t.multicast = c.multicast;
        t.resend = c.resend;
        if (c.anyAddress)
            t.ip = 0;
        std::string why;
        auto source = gev::openPacketSource(t, ReceiveMethod::Ring, why);
        EXPECT_EQ(source->method(), ReceiveMethod::Batched);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(StreamReceiveBuffer, GrantedSizeIsReported)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    bool forced = false;
    // The test does not check the forced output.
    const int granted = gev::requestReceiveBuffer(s, 64 * 1024, forced);
    // Well below any system limit: granted in full (the kernel reports it doubled).
    EXPECT_EQ(granted, 128 * 1024);
    close(s);
}

// An IPv4 + UDP packet to 169.254.1.1:port with the given payload.
std::vector<uint8_t> udpPacket(uint16_t port, uint32_t payload)
{
    // A 20-byte IPv4 header without options (0x45: version 4, five 32-bit words) plus an 8-byte
    // UDP header, so 228 bytes for a 200-byte payload. It sets total length at 2, clears the
    // fragment fields at 6 and 7, puts protocol 17 (UDP) at 9, the destination at 16, the UDP
    // destination port at 22 and the UDP length 8 + payload at 24. Everything else, checksums
    // included, stays 0xAB.
    std::vector<uint8_t> p(28 + payload, 0xAB);
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>((28 + payload) >> 8);
    p[3] = static_cast<uint8_t>(28 + payload);
    p[6] = p[7] = 0;
    p[9] = 17;
    const uint8_t dst[4] = {169, 254, 1, 1};
    std::memcpy(p.data() + 16, dst, 4);
    p[22] = static_cast<uint8_t>(port >> 8);
    p[23] = static_cast<uint8_t>(port);
    p[24] = static_cast<uint8_t>((8 + payload) >> 8);
    p[25] = static_cast<uint8_t>(8 + payload);
    return p;
}

TEST(RingFrame, UdpPayloadOnlyOfWholePacketsToTheChannel)
{
    // inet_addr yields network byte order, the same order as the destination bytes in the packet.
    const uint32_t ip = inet_addr("169.254.1.1");
    struct Case {
        const char* name;
        void (*edit)(std::vector<uint8_t>&);
        uint32_t length;  // 0: the packet's size
        bool accepted;
    };
    // 0x44 means a 16-byte header and 0x4F a 60-byte one. p[6] = 0x20 sets more-fragments and p[7]
    // = 0x10 gives a nonzero fragment offset. 0x7F in p[24] makes the UDP length 0x7FD0.
    const Case cases[] = {
        {"whole packet", [](std::vector<uint8_t>&) {}, 0, true},
        {"other port", [](std::vector<uint8_t>& p) { p[23] ^= 1; }, 0, false},
        {"other address", [](std::vector<uint8_t>& p) { p[19] = 2; }, 0, false},
        {"not UDP", [](std::vector<uint8_t>& p) { p[9] = 6; }, 0, false},
        {"IPv6 version", [](std::vector<uint8_t>& p) { p[0] = 0x65; }, 0, false},
        {"first fragment", [](std::vector<uint8_t>& p) { p[6] = 0x20; }, 0, false},
        {"later fragment", [](std::vector<uint8_t>& p) { p[7] = 0x10; }, 0, false},
        {"header length below 20", [](std::vector<uint8_t>& p) { p[0] = 0x44; }, 0, false},
        {"options past the end", [](std::vector<uint8_t>& p) { p[0] = 0x4F; }, 0, false},
        {"total length past the capture", [](std::vector<uint8_t>&) {}, 100, false},
        {"UDP length past the IP packet", [](std::vector<uint8_t>& p) { p[24] = 0x7F; }, 0, false},
        {"UDP length below its header", [](std::vector<uint8_t>& p) { p[25] = 7; p[24] = 0; }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> p = udpPacket(5000, 200);
        c.edit(p);
        const uint8_t* payload = nullptr;
        uint32_t size = 0;
        // The 'total length past the capture' case passes only 100 of the 228 bytes.
        const uint32_t length = c.length != 0 ? c.length : static_cast<uint32_t>(p.size());
        EXPECT_EQ(gev::udpPayloadOf(p.data(), length, ip, 5000, payload, size), c.accepted);
        if (c.accepted) {
            // The payload is a pointer into the packet right after the 28 header bytes, not a
            // copy.
            EXPECT_EQ(payload, p.data() + 28);
            EXPECT_EQ(size, 200u);
        }
    }
}

// A retired block as the kernel lays it out, with packets of the given sizes.
std::vector<uint64_t> ringBlock(const std::vector<uint32_t>& sizes, size_t blockSize)
{
    // uint64_t storage keeps the block 8-byte aligned for the header casts.
    std::vector<uint64_t> storage(blockSize / 8, 0);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    auto* desc = reinterpret_cast<tpacket_block_desc*>(block);
    desc->hdr.bh1.num_pkts = static_cast<uint32_t>(sizes.size());
    // The first packet sits at 48 bytes, past the block descriptor.
    size_t offset = 48;
    desc->hdr.bh1.offset_to_first_pkt = static_cast<uint32_t>(offset);
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto* h = reinterpret_cast<tpacket3_hdr*>(block + offset);
        // Data starts 80 bytes after each packet header. Packet i is filled with the byte i + 1,
        // so the first byte shows the walk's order.
        h->tp_net = 80;
        h->tp_mac = 80;
        h->tp_snaplen = h->tp_len = sizes[i];
        std::memset(block + offset + 80, static_cast<int>(i + 1), sizes[i]);
        // The next header offset is rounded up to 16: 80 + 100 = 180 becomes 192 and 80 + 1500 =
        // 1580 becomes 1584. Packets therefore start at 48, 240 and 1824, and the last one's next
        // offset is 0.
        const size_t next = (80 + sizes[i] + 15) & ~size_t{15};
        h->tp_next_offset = i + 1 < sizes.size() ? static_cast<uint32_t>(next) : 0;
        offset += next;
    }
    return storage;
}

TEST(RingFrame, BlockWalkVisitsEveryPacketAndStaysInTheBlock)
{
    auto storage = ringBlock({100, 1500, 60}, 4096);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    std::vector<std::pair<uint8_t, uint32_t>> seen;
    auto collect = [&](const uint8_t* data, uint32_t length) {
        seen.emplace_back(data[0], length);
        return true;
    };
    // All three fit within 4096 bytes: the last ends at 1824 + 80 + 60 = 1964.
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 3u);
    EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint32_t>>{{1, 100}, {2, 1500}, {3, 60}}));

    // The walk stops where the sink says so.
    seen.clear();
    // The sink records the first packet, then returns false.
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, [&](const uint8_t* d, uint32_t n) { return collect(d, n) && false; }),
              1u);

    // A packet claiming more bytes than the block holds, a truncated capture, a next offset past the end.
    auto* first = reinterpret_cast<tpacket3_hdr*>(block + 48);
    // 5000 bytes cannot fit the block, so that packet is skipped while the other two are still
    // counted.
    first->tp_snaplen = first->tp_len = 5000;
    seen.clear();
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 2u);
    first->tp_len = 100;
    // A capture shorter than its packet is skipped the same way.
    first->tp_snaplen = 60;
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 2u);
    first->tp_snaplen = first->tp_len = 100;
    first->tp_next_offset = 100000;
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 1u);
    // A next offset the kernel would never write (not aligned for a packet header) ends the walk there.
    first->tp_next_offset = 190;
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 1u);
    // More packets announced than there are: the walk ends at the last one.
    first->tp_next_offset = 192;
    reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.num_pkts = 50;
    // The walk follows the headers and ends where the last one has next offset 0, not at the
    // announced count.
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 3u);
    // A first packet beyond the block gives no packets at all.
    reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.offset_to_first_pkt = 5000;
    EXPECT_EQ(gev::forEachRingPacket(block, 4096, collect), 0u);
}

} // namespace
