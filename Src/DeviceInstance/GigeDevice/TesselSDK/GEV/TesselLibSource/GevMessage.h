#pragma once
// Parsing of a message channel datagram (EVENT / EVENTDATA) and the texts of the event identifiers. Pure, for the
// message thread, the fuzzer and the unit tests.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

#include <cstddef>
#include <cstdint>

namespace gev {

enum class MessageKind {
    Ignored,   // shorter than a header, or a header whose length the datagram does not hold
    NotEvent,  // no GVCP key, or a command other than EVENT / EVENTDATA
    Event,     // param holds the first event
};

struct ParsedMessage {
    MessageKind kind = MessageKind::Ignored;
    uint16_t command = 0;
    uint16_t requestId = 0;
    bool ackRequired = false;
    MESSAGECHANNEL_PARAMETER param{};  // data points into the datagram, bounded by it
    // Every event of the datagram (an EVENT command may carry several), param being the first.
    static constexpr size_t kMaxEvents = 64;
    MESSAGECHANNEL_PARAMETER events[kMaxEvents]{};
    size_t eventCount = 0;
};

ParsedMessage parseMessage(const uint8_t* data, size_t size);

// The text of an event identifier ("trigger event", "reserved event", "device-specific event", ...).
const char* eventText(uint16_t eventId);

// Builds the acknowledge of a message into out (8 bytes); returns its size.
size_t packMessageAck(uint8_t* out, size_t outSize, const ParsedMessage& message);

} // namespace gev
