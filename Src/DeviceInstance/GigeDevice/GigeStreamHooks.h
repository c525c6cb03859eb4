#pragma once
// The stream channel settings the device's channel settings use, in one place: packet resend and the filter
// driver of the host library's stream receiver.
#include <cstdint>

namespace gigehooks {
uint32_t getPacketResend(uint8_t camNr, uint8_t* on);
uint32_t setPacketResend(uint8_t camNr, uint8_t on);
uint32_t initFilterDriver(uint8_t camNr);
uint32_t closeFilterDriver(uint8_t camNr);
} // namespace gigehooks
