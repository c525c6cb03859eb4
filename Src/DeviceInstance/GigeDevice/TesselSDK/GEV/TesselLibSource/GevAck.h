#pragma once
// Matching of a received datagram against the transaction that waits for it. Pure: no sockets, no camera rows,
// so that the fuzzer and the unit tests reach it directly.
#include <cstddef>
#include <cstdint>

namespace gev {

enum class AckKind {
    Ignored,   // too short for an acknowledge header, or an acknowledge id other than the request id
    Pending,   // PENDING_ACK: wait pendingMs longer
    Failed,    // the device reported a non-zero status
    WrongCode, // an acknowledge of another kind
    Complete,  // the expected acknowledge
};

struct AckMatch {
    AckKind kind = AckKind::Ignored;
    uint16_t status = 0;     // Failed: the device status
    uint16_t pendingMs = 0;  // Pending: time to completion
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;  // bounded by what was received and by the header's length
};

AckMatch matchAck(const uint8_t* data, size_t size, uint16_t requestId, uint16_t expectedAck);

// Values of a READREG acknowledge: ceil(length / 4) words, at most maxCount, host order; bytes that were not
// received read 0. Returns the number stored.
size_t readRegAckValues(const AckMatch& ack, uint32_t* values, size_t maxCount);

} // namespace gev
