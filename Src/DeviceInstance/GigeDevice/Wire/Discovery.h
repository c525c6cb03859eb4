/*
 * Builds and reads the GVCP DISCOVERY command, its fixed-size acknowledge and the FORCEIP command.
 * DiscoveryInfo and ForceIpRequest hold host-order values; the pack functions write the header
 * through Gvcp.h's header packers, zero the payload, then store each field big-endian at its fixed
 * offset, and the parse functions read the same offsets back. Text fields go through
 * detail::putText and getText, which bound every string by its field size. Each pack function
 * returns the bytes written, or 0 for a buffer that is too short.
 */
#pragma once
// DISCOVERY and FORCEIP: the command, the 248-byte DISCOVERY_ACK payload and the 56-byte FORCEIP payload.
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <array>
#include <cstring>
#include <string>

namespace zv::gige {

constexpr size_t kDiscoveryAckPayloadSize = 248;
constexpr size_t kDiscoveryAckSize = kGvcpHeaderSize + kDiscoveryAckPayloadSize;  // 256
constexpr size_t kForceIpPayloadSize = 56;
constexpr size_t kForceIpCmdSize = kGvcpHeaderSize + kForceIpPayloadSize;          // 64

using MacAddress = std::array<uint8_t, 6>;

// Fields of a DISCOVERY_ACK payload. Addresses are host-order values of the big-endian fields.
struct DiscoveryInfo {
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint32_t deviceMode = 0;
    // Element 0 is the first MAC byte on the wire; packDiscoveryAck stores elements 0–1 at MacHigh
    // and 2–5 at MacLow in array order.
    MacAddress mac{};
    uint32_t ipConfigOptions = 0;
    uint32_t ipConfigCurrent = 0;
    uint32_t ip = 0;
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    std::string manufacturer;     // at most 31 characters are sent (32-byte field, NUL-terminated)
    std::string model;            // 32
    std::string deviceVersion;    // 32
    std::string manufacturerInfo; // 48
    std::string serialNumber;     // 16
    std::string userDefinedName;  // 16
};

namespace discovery_offset {
constexpr size_t VersionMajor = 0;
constexpr size_t VersionMinor = 2;
constexpr size_t DeviceMode = 4;
// Payload bytes 8 and 9 are never written and stay zero from the memset in packDiscoveryAck.
constexpr size_t MacHigh = 10;
constexpr size_t MacLow = 12;
constexpr size_t IpConfigOptions = 16;
constexpr size_t IpConfigCurrent = 20;
constexpr size_t CurrentIp = 36;
constexpr size_t SubnetMask = 52;
constexpr size_t Gateway = 68;
constexpr size_t Manufacturer = 72;
constexpr size_t Model = 104;
constexpr size_t DeviceVersion = 136;
constexpr size_t ManufacturerInfo = 168;
constexpr size_t SerialNumber = 216;
constexpr size_t UserDefinedName = 232;
} // namespace discovery_offset

namespace detail {
// Truncates to fieldSize - 1 bytes so at least one NUL remains: a 40-character manufacturer
// becomes 31 characters followed by zeros in its 32-byte field. Callers pass sizes of 16 to 48.
inline void putText(uint8_t* field, size_t fieldSize, const std::string& s)
{
    std::memset(field, 0, fieldSize);
    std::memcpy(field, s.data(), s.size() < fieldSize ? s.size() : fieldSize - 1);
}

// A text field that may fill its whole size without a terminating NUL.
inline std::string getText(const uint8_t* field, size_t fieldSize)
{
    // Stops at the first NUL or at fieldSize, so a 16-byte serial number with no NUL still yields
    // 16 characters and nothing past the field is read.
    size_t n = 0;
    while (n < fieldSize && field[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}
} // namespace detail

// DISCOVERY_CMD: request id 1 is what hosts send; a device answers any id with the same ack id.
inline size_t packDiscoveryCmd(std::span<uint8_t> out, uint16_t requestId, bool allowBroadcastAck)
{
    // Flags become 0x11 with broadcast answers allowed and 0x01 without; the payload length is 0,
    // so only the 8-byte header is written.
    const uint8_t flags = static_cast<uint8_t>(kFlagAckRequired | (allowBroadcastAck ? kFlagBroadcastAck : 0));
    return packCommandHeader(out, {flags, gvcp::Discovery, 0, requestId});
}

inline size_t packDiscoveryAck(std::span<uint8_t> out, uint16_t status, uint16_t ackId, const DiscoveryInfo& d)
{
    namespace o = discovery_offset;
    // This one check covers header and payload, which is why packAckHeader's return value is not
    // looked at.
    if (out.size() < kDiscoveryAckSize)
        return 0;
    packAckHeader(out, {status, gvcp::DiscoveryAck, kDiscoveryAckPayloadSize, ackId});
    uint8_t* p = &out[kGvcpHeaderSize];
    // Zeroing first leaves every reserved gap in the 248 bytes, such as bytes 8–9, as zero.
    std::memset(p, 0, kDiscoveryAckPayloadSize);
    putU16(p + o::VersionMajor, d.versionMajor);
    putU16(p + o::VersionMinor, d.versionMinor);
    putU32(p + o::DeviceMode, d.deviceMode);
    p[o::MacHigh] = d.mac[0];
    p[o::MacHigh + 1] = d.mac[1];
    // The MAC bytes are copied as they are, not through putU32, because the array already holds
    // wire order.
    std::memcpy(p + o::MacLow, &d.mac[2], 4);
    putU32(p + o::IpConfigOptions, d.ipConfigOptions);
    putU32(p + o::IpConfigCurrent, d.ipConfigCurrent);
    putU32(p + o::CurrentIp, d.ip);
    putU32(p + o::SubnetMask, d.subnetMask);
    putU32(p + o::Gateway, d.gateway);
    detail::putText(p + o::Manufacturer, 32, d.manufacturer);
    detail::putText(p + o::Model, 32, d.model);
    detail::putText(p + o::DeviceVersion, 32, d.deviceVersion);
    detail::putText(p + o::ManufacturerInfo, 48, d.manufacturerInfo);
    detail::putText(p + o::SerialNumber, 16, d.serialNumber);
    detail::putText(p + o::UserDefinedName, 16, d.userDefinedName);
    return kDiscoveryAckSize;
}

// Only a complete 256-byte DISCOVERY_ACK parses; a truncated one is the caller's placeholder case.
inline std::optional<DiscoveryInfo> parseDiscoveryAck(std::span<const uint8_t> datagram)
{
    namespace o = discovery_offset;
    // A longer datagram is rejected too; parseAck then checks the header's length, and the next
    // line also requires that length to be exactly 248.
    if (datagram.size() != kDiscoveryAckSize)
        return std::nullopt;
    auto ack = parseAck(datagram);
    if (!ack || ack->header.acknowledge != gvcp::DiscoveryAck || ack->payload.size() != kDiscoveryAckPayloadSize)
        return std::nullopt;
    const uint8_t* p = ack->payload.data();
    DiscoveryInfo d;
    d.versionMajor = getU16(p + o::VersionMajor);
    d.versionMinor = getU16(p + o::VersionMinor);
    d.deviceMode = getU32(p + o::DeviceMode);
    // Reassembles the MAC from the same positions packDiscoveryAck wrote.
    d.mac = {p[o::MacHigh], p[o::MacHigh + 1], p[o::MacLow], p[o::MacLow + 1], p[o::MacLow + 2], p[o::MacLow + 3]};
    d.ipConfigOptions = getU32(p + o::IpConfigOptions);
    d.ipConfigCurrent = getU32(p + o::IpConfigCurrent);
    d.ip = getU32(p + o::CurrentIp);
    d.subnetMask = getU32(p + o::SubnetMask);
    d.gateway = getU32(p + o::Gateway);
    d.manufacturer = detail::getText(p + o::Manufacturer, 32);
    d.model = detail::getText(p + o::Model, 32);
    d.deviceVersion = detail::getText(p + o::DeviceVersion, 32);
    d.manufacturerInfo = detail::getText(p + o::ManufacturerInfo, 48);
    d.serialNumber = detail::getText(p + o::SerialNumber, 16);
    d.userDefinedName = detail::getText(p + o::UserDefinedName, 16);
    return d;
}

// FORCEIP payload: MAC at 2, static IP at 20, mask at 36, gateway at 52 (host-order values).
struct ForceIpRequest {
    MacAddress mac{};
    uint32_t ip = 0;
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
};

// Flag 0x11 (acknowledge, broadcast answer allowed) for a real address, 0x00 for the zero address.
inline size_t packForceIpCmd(std::span<uint8_t> out, uint16_t requestId, const ForceIpRequest& r)
{
    if (out.size() < kForceIpCmdSize)
        return 0;
    const uint8_t flags = r.ip == 0 ? 0 : static_cast<uint8_t>(kFlagAckRequired | kFlagBroadcastAck);
    packCommandHeader(out, {flags, gvcp::ForceIp, kForceIpPayloadSize, requestId});
    uint8_t* p = &out[kGvcpHeaderSize];
    // Zeroing leaves reserved bytes 0–1, 8–19 and the gaps between the address fields as zero.
    std::memset(p, 0, kForceIpPayloadSize);
    p[2] = r.mac[0];
    p[3] = r.mac[1];
    // MAC bytes 2 to 5 land at payload offsets 4 to 7, right after bytes 0 and 1 at offsets 2 and
    // 3.
    std::memcpy(p + 4, &r.mac[2], 4);
    putU32(p + 20, r.ip);
    putU32(p + 36, r.subnetMask);
    putU32(p + 52, r.gateway);
    return kForceIpCmdSize;
}

inline std::optional<ForceIpRequest> parseForceIpCmd(const GvcpCommandView& cmd)
{
    // The flags are not checked, and payload bytes past 56 are ignored, so a longer FORCEIP still
    // parses.
    if (cmd.header.command != gvcp::ForceIp || cmd.payload.size() < kForceIpPayloadSize)
        return std::nullopt;
    const uint8_t* p = cmd.payload.data();
    ForceIpRequest r;
    r.mac = {p[2], p[3], p[4], p[5], p[6], p[7]};
    r.ip = getU32(p + 20);
    r.subnetMask = getU32(p + 36);
    r.gateway = getU32(p + 52);
    return r;
}

} // namespace zv::gige
