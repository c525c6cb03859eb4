/*
 * Turns one captured register access into a user-protocol command packet. Empty data selects a
 * read packet. Otherwise a write packet is built from the address and a 32-bit value.
 */
#include "CommandPacket.h"

#include "DeviceInstance/Usb3Device/Wire/UserProtocol.h"

namespace userproto = zv::usb3::userproto;

bool packetCmd(int64_t addr, const std::vector<uint8_t>& data, std::vector<uint8_t>& packet)
{
    const auto address = static_cast<uint32_t>(addr & 0xFFFF);
    if (data.empty()) {
        packet.resize(userproto::ReadCmdLength);
        userproto::packRead(address, packet.data());
        return true;
    }
    if (data.size() < 4)
        return false;
    // Example: data 01 02 03 04 gives value 0x04030201. Bytes after the fourth are ignored.
    const uint32_t value = static_cast<uint32_t>(data[3]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
                           static_cast<uint32_t>(data[1]) << 8 | data[0];
    packet.resize(userproto::WriteCmdLength);
    userproto::packWrite(address, value, packet.data());
    return true;
}
