// Message channel datagrams (EVENT / EVENTDATA): the event data handed to a callback lies inside the datagram.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevMessage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly size bytes, so that the sanitizer sees any read past the datagram.
    const std::vector<uint8_t> datagram(data, data + size);
    const gev::ParsedMessage m = gev::parseMessage(datagram.data(), datagram.size());
    if (m.kind != gev::MessageKind::Event)
        return 0;
    const MESSAGECHANNEL_PARAMETER& p = m.param;
    if (p.data_length != 0) {
        if (p.data < datagram.data() || p.data + p.data_length > datagram.data() + datagram.size())
            __builtin_trap();
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < p.data_length; ++i)
            sum = static_cast<uint8_t>(sum + p.data[i]);
    }
    uint8_t ack[8];
    gev::packMessageAck(ack, sizeof ack, m);
    (void)gev::eventText(p.event_id);
    return 0;
}
