// The stream channel's receive methods: packet ring, recvmmsg batches, single recv.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace gev {

namespace {

std::atomic<ReceiveMethod> g_limit{ReceiveMethod::Ring};

// Per receive call at most this many datagrams, so that the caller's stop flag and time-outs are looked at.
constexpr int kDatagramsPerCall = 512;
constexpr unsigned kBatch = 64;
// Ring: 32 blocks of 512 KiB, as much as the stream socket's buffer. A block that is not full is handed over after
// 4 ms (the latency at low rates), so the ring bridges a stalled receiver for about 130 ms at 1 Gb/s and 13 ms at
// 10 Gb/s. The kernel allocates and clears the whole ring at each start, which costs more than the ring's use
// in a short acquisition, so it is not made larger.
constexpr uint32_t kRingBlockSize = 512u << 10;
constexpr uint32_t kRingBlocks = 32;
constexpr uint32_t kRingFrameSize = 2048;
constexpr uint32_t kRingBlockTimeoutMs = 4;

// Waits up to ms for input on fd: 1 ready, 0 time-out, -1 error.
int pollFd(int fd, uint32_t ms)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, static_cast<int>(ms));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
            return -1;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

class PlainSource final : public PacketSource {
public:
    PlainSource(int sock, uint32_t maxDatagram) : m_sock(sock), m_buffer(maxDatagram) {}
    ReceiveMethod method() const override { return ReceiveMethod::Plain; }
    int wait(uint32_t ms) override { return pollFd(m_sock, ms); }
    void receive(DatagramSink& sink) override
    {
        for (int i = 0; i < kDatagramsPerCall; ++i) {
            const ssize_t n = recv(m_sock, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (n < 0 || !sink.onDatagram(m_buffer.data(), static_cast<uint32_t>(n)))
                return;
        }
    }
    std::string description() const override { return "one recv per datagram"; }

private:
    int m_sock;
    std::vector<uint8_t> m_buffer;
};

class BatchedSource final : public PacketSource {
public:
    BatchedSource(int sock, uint32_t maxDatagram) : m_sock(sock), m_size(maxDatagram), m_data(size_t{kBatch} * maxDatagram)
    {
        for (unsigned i = 0; i < kBatch; ++i) {
            m_iov[i] = {m_data.data() + size_t{i} * m_size, m_size};
            m_msgs[i] = {};
            m_msgs[i].msg_hdr.msg_iov = &m_iov[i];
            m_msgs[i].msg_hdr.msg_iovlen = 1;
        }
    }
    // False when the kernel does not offer recvmmsg.
    bool probe()
    {
        const int n = recvmmsg(m_sock, m_msgs, 0, MSG_DONTWAIT, nullptr);
        return !(n < 0 && errno == ENOSYS);
    }
    ReceiveMethod method() const override { return ReceiveMethod::Batched; }
    int wait(uint32_t ms) override { return m_next < m_count ? 1 : pollFd(m_sock, ms); }
    void receive(DatagramSink& sink) override
    {
        for (int total = 0; total < kDatagramsPerCall;) {
            if (m_next == m_count) {
                const int n = recvmmsg(m_sock, m_msgs, kBatch, MSG_DONTWAIT, nullptr);
                if (n <= 0)
                    return;
                m_next = 0;
                m_count = static_cast<unsigned>(n);
            }
            // Datagrams left over when the sink stops are handed out by the next call.
            while (m_next < m_count) {
                const unsigned i = m_next++;
                ++total;
                if (!sink.onDatagram(static_cast<const uint8_t*>(m_iov[i].iov_base), m_msgs[i].msg_len))
                    return;
            }
            if (m_count < kBatch)
                return;  // drained
        }
    }
    std::string description() const override { return "recvmmsg, up to 64 datagrams per call"; }

private:
    int m_sock;
    uint32_t m_size;
    std::vector<uint8_t> m_data;
    iovec m_iov[kBatch];
    mmsghdr m_msgs[kBatch];
    unsigned m_next = 0;   // next datagram of the last batch to hand out
    unsigned m_count = 0;  // datagrams in the last batch
};

// The adapter interface owning ip (network order): index and MTU; false when none does.
bool interfaceOf(uint32_t ip, int& index, int& mtu)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    std::string name;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == ip) {
            name = a->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    if (name.empty() || name.size() >= IFNAMSIZ)
        return false;
    index = static_cast<int>(if_nametoindex(name.c_str()));
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    const bool ok = ioctl(sock, SIOCGIFMTU, &req) == 0;
    close(sock);
    mtu = req.ifr_mtu;
    return ok && index > 0;
}

