/*
 * Classifies a received datagram against the waiting transaction and unpacks the words of a
 * READREG acknowledge. matchAck checks the acknowledge id first, then bounds the payload, then
 * tests the status before the code, so a non-zero status wins over any code. readRegAckValues
 * relies on the payload bounds that matchAck set.
 */
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevAck.h"

#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

namespace gev {

using namespace zv::gige;

AckMatch matchAck(const uint8_t* data, size_t size, uint16_t requestId, uint16_t expectedAck)
{
    AckMatch m;
    if (data == nullptr || size < kGvcpHeaderSize)
        return m;
    const uint16_t status = getU16(data);
    const uint16_t code = getU16(data + 2);
    const uint16_t length = getU16(data + 4);
    const uint16_t ackId = getU16(data + 6);
    if (ackId != requestId)
        return m;
    m.payload = data + kGvcpHeaderSize;
    // The payload is the smaller of the bytes received after the header and the header's length.
    // With 12 bytes received and a length of 8, it is 8.
    m.payloadSize = size - kGvcpHeaderSize < length ? size - kGvcpHeaderSize : length;
    if (status != 0) {
        m.kind = AckKind::Failed;
        m.status = status;
        return m;
    }
    if (code == gvcp::PendingAck) {
        m.kind = AckKind::Pending;
        // The pending time is the payload's second 16-bit field. A payload shorter than 4 bytes
        // gives 0.
        m.pendingMs = m.payloadSize >= 4 ? getU16(m.payload + 2) : 0;
        return m;
    }
    m.kind = code == expectedAck ? AckKind::Complete : AckKind::WrongCode;
    return m;
}

size_t readRegAckValues(const AckMatch& ack, uint32_t* values, size_t maxCount)
{
    // The count rounds up: a payloadSize of 6 gives 2 words, the second holding bytes 4 and 5
    // followed by two zero bytes.
    size_t n = (ack.payloadSize + 3) / 4;
    if (n > maxCount)
        n = maxCount;
    for (size_t i = 0; i < n; ++i) {
        uint8_t word[4] = {0, 0, 0, 0};
        for (size_t b = 0; b < 4 && 4 * i + b < ack.payloadSize; ++b)
            word[b] = ack.payload[4 * i + b];
        values[i] = getU32(word);
    }
    return n;
}

} // namespace gev
