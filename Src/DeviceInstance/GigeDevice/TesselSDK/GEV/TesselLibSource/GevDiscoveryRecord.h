#pragma once
// Turning a DISCOVERY_ACK into a device record, and the order of a discovery list. Pure, for the discovery loop,
// the fuzzer and the unit tests.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

#include <cstddef>
#include <cstdint>

namespace gev {

enum class DiscoveryAckKind {
    Other,      // not a discovery acknowledge: ignored
    Complete,   // a 256-byte acknowledge: record filled from it
    Truncated,  // another length with the discovery acknowledge code: placeholder record
};

// Fills the device fields of record (zeroed first) from a datagram sent by senderIp (network order).
// ackStatus receives the acknowledge's status.
DiscoveryAckKind discoveryRecord(const uint8_t* data, size_t size, uint32_t senderIp, DISCOVERY_DEVICE& record,
                                 uint16_t& ackStatus);

// Sorts ascending by the device IP field read as a host-order number (the last octet weighs most).
void sortDiscoveryList(DISCOVERY_DEVICE* devices, size_t count);

} // namespace gev