// Keeps only unfragmented IPv4 UDP packets to ip:port; the packet socket hands us the network header first.
bool attachPortFilter(int fd, uint32_t ip, uint16_t port)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                       // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),                      // destination address
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(ip), 0, 6),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                       // fragment flags and offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 4, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                      // x = IP header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                       // UDP destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

// While the ring takes the stream, the stream socket drops it at once instead of queueing a second copy.
bool attachDropAllFilter(int fd)
{
    sock_filter code[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog prog{1, code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

class RingSource final : public PacketSource {
public:
    ~RingSource() override
    {
        if (m_map != nullptr)
            munmap(m_map, m_mapSize);
        if (m_fd >= 0)
            close(m_fd);
        if (m_udpFiltered) {
            const int dummy = 0;
            setsockopt(m_udp, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof dummy);
        }
    }

    // Empty when the ring works, else why not.
    std::string open(const ReceiveTarget& t)
    {
        if (t.multicast)
            return "multicast channel";
        if (t.resend)
            return "packet resend is on (the ring hands packets over up to a timer tick late)";
        int index = 0, mtu = 0;
        if (t.ip == 0 || !interfaceOf(t.ip, index, mtu))
            return "no adapter interface owns the channel address";
        if (t.packetSize == 0 || t.packetSize > static_cast<uint32_t>(mtu))
            return "packet size " + std::to_string(t.packetSize) + " above the adapter MTU " + std::to_string(mtu);
        // Not bound to a protocol yet: nothing reaches the socket before the filter and the ring are in place.
        m_fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return std::string("packet socket: ") + std::strerror(errno);
        const int version = TPACKET_V3;
        if (setsockopt(m_fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
            return std::string("TPACKET_V3: ") + std::strerror(errno);
        if (!attachPortFilter(m_fd, t.ip, t.port))
            return std::string("filter: ") + std::strerror(errno);
        tpacket_req3 req{};
        req.tp_block_size = kRingBlockSize;
        req.tp_block_nr = kRingBlocks;
        req.tp_frame_size = kRingFrameSize;
        req.tp_frame_nr = kRingBlockSize / kRingFrameSize * kRingBlocks;
        req.tp_retire_blk_tov = kRingBlockTimeoutMs;
        if (setsockopt(m_fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0)
            return std::string("ring: ") + std::strerror(errno);
        m_mapSize = size_t{kRingBlockSize} * kRingBlocks;
        void* map = mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (map == MAP_FAILED)
            return std::string("mmap: ") + std::strerror(errno);
        m_map = static_cast<uint8_t*>(map);
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_protocol = htons(ETH_P_IP);
        // Every interface: the stream may come in on another adapter of the same subnet.
        addr.sll_ifindex = 0;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return std::string("bind: ") + std::strerror(errno);
        m_udp = t.udpSocket;
        m_udpFiltered = attachDropAllFilter(m_udp);
        if (!m_udpFiltered)
            return std::string("stream socket filter: ") + std::strerror(errno);
        m_ip = t.ip;
        m_port = t.port;
        return {};
    }

    ReceiveMethod method() const override { return ReceiveMethod::Ring; }

    int wait(uint32_t ms) override
    {
        if (ready())
            return 1;
        const int r = pollFd(m_fd, ms);
        return r < 0 ? -1 : (ready() ? 1 : 0);
    }

    void receive(DatagramSink& sink) override
    {
        // At most one pass over the ring per call.
        for (uint32_t n = 0; n < kRingBlocks && ready(); ++n) {
            uint8_t* block = m_map + size_t{m_block} * kRingBlockSize;
            const bool done = walkRingBlock(block, kRingBlockSize, m_cursor, [&](const uint8_t* packet, uint32_t length) {
                const uint8_t* payload = nullptr;
                uint32_t size = 0;
                return !udpPayloadOf(packet, length, m_ip, m_port, payload, size) || sink.onDatagram(payload, size);
            });
            if (!done)
                return;  // the rest of this block at the next call
            m_cursor = RingCursor{};
            status(block).store(TP_STATUS_KERNEL, std::memory_order_release);
            m_block = (m_block + 1) % kRingBlocks;
        }
    }

    std::string description() const override
    {
        return "packet ring, " + std::to_string(kRingBlocks) + " blocks of " + std::to_string(kRingBlockSize >> 10) +
               " KiB";
    }

    std::string statistics() const override
    {
        tpacket_stats_v3 stats{};
        socklen_t len = sizeof stats;
        if (getsockopt(m_fd, SOL_PACKET, PACKET_STATISTICS, &stats, &len) != 0)
            return {};
        return "packet ring took " + std::to_string(stats.tp_packets) + " packets, dropped " +
               std::to_string(stats.tp_drops) + " while full";
    }

private:
    static std::atomic_ref<uint32_t> status(uint8_t* block)
    {
        return std::atomic_ref<uint32_t>(reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.block_status);
    }
    bool ready() const
    {
        return (status(m_map + size_t{m_block} * kRingBlockSize).load(std::memory_order_acquire) & TP_STATUS_USER) != 0;
    }

    int m_fd = -1;
    int m_udp = -1;
    bool m_udpFiltered = false;
    uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
    uint32_t m_block = 0;
    RingCursor m_cursor;  // within m_block
    uint32_t m_ip = 0;
    uint16_t m_port = 0;
};

} // namespace

const char* receiveMethodName(ReceiveMethod method)
{
    switch (method) {
    case ReceiveMethod::Ring:
        return "packet ring";
    case ReceiveMethod::Batched:
        return "recvmmsg";
    default:
        return "recv";
    }
}

void setReceiveMethodLimit(ReceiveMethod limit) { g_limit.store(limit); }

ReceiveMethod receiveMethodLimit() { return g_limit.load(); }

std::unique_ptr<PacketSource> openPacketSource(const ReceiveTarget& target, ReceiveMethod limit, std::string& why)
{
    why.clear();
    if (limit >= ReceiveMethod::Ring) {
        auto ring = std::make_unique<RingSource>();
        const std::string reason = ring->open(target);
        if (reason.empty())
            return ring;
        why = "packet ring not used: " + reason;
    }
    if (limit >= ReceiveMethod::Batched) {
        auto batched = std::make_unique<BatchedSource>(target.udpSocket, target.maxDatagram);
        if (batched->probe())
            return batched;
        why += (why.empty() ? "" : "; ") + std::string("recvmmsg not offered by the kernel");
    }
    return std::make_unique<PlainSource>(target.udpSocket, target.maxDatagram);
}

int requestReceiveBuffer(int sock, int bytes, bool& forced)
{
    // Root (CAP_NET_ADMIN) may pass the system limit; everyone else gets at most net.core.rmem_max.
    forced = setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
    if (!forced)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t len = sizeof granted;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0)
        return 0;
    return granted;
}

bool udpPayloadOf(const uint8_t* p, uint32_t length, uint32_t ip, uint16_t port, const uint8_t*& payload,
                  uint32_t& payloadLength)
{
    if (length < 28 || (p[0] >> 4) != 4 || p[9] != IPPROTO_UDP)
        return false;
    const uint32_t ihl = (p[0] & 0x0Fu) * 4u;
    const uint32_t total = (uint32_t{p[2]} << 8) | p[3];
    if (ihl < 20 || total > length || total < ihl + 8)
        return false;
    if (((uint32_t{p[6]} << 8 | p[7]) & 0x3FFFu) != 0)
        return false;  // a fragment: the stack reassembles it, not us
    uint32_t dst = 0;
    std::memcpy(&dst, p + 16, 4);
    const uint8_t* udp = p + ihl;
    const uint32_t udpLength = (uint32_t{udp[4]} << 8) | udp[5];
    if (dst != ip || ((uint32_t{udp[2]} << 8) | udp[3]) != port || udpLength < 8 || udpLength > total - ihl)
        return false;
    payload = udp + 8;
    payloadLength = udpLength - 8;
    return true;
}

} // namespace gev
