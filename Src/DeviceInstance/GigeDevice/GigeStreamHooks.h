#pragma once
// The stream channel functions of the host library that the settings use. They come with the stream receiver;
// until it is part of the build, a missing one answers as the platform would: no packet resend support and no
// filter driver.
#include <cstdint>

namespace gigehooks {
uint32_t getPacketResend(uint8_t camNr, uint8_t* on);
uint32_t setPacketResend(uint8_t camNr, uint8_t on);
uint32_t initFilterDriver(uint8_t camNr);
uint32_t closeFilterDriver(uint8_t camNr);
} // namespace gigehooks
