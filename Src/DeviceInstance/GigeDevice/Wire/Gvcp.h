#pragma once
// GVCP (control protocol, UDP port 3956): command and acknowledge headers and the bodies of the register, memory,
// resend, event and action messages. Pack functions write into a caller's buffer and return the number of bytes
// written, 0 when the buffer is too small or the arguments cannot be encoded. Parse functions check every length
// and return std::nullopt for a datagram that does not hold what its header claims.
#include "DeviceInstance/GigeDevice/Wire/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zv::gige {

constexpr uint16_t kGvcpPort = 3956;
constexpr uint8_t kGvcpKey = 0x42;
constexpr size_t kGvcpHeaderSize = 8;
// The largest GVCP datagram a device must accept, and the memory chunk that fits into it.
constexpr size_t kGvcpMaxDatagram = 576;
constexpr size_t kGvcpMaxMemChunk = 536;
constexpr size_t kGvcpMaxReadRegCount = (kGvcpMaxDatagram - kGvcpHeaderSize) / 4;

// Command header flag bits.
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagBroadcastAck = 0x10;   // DISCOVERY, FORCEIP: the device may answer by broadcast
constexpr uint8_t kFlagExtendedIds = 0x10;    // PACKETRESEND, EVENT, EVENTDATA: 64-bit block ids
constexpr uint8_t kFlagScheduledAction = 0x80;

namespace gvcp {
constexpr uint16_t Discovery = 0x0002;
constexpr uint16_t DiscoveryAck = 0x0003;
constexpr uint16_t ForceIp = 0x0004;
constexpr uint16_t ForceIpAck = 0x0005;
constexpr uint16_t PacketResend = 0x0040;
constexpr uint16_t ReadReg = 0x0080;
constexpr uint16_t ReadRegAck = 0x0081;
constexpr uint16_t WriteReg = 0x0082;
constexpr uint16_t WriteRegAck = 0x0083;
constexpr uint16_t ReadMem = 0x0084;
constexpr uint16_t ReadMemAck = 0x0085;
constexpr uint16_t WriteMem = 0x0086;
constexpr uint16_t WriteMemAck = 0x0087;
constexpr uint16_t PendingAck = 0x0089;
constexpr uint16_t Event = 0x00C0;
constexpr uint16_t EventAck = 0x00C1;
constexpr uint16_t EventData = 0x00C2;
constexpr uint16_t EventDataAck = 0x00C3;
constexpr uint16_t Action = 0x0100;
constexpr uint16_t ActionAck = 0x0101;
} // namespace gvcp

// Status codes a device puts into an acknowledge (and into a GVSP header).
namespace gvstatus {
constexpr uint16_t Success = 0x0000;
constexpr uint16_t NotImplemented = 0x8001;
constexpr uint16_t InvalidParameter = 0x8002;
constexpr uint16_t InvalidAddress = 0x8003;
constexpr uint16_t WriteProtect = 0x8004;
constexpr uint16_t BadAlignment = 0x8005;
constexpr uint16_t AccessDenied = 0x8006;
constexpr uint16_t Busy = 0x8007;
constexpr uint16_t PacketUnavailable = 0x800C;
constexpr uint16_t DataOverrun = 0x800D;
constexpr uint16_t InvalidHeader = 0x800E;
constexpr uint16_t PacketNotYetAvailable = 0x8010;
constexpr uint16_t PacketAndPrevRemovedFromMemory = 0x8011;
constexpr uint16_t PacketRemovedFromMemory = 0x8012;
constexpr uint16_t Error = 0x8FFF;
} // namespace gvstatus

struct GvcpCommandHeader {
    uint8_t flags = kFlagAckRequired;
    uint16_t command = 0;
    uint16_t length = 0;      // payload bytes after the header
    uint16_t requestId = 0;
};

struct GvcpAckHeader {
    uint16_t status = 0;
    uint16_t acknowledge = 0;
    uint16_t length = 0;      // payload bytes after the header
    uint16_t ackId = 0;
};

// A received command: its header and exactly `length` payload bytes.
struct GvcpCommandView {
    GvcpCommandHeader header;
    std::span<const uint8_t> payload;
};

// A received acknowledge: its header and exactly `length` payload bytes.
struct GvcpAckView {
    GvcpAckHeader header;
    std::span<const uint8_t> payload;
};

inline size_t packCommandHeader(std::span<uint8_t> out, const GvcpCommandHeader& h)
{
    if (out.size() < kGvcpHeaderSize)
        return 0;
    out[0] = kGvcpKey;
    out[1] = h.flags;
    putU16(&out[2], h.command);
    putU16(&out[4], h.length);
    putU16(&out[6], h.requestId);
    return kGvcpHeaderSize;
}

