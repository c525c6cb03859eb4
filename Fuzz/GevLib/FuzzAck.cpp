// GVCP acknowledges as a camera may send them: matching against a waiting request and reading the values.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevAck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first byte picks the waiting transaction, the second how many values it asked for.
    const uint16_t codes[] = {0x0081, 0x0083, 0x0085, 0x0087, 0x0101};
    const uint16_t expected = codes[data[0] % 5];
    const size_t count = 1 + data[1] % 142;
    const uint8_t* ack = data + 2;
    const size_t ackSize = size - 2;
    const uint16_t id = ackSize >= 8 ? static_cast<uint16_t>((ack[6] << 8) | ack[7]) : 1;
    const gev::AckMatch m = gev::matchAck(ack, ackSize, id, expected);
    if (m.payloadSize > ackSize)
        __builtin_trap();
    uint32_t values[142];
    if (m.kind == gev::AckKind::Complete && gev::readRegAckValues(m, values, count) > count)
        __builtin_trap();
    return 0;
}
