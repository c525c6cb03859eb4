/*
 * Turns one message channel datagram into a ParsedMessage, names event identifiers, and builds the
 * acknowledge for a parsed message. parseMessage first checks the key byte and the command field.
 * It then lets parseCommand and parseEventCmd validate the datagram, copies each event (up to
 * kMaxEvents) into events, and copies the first event again into param. Every data pointer points
 * into the caller's buffer, so a ParsedMessage is only usable while that buffer lives.
 * packMessageAck relies on the command and requestId that parseMessage stored.
 */
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevMessage.h"

#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

using namespace zv::gige;

namespace gev {

ParsedMessage parseMessage(const uint8_t* data, size_t size)
{
    ParsedMessage m;
    // A null or too-short datagram returns with kind left at its default, Ignored.
    if (data == nullptr || size < kGvcpHeaderSize)
        return m;
    const uint16_t command = getU16(data + 2);
    // Byte 0 must be the GVCP key and the 16-bit command at offset 2 must be EVENT or EVENTDATA;
    // anything else is reported as NotEvent rather than Ignored.
    if (data[0] != kGvcpKey || (command != gvcp::Event && command != gvcp::EventData)) {
        m.kind = MessageKind::NotEvent;
        return m;
    }
    const auto cmd = parseCommand(std::span<const uint8_t>(data, size));
    // A datagram that passes the key and command check but fails parseCommand or parseEventCmd
    // still comes back as Ignored.
    if (!cmd)
        return m;
    const auto event = parseEventCmd(*cmd);
    if (!event)
        return m;
    forEachEvent(*cmd, [&](const EventMessage& e) {
        // Events past kMaxEvents are dropped without notice; eventCount never exceeds 64.
        if (m.eventCount >= ParsedMessage::kMaxEvents)
            return;
        MESSAGECHANNEL_PARAMETER& p = m.events[m.eventCount++];
        p.event_id = e.eventId;
        p.stream_channel = e.streamChannel;
        p.block_id = e.blockId;
        p.timestamp = e.timestamp;
        // Only EVENTDATA carries a payload; for EVENT, data and data_length keep their zero
        // defaults.
        if (command == gvcp::EventData && !e.data.empty()) {
            p.data = e.data.data();
            p.data_length = static_cast<uint32_t>(e.data.size());
        }
    });
    m.kind = MessageKind::Event;
    m.command = command;
    m.requestId = cmd->header.requestId;
    m.ackRequired = (cmd->header.flags & kFlagAckRequired) != 0;
    m.param.event_id = event->eventId;
    m.param.stream_channel = event->streamChannel;
    m.param.block_id = event->blockId;
    m.param.timestamp = event->timestamp;
    if (command == gvcp::EventData && !event->data.empty()) {
        m.param.data = event->data.data();
        m.param.data_length = static_cast<uint32_t>(event->data.size());
    }
    return m;
}

const char* eventText(uint16_t id)
{
    switch (id) {
    case 0x0002: return "trigger event";
    case 0x0003: return "start of exposure";
    case 0x0004: return "end of exposure";
    case 0x0005: return "stream channel start of transfer";
    case 0x0006: return "stream channel end of transfer";
    case 0x0007: return "primary application switchover has been granted";
    case 0x0008: return "indicates that the link speed has changed";
    case 0x0009: return "execution of a scheduled action command was late";
    default: break;
    }
    if (id >= 0x000A && id <= 0x8000)
        return "reserved event";
    if (id >= 0x8001 && id <= 0x8FFF)
        return "error event";
    if (id >= 0x9000)
        return "device-specific event";
    return "unknown event";
}

size_t packMessageAck(uint8_t* out, size_t outSize, const ParsedMessage& message)
{
    // The acknowledge code mirrors the command: EVENTDATA gets EventDataAck, everything else
    // EventAck.
    const uint16_t code = message.command == gvcp::EventData ? gvcp::EventDataAck : gvcp::EventAck;
    return packEmptyAck(std::span<uint8_t>(out, outSize), code, 0, message.requestId);
}

} // namespace gev