inline size_t packAckHeader(std::span<uint8_t> out, const GvcpAckHeader& h)
{
    if (out.size() < kGvcpHeaderSize)
        return 0;
    putU16(&out[0], h.status);
    putU16(&out[2], h.acknowledge);
    putU16(&out[4], h.length);
    putU16(&out[6], h.ackId);
    return kGvcpHeaderSize;
}

// Accepts a datagram with key 0x42 whose payload is at least as long as the header says (extra bytes are ignored).
inline std::optional<GvcpCommandView> parseCommand(std::span<const uint8_t> in)
{
    if (in.size() < kGvcpHeaderSize || in[0] != kGvcpKey)
        return std::nullopt;
    GvcpCommandHeader h{in[1], getU16(&in[2]), getU16(&in[4]), getU16(&in[6])};
    if (in.size() - kGvcpHeaderSize < h.length)
        return std::nullopt;
    return GvcpCommandView{h, in.subspan(kGvcpHeaderSize, h.length)};
}

inline std::optional<GvcpAckView> parseAck(std::span<const uint8_t> in)
{
    if (in.size() < kGvcpHeaderSize)
        return std::nullopt;
    GvcpAckHeader h{getU16(&in[0]), getU16(&in[2]), getU16(&in[4]), getU16(&in[6])};
    if (in.size() - kGvcpHeaderSize < h.length)
        return std::nullopt;
    return GvcpAckView{h, in.subspan(kGvcpHeaderSize, h.length)};
}

// ---- READREG / WRITEREG ----

