#pragma once
// How the grab thread takes datagrams off the stream channel. Three methods, best first:
//  - a kernel packet ring (AF_PACKET, TPACKET_V3) with a filter for the channel's address and port: the kernel
//    copies each packet into memory shared with us while it receives it, and wakes us once per block of packets;
//    needs CAP_NET_RAW and a packet size that the adapter passes unfragmented; not with packet resend on, because a
//    block is handed over up to one timer tick late, and a resend that comes that late can lose the race against
//    the next image;
//  - recvmmsg: up to 64 datagrams per system call from the stream socket;
//  - one recv per datagram.
// The best one available is chosen at each acquisition start; each falls back to the next.
#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gev {

enum class ReceiveMethod : uint8_t { Plain = 0, Batched = 1, Ring = 2 };

const char* receiveMethodName(ReceiveMethod method);

// Process-wide: the best method tried at the next acquisition starts (default Ring, i.e. the best available).
// Tests and benches use it to compare the methods.
void setReceiveMethodLimit(ReceiveMethod limit);
ReceiveMethod receiveMethodLimit();

// Where the stream arrives.
struct ReceiveTarget {
    int udpSocket = -1;        // the bound stream channel socket
    uint32_t ip = 0;           // its address, network order
    uint16_t port = 0;         // its port, host order
    uint32_t maxDatagram = 0;  // largest UDP payload to take
    uint32_t packetSize = 0;   // SCPS0 packet size (IP and UDP headers included)
    bool multicast = false;
    bool resend = false;       // packet resend is on: lost packets are asked for as soon as they show
};

// Receives the datagrams taken off the channel.
class DatagramSink {
public:
    // One UDP payload; false stops the current receive call.
    virtual bool onDatagram(const uint8_t* data, uint32_t length) = 0;

protected:
    ~DatagramSink() = default;
};

class PacketSource {
public:
    virtual ~PacketSource() = default;
    virtual ReceiveMethod method() const = 0;
    // Waits up to ms for datagrams: 1 ready, 0 time-out, -1 the channel is gone.
    virtual int wait(uint32_t ms) = 0;
    // Hands pending datagrams to the sink until none is pending (bounded per call) or the sink says stop.
    virtual void receive(DatagramSink& sink) = 0;
    // What was chosen, for the start log: "packet ring (8 blocks of 2048 KiB)" and the like.
    virtual std::string description() const = 0;
    // Counters of the method since the start ("" when it keeps none), for the stop log.
    virtual std::string statistics() const { return {}; }
};

// The best method at or below the limit that works for this target; `why` tells why better ones were not taken.
// Never null: the plain method always works.
std::unique_ptr<PacketSource> openPacketSource(const ReceiveTarget& target, ReceiveMethod limit, std::string& why);

// Receive buffer of the stream socket: asks for `bytes` (forced past net.core.rmem_max where permitted) and returns
// what the kernel granted (as getsockopt reports it, i.e. doubled). `granted` < 2 * bytes means the system limit cut it.
int requestReceiveBuffer(int sock, int bytes, bool& forced);

// ---- frame parsing of the packet ring (pure; also driven by the fuzzer) ----

// The UDP payload of an IPv4 packet addressed to ip:port (network-order ip, host-order port); false when the
// packet is not one (other address, fragment, bad lengths).
bool udpPayloadOf(const uint8_t* packet, uint32_t length, uint32_t ip, uint16_t port, const uint8_t*& payload,
                  uint32_t& payloadLength);

// Position of a walk through one TPACKET_V3 block, so that a walk the sink stopped goes on where it stopped.
struct RingCursor {
    uint32_t index = 0;  // packets passed
    size_t offset = 0;   // of the next packet; 0: the block's first
};

// Calls f(networkHeader, length) for each complete packet of one retired TPACKET_V3 block of blockSize bytes from the
// cursor on, every offset checked against the block, until f returns false (the cursor then points past that
// packet). True when the block is done. The block must be 8-byte aligned.
template <typename F>
bool walkRingBlock(const uint8_t* block, size_t blockSize, RingCursor& cursor, F&& f)
{
    if (blockSize < sizeof(tpacket_block_desc))
        return true;
    const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block);
    const uint32_t count = desc->hdr.bh1.num_pkts;
    if (cursor.offset == 0)
        cursor.offset = desc->hdr.bh1.offset_to_first_pkt;
    while (cursor.index < count) {
        const size_t offset = cursor.offset;
        // The kernel aligns every packet header; an offset that is not aligned is not one of its.
        if (offset < sizeof(tpacket_block_desc) || offset > blockSize || blockSize - offset < sizeof(tpacket3_hdr) ||
            offset % alignof(tpacket3_hdr) != 0)
            return true;
        const auto* h = reinterpret_cast<const tpacket3_hdr*>(block + offset);
        ++cursor.index;
        // A last packet (no next offset) ends the walk even when the count says more.
        if (h->tp_next_offset == 0)
            cursor.index = count;
        cursor.offset = offset + h->tp_next_offset;
        const size_t net = h->tp_net;
        if (net <= blockSize - offset && h->tp_snaplen <= blockSize - offset - net && h->tp_snaplen == h->tp_len &&
            !f(block + offset + net, h->tp_snaplen))
            return cursor.index >= count;
    }
    return true;
}

// The whole block from its start; returns the packets visited.
template <typename F>
uint32_t forEachRingPacket(const uint8_t* block, size_t blockSize, F&& f)
{
    RingCursor cursor;
    uint32_t visited = 0;
    walkRingBlock(block, blockSize, cursor, [&](const uint8_t* p, uint32_t n) {
        ++visited;
        return f(p, n);
    });
    return visited;
}

} // namespace gev
