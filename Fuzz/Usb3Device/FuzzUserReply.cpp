// User-protocol replies as a camera may send them: collected chunk by chunk, then judged.
#include <cstddef>
#include <cstdint>

#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the command and how many bytes each read of the channel delivers.
    StuZvUsb3UserProtocolCmd cmd;
    cmd.command = (data[0] & 1) ? ZvUsb3UserProtocolCmd_Write : ZvUsb3UserProtocolCmd_Read;
    const size_t chunk = 1 + (data[0] >> 1) % 80;
    int32_t expected = cmd.command == ZvUsb3UserProtocolCmd_Read ? 5 : 1;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    bool complete = false;
    while (left > 0 && !complete) {
        const size_t n = left < chunk ? left : chunk;
        complete = ZvUsb3UserProtocol::appendReply(cmd, &expected, p, static_cast<int>(n));
        p += n;
        left -= n;
        if (cmd.replyLength < 0 || cmd.replyLength > static_cast<int32_t>(sizeof cmd.replyBuffer))
            __builtin_trap();
    }
    uint8_t value[4] = {};
    const bool ok = ZvUsb3UserProtocol::acceptReply(cmd, value, sizeof value);
    if (ok && cmd.replyBuffer[0] != 0x06)
        __builtin_trap();
    return 0;
}