inline size_t packReadRegCmd(std::span<uint8_t> out, uint16_t requestId, std::span<const uint32_t> addresses)
{
    const size_t len = addresses.size() * 4;
    if (addresses.empty() || len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    packCommandHeader(out, {kFlagAckRequired, gvcp::ReadReg, static_cast<uint16_t>(len), requestId});
    for (size_t i = 0; i < addresses.size(); ++i)
        putU32(&out[kGvcpHeaderSize + 4 * i], addresses[i]);
    return kGvcpHeaderSize + len;
}

struct RegisterWrite {
    uint32_t address;
    uint32_t value;
};

inline size_t packWriteRegCmd(std::span<uint8_t> out, uint16_t requestId, std::span<const RegisterWrite> writes)
{
    const size_t len = writes.size() * 8;
    if (writes.empty() || len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    packCommandHeader(out, {kFlagAckRequired, gvcp::WriteReg, static_cast<uint16_t>(len), requestId});
    for (size_t i = 0; i < writes.size(); ++i) {
        putU32(&out[kGvcpHeaderSize + 8 * i], writes[i].address);
        putU32(&out[kGvcpHeaderSize + 8 * i + 4], writes[i].value);
    }
    return kGvcpHeaderSize + len;
}

// Number of addresses in a READREG payload, or of pairs in a WRITEREG payload; nullopt when the length is ragged.
inline std::optional<size_t> readRegCount(const GvcpCommandView& cmd)
{
    if (cmd.payload.empty() || cmd.payload.size() % 4 != 0)
        return std::nullopt;
    return cmd.payload.size() / 4;
}

inline std::optional<size_t> writeRegCount(const GvcpCommandView& cmd)
{
    if (cmd.payload.empty() || cmd.payload.size() % 8 != 0)
        return std::nullopt;
    return cmd.payload.size() / 8;
}

// Caller guarantees i < readRegCount(cmd) / writeRegCount(cmd).
inline uint32_t readRegAddress(const GvcpCommandView& cmd, size_t i) { return getU32(&cmd.payload[4 * i]); }
inline RegisterWrite writeRegPair(const GvcpCommandView& cmd, size_t i)
{
    return {getU32(&cmd.payload[8 * i]), getU32(&cmd.payload[8 * i + 4])};
}

inline size_t packReadRegAck(std::span<uint8_t> out, uint16_t status, uint16_t ackId, std::span<const uint32_t> values)
{
    const size_t len = values.size() * 4;
    if (len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    packAckHeader(out, {status, gvcp::ReadRegAck, static_cast<uint16_t>(len), ackId});
    for (size_t i = 0; i < values.size(); ++i)
        putU32(&out[kGvcpHeaderSize + 4 * i], values[i]);
    return kGvcpHeaderSize + len;
}

// WRITEREG_ACK and WRITEMEM_ACK: reserved (2), index (2). The index is the number of writes done (WRITEREG) or
// the number of bytes written (WRITEMEM).
inline size_t packWriteAck(std::span<uint8_t> out, uint16_t ackCode, uint16_t status, uint16_t ackId, uint16_t index)
{
    if (out.size() < kGvcpHeaderSize + 4)
        return 0;
    packAckHeader(out, {status, ackCode, 4, ackId});
    putU16(&out[8], 0);
    putU16(&out[10], index);
    return kGvcpHeaderSize + 4;
}

// Values of a READREG_ACK: the payload length / 4 (a partial last word is ignored), at most values.size() stored.
inline size_t readRegAckValues(const GvcpAckView& ack, std::span<uint32_t> values)
{
    size_t n = ack.payload.size() / 4;
    if (n > values.size())
        n = values.size();
    for (size_t i = 0; i < n; ++i)
        values[i] = getU32(&ack.payload[4 * i]);
    return n;
}

inline std::optional<uint16_t> writeAckIndex(const GvcpAckView& ack)
{
    if (ack.payload.size() < 4)
        return std::nullopt;
    return getU16(&ack.payload[2]);
}

// ---- READMEM / WRITEMEM ----

inline size_t packReadMemCmd(std::span<uint8_t> out, uint16_t requestId, uint32_t address, uint16_t count)
{
    if (out.size() < kGvcpHeaderSize + 8)
        return 0;
    packCommandHeader(out, {kFlagAckRequired, gvcp::ReadMem, 8, requestId});
    putU32(&out[8], address);
    putU16(&out[12], 0);
    putU16(&out[14], count);
    return kGvcpHeaderSize + 8;
}

struct ReadMemRequest {
    uint32_t address;
    uint16_t count;
};

inline std::optional<ReadMemRequest> parseReadMemCmd(const GvcpCommandView& cmd)
{
    if (cmd.payload.size() < 8)
        return std::nullopt;
    return ReadMemRequest{getU32(&cmd.payload[0]), getU16(&cmd.payload[6])};
}

inline size_t packWriteMemCmd(std::span<uint8_t> out, uint16_t requestId, uint32_t address,
                              std::span<const uint8_t> data)
{
    const size_t len = 4 + data.size();
    if (len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    packCommandHeader(out, {kFlagAckRequired, gvcp::WriteMem, static_cast<uint16_t>(len), requestId});
    putU32(&out[8], address);
    for (size_t i = 0; i < data.size(); ++i)
        out[12 + i] = data[i];
    return kGvcpHeaderSize + len;
}

struct WriteMemRequest {
    uint32_t address;
    std::span<const uint8_t> data;
};

inline std::optional<WriteMemRequest> parseWriteMemCmd(const GvcpCommandView& cmd)
{
    if (cmd.payload.size() < 4)
        return std::nullopt;
    return WriteMemRequest{getU32(&cmd.payload[0]), cmd.payload.subspan(4)};
}

inline size_t packReadMemAck(std::span<uint8_t> out, uint16_t status, uint16_t ackId, uint32_t address,
                             std::span<const uint8_t> data)
{
    const size_t len = 4 + data.size();
    if (len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    packAckHeader(out, {status, gvcp::ReadMemAck, static_cast<uint16_t>(len), ackId});
    putU32(&out[8], address);
    for (size_t i = 0; i < data.size(); ++i)
        out[12 + i] = data[i];
    return kGvcpHeaderSize + len;
}

struct ReadMemReply {
    uint32_t address;
    std::span<const uint8_t> data;
};

inline std::optional<ReadMemReply> parseReadMemAck(const GvcpAckView& ack)
{
    if (ack.payload.size() < 4)
        return std::nullopt;
    return ReadMemReply{getU32(&ack.payload[0]), ack.payload.subspan(4)};
}

// ---- PENDING_ACK: reserved (2), time to completion in ms (2) ----

inline size_t packPendingAck(std::span<uint8_t> out, uint16_t ackId, uint16_t timeToCompletionMs)
{
    if (out.size() < kGvcpHeaderSize + 4)
        return 0;
    packAckHeader(out, {gvstatus::Success, gvcp::PendingAck, 4, ackId});
    putU16(&out[8], 0);
    putU16(&out[10], timeToCompletionMs);
    return kGvcpHeaderSize + 4;
}

inline std::optional<uint16_t> pendingAckTime(const GvcpAckView& ack)
{
    if (ack.header.acknowledge != gvcp::PendingAck || ack.payload.size() < 4)
        return std::nullopt;
    return getU16(&ack.payload[2]);
}

// Acknowledge without payload (FORCEIP_ACK, EVENT_ACK, EVENTDATA_ACK, ACTION_ACK, or an error answer).
inline size_t packEmptyAck(std::span<uint8_t> out, uint16_t ackCode, uint16_t status, uint16_t ackId)
{
    return packAckHeader(out, {status, ackCode, 0, ackId});
}

// ---- PACKETRESEND (no acknowledge) ----

struct PacketResendRequest {
    uint16_t streamChannel = 0;
    uint64_t blockId = 0;
    uint32_t firstPacketId = 0;
    uint32_t lastPacketId = 0;
    bool extendedIds = false;
};

inline size_t packPacketResendCmd(std::span<uint8_t> out, uint16_t requestId, const PacketResendRequest& r)
{
    const uint16_t len = r.extendedIds ? 20 : 12;
    if (out.size() < kGvcpHeaderSize + len)
        return 0;
    packCommandHeader(out, {static_cast<uint8_t>(r.extendedIds ? kFlagExtendedIds : 0), gvcp::PacketResend, len,
                            requestId});
    putU16(&out[8], r.streamChannel);
    putU16(&out[10], r.extendedIds ? 0 : static_cast<uint16_t>(r.blockId));
    putU32(&out[12], r.firstPacketId);
    putU32(&out[16], r.lastPacketId);
    if (r.extendedIds)
        putU64(&out[20], r.blockId);
    return kGvcpHeaderSize + len;
}

inline std::optional<PacketResendRequest> parsePacketResendCmd(const GvcpCommandView& cmd)
{
    PacketResendRequest r;
    r.extendedIds = (cmd.header.flags & kFlagExtendedIds) != 0;
    if (cmd.payload.size() < (r.extendedIds ? 20u : 12u))
        return std::nullopt;
    r.streamChannel = getU16(&cmd.payload[0]);
    r.blockId = r.extendedIds ? getU64(&cmd.payload[12]) : getU16(&cmd.payload[2]);
    r.firstPacketId = getU32(&cmd.payload[4]);
    r.lastPacketId = getU32(&cmd.payload[8]);
    if (!r.extendedIds) {
        // 16-bit block id mode carries 24-bit packet ids.
        r.firstPacketId &= 0x00FFFFFF;
        r.lastPacketId &= 0x00FFFFFF;
    }
    return r;
}

// ---- EVENT / EVENTDATA ----

struct EventMessage {
    uint16_t eventId = 0;
    uint16_t streamChannel = 0xFFFF;     // 0xFFFF: not related to a stream channel
    uint64_t blockId = 0;
    uint64_t timestamp = 0;
    std::span<const uint8_t> data;       // EVENTDATA only
    bool extendedIds = false;
};

constexpr size_t eventHeaderSize(bool extendedIds) { return extendedIds ? 24 : 16; }

// EVENT when data is empty, else EVENTDATA.
inline size_t packEventCmd(std::span<uint8_t> out, uint16_t requestId, const EventMessage& e)
{
    const size_t hdr = eventHeaderSize(e.extendedIds);
    const size_t len = hdr + e.data.size();
    if (len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    const uint8_t flags = static_cast<uint8_t>(kFlagAckRequired | (e.extendedIds ? kFlagExtendedIds : 0));
    packCommandHeader(out, {flags, e.data.empty() ? gvcp::Event : gvcp::EventData, static_cast<uint16_t>(len),
                            requestId});
    uint8_t* p = &out[kGvcpHeaderSize];
    putU16(p, 0);
    putU16(p + 2, e.eventId);
    putU16(p + 4, e.streamChannel);
    if (e.extendedIds) {
        putU16(p + 6, 0);
        putU64(p + 8, e.blockId);
        putU64(p + 16, e.timestamp);
    } else {
        putU16(p + 6, static_cast<uint16_t>(e.blockId));
        putU64(p + 8, e.timestamp);
    }
    for (size_t i = 0; i < e.data.size(); ++i)
        p[hdr + i] = e.data[i];
    return kGvcpHeaderSize + len;
}

// The first event of an EVENT or EVENTDATA command.
inline std::optional<EventMessage> parseEventCmd(const GvcpCommandView& cmd)
{
    if (cmd.header.command != gvcp::Event && cmd.header.command != gvcp::EventData)
        return std::nullopt;
    EventMessage e;
    e.extendedIds = (cmd.header.flags & kFlagExtendedIds) != 0;
    const size_t hdr = eventHeaderSize(e.extendedIds);
    if (cmd.payload.size() < hdr)
        return std::nullopt;
    const uint8_t* p = cmd.payload.data();
    e.eventId = getU16(p + 2);
    e.streamChannel = getU16(p + 4);
    e.blockId = e.extendedIds ? getU64(p + 8) : getU16(p + 6);
    e.timestamp = e.extendedIds ? getU64(p + 16) : getU64(p + 8);
    if (cmd.header.command == gvcp::EventData)
        e.data = cmd.payload.subspan(hdr);
    return e;
}

// An EVENT command may carry several events, one header each; EVENTDATA carries one with its data. Calls fn for
// each complete event in order; returns their number.
template <typename Fn> size_t forEachEvent(const GvcpCommandView& cmd, Fn&& fn)
{
    if (cmd.header.command == gvcp::EventData) {
        auto e = parseEventCmd(cmd);
        if (!e)
            return 0;
        fn(*e);
        return 1;
    }
    if (cmd.header.command != gvcp::Event)
        return 0;
    const bool extended = (cmd.header.flags & kFlagExtendedIds) != 0;
    const size_t hdr = eventHeaderSize(extended);
    size_t n = 0;
    for (size_t at = 0; at + hdr <= cmd.payload.size(); at += hdr, ++n) {
        const uint8_t* p = cmd.payload.data() + at;
        EventMessage e;
        e.extendedIds = extended;
        e.eventId = getU16(p + 2);
        e.streamChannel = getU16(p + 4);
        e.blockId = extended ? getU64(p + 8) : getU16(p + 6);
        e.timestamp = extended ? getU64(p + 16) : getU64(p + 8);
        fn(e);
    }
    return n;
}

// One EVENT command with several events (no data); 0 when they do not fit.
inline size_t packEventsCmd(std::span<uint8_t> out, uint16_t requestId, std::span<const EventMessage> events,
                            bool extendedIds)
{
    const size_t hdr = eventHeaderSize(extendedIds);
    const size_t len = hdr * events.size();
    if (events.empty() || len > 0xFFFF || out.size() < kGvcpHeaderSize + len)
        return 0;
    const uint8_t flags = static_cast<uint8_t>(kFlagAckRequired | (extendedIds ? kFlagExtendedIds : 0));
    packCommandHeader(out, {flags, gvcp::Event, static_cast<uint16_t>(len), requestId});
    for (size_t i = 0; i < events.size(); ++i) {
        EventMessage e = events[i];
        e.extendedIds = extendedIds;
        e.data = {};
        uint8_t one[kGvcpHeaderSize + 24];
        packEventCmd(one, requestId, e);
        for (size_t b = 0; b < hdr; ++b)
            out[kGvcpHeaderSize + i * hdr + b] = one[kGvcpHeaderSize + b];
    }
    return kGvcpHeaderSize + len;
}

// ---- ACTION ----

struct ActionRequest {
    uint32_t deviceKey = 0;
    uint32_t groupKey = 0;
    uint32_t groupMask = 0;
    std::optional<uint64_t> actionTime;  // scheduled action (timestamp ticks)
};

inline size_t packActionCmd(std::span<uint8_t> out, uint16_t requestId, const ActionRequest& a, bool ackRequired,
                            bool broadcast)
{
    const uint16_t len = a.actionTime ? 20 : 12;
    if (out.size() < kGvcpHeaderSize + len)
        return 0;
    uint8_t flags = ackRequired ? kFlagAckRequired : 0;
    if (broadcast)
        flags |= kFlagBroadcastAck;
    if (a.actionTime)
        flags |= kFlagScheduledAction;
    packCommandHeader(out, {flags, gvcp::Action, len, requestId});
    putU32(&out[8], a.deviceKey);
    putU32(&out[12], a.groupKey);
    putU32(&out[16], a.groupMask);
    if (a.actionTime)
        putU64(&out[20], *a.actionTime);
    return kGvcpHeaderSize + len;
}

inline std::optional<ActionRequest> parseActionCmd(const GvcpCommandView& cmd)
{
    const bool scheduled = (cmd.header.flags & kFlagScheduledAction) != 0;
    if (cmd.payload.size() < (scheduled ? 20u : 12u))
        return std::nullopt;
    ActionRequest a{getU32(&cmd.payload[0]), getU32(&cmd.payload[4]), getU32(&cmd.payload[8]), std::nullopt};
    if (scheduled)
        a.actionTime = getU64(&cmd.payload[12]);
    return a;
}

} // namespace zv::gige
