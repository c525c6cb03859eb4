#pragma once
// GVSP (stream protocol): the packet header in its 16-bit and extended-id forms, and the image leader and trailer.
// Pack functions return the bytes written (0 when the buffer is too small); parse functions check every length.
#include "DeviceInstance/GigeDevice/Wire/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zv::gige {

constexpr size_t kGvspHeaderSize = 8;
constexpr size_t kGvspExtendedHeaderSize = 20;
// IP (20) and UDP (8) headers: the stream packet size of SCPS0 counts them.
constexpr size_t kIpUdpOverhead = 28;

namespace gvsp_format {
constexpr uint8_t Leader = 1;
constexpr uint8_t Trailer = 2;
constexpr uint8_t GenericPayload = 3;
constexpr uint8_t AllIn = 4;
constexpr uint8_t MultiPart = 7;
constexpr uint8_t GenDc = 8;
} // namespace gvsp_format

namespace gvsp_payload {
constexpr uint16_t Image = 0x0001;
constexpr uint16_t RawData = 0x0002;
constexpr uint16_t ChunkData = 0x0004;
constexpr uint16_t ExtendedChunk = 0x4000;  // flag added to a payload type that carries chunks
} // namespace gvsp_payload

constexpr uint8_t kGvspExtendedIdFlag = 0x80;
constexpr uint16_t kGvspFlagPreviousBlockDropped = 0x0002;

struct GvspHeader {
    uint16_t status = 0;
    uint64_t blockId = 0;      // 16 bits significant without extended ids
    uint8_t format = 0;        // gvsp_format
    uint32_t packetId = 0;     // 24 bits significant without extended ids
    bool extendedIds = false;
    uint16_t flags = 0;        // extended ids only
};

constexpr size_t gvspHeaderSize(bool extendedIds) { return extendedIds ? kGvspExtendedHeaderSize : kGvspHeaderSize; }

// Payload bytes per packet for an SCPS0 packet size (IP and UDP headers included).
constexpr size_t gvspPayloadPerPacket(uint32_t packetSize, bool extendedIds)
{
    const size_t overhead = kIpUdpOverhead + gvspHeaderSize(extendedIds);
    return packetSize > overhead ? packetSize - overhead : 0;
}

inline size_t packGvspHeader(std::span<uint8_t> out, const GvspHeader& h)
{
    const size_t size = gvspHeaderSize(h.extendedIds);
    if (out.size() < size)
        return 0;
    putU16(&out[0], h.status);
    if (h.extendedIds) {
        putU16(&out[2], h.flags);
        out[4] = static_cast<uint8_t>(kGvspExtendedIdFlag | (h.format & 0x0F));
        putU24(&out[5], 0);
        putU64(&out[8], h.blockId);
        putU32(&out[16], h.packetId);
    } else {
        putU16(&out[2], static_cast<uint16_t>(h.blockId));
        out[4] = static_cast<uint8_t>(h.format & 0x0F);
        putU24(&out[5], h.packetId);
    }
    return size;
}

struct GvspPacketView {
    GvspHeader header;
    std::span<const uint8_t> payload;  // everything after the header
};

inline std::optional<GvspPacketView> parseGvspPacket(std::span<const uint8_t> in)
{
    if (in.size() < kGvspHeaderSize)
        return std::nullopt;
    GvspHeader h;
    h.status = getU16(&in[0]);
    h.extendedIds = (in[4] & kGvspExtendedIdFlag) != 0;
    h.format = in[4] & 0x0F;
    if (h.extendedIds) {
        if (in.size() < kGvspExtendedHeaderSize)
            return std::nullopt;
        h.flags = getU16(&in[2]);
        h.blockId = getU64(&in[8]);
        h.packetId = getU32(&in[16]);
    } else {
        h.blockId = getU16(&in[2]);
        h.packetId = getU24(&in[5]);
    }
    return GvspPacketView{h, in.subspan(gvspHeaderSize(h.extendedIds))};
}

// Image leader payload (36 bytes).
struct GvspImageLeader {
    uint16_t payloadType = gvsp_payload::Image;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint16_t paddingX = 0;
    uint16_t paddingY = 0;
};
constexpr size_t kGvspImageLeaderSize = 36;

inline size_t packImageLeader(std::span<uint8_t> out, const GvspImageLeader& l)
{
    if (out.size() < kGvspImageLeaderSize)
        return 0;
    putU16(&out[0], 0);
    putU16(&out[2], l.payloadType);
    putU64(&out[4], l.timestamp);
    putU32(&out[12], l.pixelFormat);
    putU32(&out[16], l.width);
    putU32(&out[20], l.height);
    putU32(&out[24], l.offsetX);
    putU32(&out[28], l.offsetY);
    putU16(&out[32], l.paddingX);
    putU16(&out[34], l.paddingY);
    return kGvspImageLeaderSize;
}

inline std::optional<GvspImageLeader> parseImageLeader(std::span<const uint8_t> payload)
{
    if (payload.size() < kGvspImageLeaderSize)
        return std::nullopt;
    return GvspImageLeader{getU16(&payload[2]),  getU64(&payload[4]),  getU32(&payload[12]),
                           getU32(&payload[16]), getU32(&payload[20]), getU32(&payload[24]),
                           getU32(&payload[28]), getU16(&payload[32]), getU16(&payload[34])};
}

// Image trailer payload (8 bytes): reserved, payload type, height actually sent.
struct GvspImageTrailer {
    uint16_t payloadType = gvsp_payload::Image;
    uint32_t height = 0;
};
constexpr size_t kGvspImageTrailerSize = 8;

inline size_t packImageTrailer(std::span<uint8_t> out, const GvspImageTrailer& t)
{
    if (out.size() < kGvspImageTrailerSize)
        return 0;
    putU16(&out[0], 0);
    putU16(&out[2], t.payloadType);
    putU32(&out[4], t.height);
    return kGvspImageTrailerSize;
}

inline std::optional<GvspImageTrailer> parseImageTrailer(std::span<const uint8_t> payload)
{
    if (payload.size() < kGvspImageTrailerSize)
        return std::nullopt;
    return GvspImageTrailer{getU16(&payload[2]), getU32(&payload[4])};
}

} // namespace zv::gige
