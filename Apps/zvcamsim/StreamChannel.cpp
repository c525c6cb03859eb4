/*
 * Sends the GVSP stream of one simulated camera from a nonblocking UDP socket. startFrame renders
 * a test-pattern frame into the next ring slot and makes it current. service refills a byte budget
 * from the elapsed time and spends it on packets, resends before the current frame, passing them
 * to the kernel in batches. requestResend queues packet ids that service later answers from the
 * ring or with an error status. m_dfState mirrors the socket's DF option so it is rewritten only
 * when it changes.
 */
#include "StreamChannel.h"

#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPacket.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zvsim {

using namespace zv::gige;

namespace {
// flush's message arrays have this many entries, and service never fills a batch beyond it.
constexpr size_t kBatch = 32;
constexpr size_t kMaxResendQueue = 65536;
// At most this much may leave in one go after an idle period, so that a receiver's socket buffer is not flooded.
constexpr double kMaxBurstBytes = 256 * 1024;
} // namespace

// Port 0 lets the kernel pick the source port, read back via sourcePort. The ring has at least one
// slot, so the modulo in startFrame never divides by zero. For example, 1000 Mbps gives a budget
// of 125e6 bytes per second.
StreamChannel::StreamChannel(uint32_t sourceIp, uint32_t resendFrames, double rateMbps)
    : m_socket(UdpSocket::bind(sourceIp, 0, false, false)),
      m_ring(std::max<uint32_t>(resendFrames, 1)),
      m_bytesPerSecond(rateMbps * 1e6 / 8)
{
    const int sndbuf = 4 * 1024 * 1024;
    setsockopt(m_socket.fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    setDoNotFragment(false);
}

void StreamChannel::setDoNotFragment(bool on)
{
    // With IP_PMTUDISC_DO the kernel sets DF and rejects datagrams above the path MTU, and flush
    // then skips them; with DONT it fragments them.
    const int mode = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    setsockopt(m_socket.fd(), IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
    m_dfState = on;
}

void StreamChannel::startFrame(const FrameInfo& info)
{
    // Slots are reused round robin, so the oldest frame is overwritten and later resends for it
    // find no slot.
    FrameSlot& slot = m_ring[m_nextSlot];
    slot.info = info;
    slot.extendedIds = m_config.extendedIds;
    const size_t size = patternImageSize(info.pixelFormat, info.width, info.height);
    slot.data.resize(size);
    // Each row gets an equal share of the buffer and its own pattern line from the block id and
    // the row index.
    const size_t line = info.height ? size / info.height : 0;
    for (uint32_t y = 0; y < info.height; ++y)
        fillPatternLine(std::span<uint8_t>(slot.data.data() + y * line, line), info.pixelFormat, info.blockId, y,
                        info.width);
    slot.payloadPerPacket = static_cast<uint32_t>(gvspPayloadPerPacket(m_config.packetSize, slot.extendedIds));
    if (slot.payloadPerPacket < 4)
        slot.payloadPerPacket = 4;  // a nonsense packet size still yields a finite frame
    // Ceiling division: 307200 bytes at 1456 per packet give payload ids 1 to 211 and the trailer
    // at 212, and the last payload packet carries 1440 bytes.
    slot.payloadPackets = static_cast<uint32_t>((size + slot.payloadPerPacket - 1) / slot.payloadPerPacket);
    slot.valid = true;
    m_current = Current{m_nextSlot, 0};
    m_nextSlot = (m_nextSlot + 1) % m_ring.size();
    // DF is taken from the config only at frame start, so a change applies to whole frames.
    if (m_config.doNotFragment != m_dfState)
        setDoNotFragment(m_config.doNotFragment);
}

void StreamChannel::abort()
{
    m_current.reset();
    m_resends.clear();
}

StreamChannel::FrameSlot* StreamChannel::findSlot(uint64_t blockId)
{
    for (auto& s : m_ring)
        if (s.valid && s.info.blockId == blockId)
            return &s;
    return nullptr;
}

void StreamChannel::buildPacket(const FrameSlot& slot, uint32_t packetId, uint16_t status, Outgoing& out) const
{
    GvspHeader h;
    h.status = status;
    h.blockId = slot.info.blockId;
    h.packetId = packetId;
    h.extendedIds = slot.extendedIds;
    out.data = nullptr;
    out.dataSize = 0;
    std::span<uint8_t> buf(out.header);
    const uint32_t trailerId = slot.payloadPackets + 1;
    if (packetId == 0) {
        h.format = gvsp_format::Leader;
        if (slot.info.previousDropped && slot.extendedIds)
            h.flags = kGvspFlagPreviousBlockDropped;
        const size_t n = packGvspHeader(buf, h);
        GvspImageLeader l{gvsp_payload::Image, slot.info.timestamp, slot.info.pixelFormat, slot.info.width,
                          slot.info.height, slot.info.offsetX, slot.info.offsetY, 0, 0};
        out.headerSize = n + packImageLeader(buf.subspan(n), l);
    } else if (packetId == trailerId) {
        h.format = gvsp_format::Trailer;
        const size_t n = packGvspHeader(buf, h);
        out.headerSize = n + packImageTrailer(buf.subspan(n), {gvsp_payload::Image, slot.info.height});
    } else {
        h.format = gvsp_format::GenericPayload;
        out.headerSize = packGvspHeader(buf, h);
        const size_t offset = static_cast<size_t>(packetId - 1) * slot.payloadPerPacket;
        // A non-zero status or an offset past the data yields a header-only packet.
        if (status == 0 && offset < slot.data.size()) {
            out.data = slot.data.data() + offset;
            out.dataSize = std::min<size_t>(slot.payloadPerPacket, slot.data.size() - offset);
        }
    }
}

// Each call advances the counter, so burst loss counts calls, not packet ids. With burstEvery 100
// and burstLength 3, calls 0 to 2, 100 to 102 and so on are dropped. Only first sends of payload
// packets come here.
bool StreamChannel::dropOnFirstSend(uint32_t packetId, const FaultSettings& faults)
{
    const uint64_t n = m_packetCounter++;
    if (faults.burstEvery && n % faults.burstEvery < faults.burstLength)
        return true;
    if (!faults.dropPacketIds.empty() && faults.dropPacketIds.count(packetId))
        return true;
    if (faults.lossRatio > 0) {
        std::uniform_real_distribution<double> d(0.0, 1.0);
        return d(m_random) < faults.lossRatio;
    }
    return false;
}

size_t StreamChannel::flush(std::vector<Outgoing>& batch)
{
    if (batch.empty())
        return 0;
    mmsghdr msgs[kBatch];
    iovec iov[kBatch][2];
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(m_config.destination.ip);
    dest.sin_port = htons(m_config.destination.port);
    for (size_t i = 0; i < batch.size(); ++i) {
        iov[i][0] = {batch[i].header, batch[i].headerSize};
        iov[i][1] = {const_cast<uint8_t*>(batch[i].data), batch[i].dataSize};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &dest;
        msgs[i].msg_hdr.msg_namelen = sizeof dest;
        msgs[i].msg_hdr.msg_iov = iov[i];
        msgs[i].msg_hdr.msg_iovlen = batch[i].dataSize ? 2 : 1;
    }
    size_t done = 0;
    // sendmmsg may take only part of the batch. EAGAIN, EWOULDBLOCK, ENOBUFS or a zero return stop
    // the loop. Any other error skips one packet, which counts in the return value but not in the
    // statistics.
    while (done < batch.size()) {
        const int n = sendmmsg(m_socket.fd(), msgs + done, static_cast<unsigned>(batch.size() - done), 0);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
                ++done;  // an unroutable or oversized packet is lost like on a real link; go on with the rest
            else
                break;
            continue;
        }
        for (int i = 0; i < n; ++i)
            m_stats.bytesSent += batch[done + i].headerSize + batch[done + i].dataSize;
        m_stats.packetsSent += static_cast<uint64_t>(n);
        done += static_cast<size_t>(n);
    }
    // Packets the kernel did not take are discarded here, not retried.
    batch.clear();
    return done;
}

std::optional<StreamChannel::Clock::time_point> StreamChannel::service(Clock::time_point now,
                                                                       const FaultSettings& faults)
{
    if (!m_current && m_resends.empty())
        return std::nullopt;
    if (m_config.destination.port == 0 || m_config.destination.ip == 0) {
        abort();
        return std::nullopt;
    }
    // On the first call m_lastRefill is the clock's epoch, so the budget starts at the
    // kMaxBurstBytes cap.
    const double elapsed = std::chrono::duration<double>(now - m_lastRefill).count();
    m_lastRefill = now;
    m_budget = std::min(m_budget + elapsed * m_bytesPerSecond, kMaxBurstBytes);
    // Packet delay in bytes of budget: 1000 ticks at 125e6 bytes per second cost 125 bytes per
    // packet.
    const double perPacketPause = m_config.packetDelayTicks * 1e-9 * m_bytesPerSecond;

    std::vector<Outgoing> batch;
    batch.reserve(kBatch);
    bool blocked = false;
    // The budget only has to be positive, so it can go negative by one packet, and that debt is
    // repaid from later refills.
    while (m_budget > 0 && !blocked && (m_current || !m_resends.empty())) {
        while (batch.size() < kBatch && m_budget > 0 && (m_current || !m_resends.empty())) {
            Outgoing out;
            if (!m_resends.empty()) {
                const ResendItem item = m_resends.front();
                m_resends.pop_front();
                FrameSlot* slot = findSlot(item.blockId);
                // A status item, or a slot overwritten since the request, gets a header-only
                // packet. The huge payloadPackets keeps ordinary ids from being built as a
                // trailer, and id 0 is sent as 1 so it is not built as a leader.
                if (item.status == 0 && slot) {
                    buildPacket(*slot, item.packetId, 0, out);
                    ++m_stats.packetsResent;
                } else {
                    FrameSlot empty;
                    empty.info.blockId = item.blockId;
                    empty.extendedIds = item.extendedIds;
                    empty.payloadPackets = 0xFFFFFFF0;
                    buildPacket(empty, item.packetId == 0 ? 1 : item.packetId,
                                item.status ? item.status : gvstatus::PacketRemovedFromMemory, out);
                }
            } else {
                FrameSlot& slot = m_ring[m_current->slot];
                const uint32_t id = m_current->nextPacketId++;
                // m_current is cleared before the trailer is built; slot still refers to the ring
                // element.
                const bool last = id == slot.payloadPackets + 1;
                if (last) {
                    m_current.reset();
                    ++m_stats.framesSent;
                }
                const bool isPayload = id != 0 && !last;
                if (isPayload && dropOnFirstSend(id, faults)) {
                    ++m_stats.packetsDropped;
                    continue;
                }
                buildPacket(slot, id, 0, out);
            }
            m_budget -= static_cast<double>(out.headerSize + out.dataSize + kIpUdpOverhead) + perPacketPause;
            batch.push_back(out);
        }
        // Swaps the pairs at indices 8 and 9, and 24 and 25, so a full batch of 32 carries two
        // out-of-order pairs.
        if (faults.reorder)
            for (size_t i = 9; i < batch.size(); i += 16)
                std::swap(batch[i - 1], batch[i]);
        const size_t wanted = batch.size();
        blocked = flush(batch) < wanted;
        if (blocked)
            ++m_stats.sendBlocked;
    }
    if (!m_current && m_resends.empty())
        return std::nullopt;
    // Wake up when the budget allows the next batch, at least every 2 ms.
    const double deficit = std::max(0.0, -m_budget) + 16 * 1500.0;
    const auto wait = std::chrono::duration<double>(std::min(deficit / m_bytesPerSecond, 0.002));
    return now + std::chrono::duration_cast<Clock::duration>(wait);
}

void StreamChannel::requestResend(const PacketResendRequest& r)
{
    ++m_stats.resendRequests;
    FrameSlot* slot = findSlot(r.blockId);
    const uint32_t first = r.firstPacketId;
    uint32_t last = r.lastPacketId;
    // Unknown block: one item for the first id, answered as PacketRemovedFromMemory.
    if (!slot) {
        if (m_resends.size() < kMaxResendQueue)
            m_resends.push_back({r.blockId, first, gvstatus::PacketRemovedFromMemory, r.extendedIds});
        return;
    }
    const uint32_t trailerId = slot->payloadPackets + 1;
    // A reversed range, or one starting past the trailer, gets a single PacketUnavailable answer.
    if (first > last || first > trailerId) {
        if (m_resends.size() < kMaxResendQueue)
            m_resends.push_back({r.blockId, first, gvstatus::PacketUnavailable, slot->extendedIds});
        return;
    }
    // Requesting ids 5 to 1000 of a frame with 211 payload packets queues ids 5 to 212 (208
    // items), including the trailer.
    last = std::min(last, trailerId);
    for (uint32_t id = first; id <= last && m_resends.size() < kMaxResendQueue; ++id)
        m_resends.push_back({r.blockId, id, 0, slot->extendedIds});
}

bool StreamChannel::fireTestPacket(uint32_t size, bool doNotFragment)
{
    if (m_config.destination.port == 0 || m_config.destination.ip == 0)
        return false;
    if (size < kIpUdpOverhead + kGvspHeaderSize || size > 65535)
        return false;
    std::vector<uint8_t> packet(size - kIpUdpOverhead);
    packGvspHeader(packet, GvspHeader{});  // block id 0, packet id 0
    TestPacketLfsr().fill(std::span<uint8_t>(packet).subspan(kGvspHeaderSize));
    // DF is switched for this send only and then restored, so frames keep their configured mode.
    const bool previous = m_dfState;
    setDoNotFragment(doNotFragment);
    const long n = m_socket.sendTo(packet, m_config.destination);
    setDoNotFragment(previous);
    if (n == static_cast<long>(packet.size()))
        ++m_stats.testPackets;
    return n == static_cast<long>(packet.size());
}

void StreamChannel::drainIncoming()
{
    // Reads at most 64 datagrams per call and stops early when nothing is pending. recvfrom
    // truncates datagrams longer than 1500 bytes.
    uint8_t buf[1500];
    Endpoint from;
    for (int i = 0; i < 64 && m_socket.receiveFrom(buf, from) >= 0; ++i) {
    }
}

} // namespace zvsim
