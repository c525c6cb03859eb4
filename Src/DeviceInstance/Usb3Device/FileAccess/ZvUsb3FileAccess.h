#pragma once
// File transfer of the USB3 cameras: a start packet, numbered data packets, an end packet, each written whole to
// the file transfer register and acknowledged by the camera. The packets go through the packet writer when one is
// given (the device's register-frame channel, which carries up to 248 bytes per write), else through the protocol.

#include <cstdint>
#include <functional>

#include "DeviceInstance/Usb3Device/FileAccess/FileAccessBase.h"

class ZvUsb3FileAccess : public FileAccessBase {
public:
    static constexpr int kPacketTimeoutMs = 5000;
    // Writes one packet to a register; true once the camera acknowledged it.
    using PacketWriter = std::function<bool(uint32_t address, const void* data, uint32_t length, int timeoutMs)>;

    explicit ZvUsb3FileAccess(ProtocolBase* protocol, PacketWriter writer = {})
        : FileAccessBase(protocol), m_writer(std::move(writer))
    {
    }

protected:
    bool sendData(const char* fileName, void* data, unsigned length) override;

private:
    bool sendPacket(const uint8_t* packet, size_t length);

    PacketWriter m_writer;
};
