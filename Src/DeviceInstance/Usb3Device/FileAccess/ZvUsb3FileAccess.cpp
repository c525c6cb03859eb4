/*
 * Sends a file as a start packet, one data packet per fx::DataPayload bytes, and an end packet,
 * each written to fx::Register with kPacketTimeoutMs. Progress is reported as 0 after the start
 * packet, after each data packet, and as the full size after the end packet. The first failed
 * packet stops the transfer with false, and each step is logged to stdout.
 */
#include "DeviceInstance/Usb3Device/FileAccess/ZvUsb3FileAccess.h"

#include <cstdio>

#include "DeviceInstance/Usb3Device/Protocol/ProtocolBase.h"
#include "DeviceInstance/Usb3Device/Wire/FileTransfer.h"

namespace fx = zv::usb3::filexfer;

bool ZvUsb3FileAccess::sendPacket(const uint8_t* packet, size_t length)
{
    auto* bytes = const_cast<uint8_t*>(packet);
    // A set m_writer takes the place of the protocol's write for every packet.
    if (m_writer)
        return m_writer(fx::Register, bytes, static_cast<uint32_t>(length), kPacketTimeoutMs);
    return m_cpl->write(fx::Register, bytes, static_cast<long>(length), kPacketTimeoutMs);
}

bool ZvUsb3FileAccess::sendData(const char* fileName, void* data, unsigned length)
{
    if (!m_cpl) {
        std::fputs("CMD_SENDFILE m_cpl is null!\r", stdout);
        return false;
    }
    const auto* file = static_cast<const uint8_t*>(data);
    const uint32_t count = fx::packetCount(length);
    std::printf("@@@@:SendFile:%s,Length=%d\r\n", fileName, static_cast<int>(length));
    std::printf("@@@@:SendHead:packCount=%d,startPackNum=%d,endPackNum=%d\r\n", static_cast<int>(count), 0,
                static_cast<int>(count) - 1);

    // One stack buffer is reused for every packet, and the length each pack function returns is
    // the length sent.
    uint8_t packet[fx::MaxDataLength];
    if (!sendPacket(packet, fx::packStart(fileName, length, packet))) {
        std::fputs("CMD_SENDFILE send SOH faild!\r", stdout);
        return false;
    }
    reportProgress(0);
    // Example with length 2.5 × DataPayload: count is 3 and the reports are 1, 2 and 2.5
    // DataPayload, the last packet counting only the remainder.
    for (uint32_t index = 0; index < count; ++index) {
        std::printf("@@@@:SendPack:packNum=%d\r\n", static_cast<int>(index));
        if (!sendPacket(packet, fx::packData(file, length, index, packet))) {
            std::fputs("CMD_SENDFILE send STX faild!\r", stdout);
            return false;
        }
        // Progress counts the file bytes the camera has acknowledged.
        reportProgress(static_cast<int64_t>(index) * fx::DataPayload +
                       static_cast<int64_t>(index + 1 < count ? fx::DataPayload : length - index * fx::DataPayload));
    }
    std::fputs("@@@@:SendEnd\r", stdout);
    if (!sendPacket(packet, fx::packEnd(packet))) {
        std::fputs("CMD_SENDFILE send EOT faild!\r", stdout);
        return false;
    }
    // The full total goes out only after the end packet succeeds.
    reportProgress(m_totalSize);
    std::fflush(stdout);
    return true;
}
