// One block of the stream receiver's packet ring as the kernel hands it over, walked packet by packet; each IPv4 UDP
// packet to the channel's address and port goes through the packet processor as the grab thread does it. Nothing
// may be read outside the block or the packet, whatever its headers claim.
// Input: the block's bytes (at most 64 KiB).
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {
uint32_t noResend(GRAB_STATE*, uint64_t, uint32_t, uint32_t) { return 0; }
constexpr uint32_t kChannelIp = 0x0101FEA9;  // 169.254.1.1, network order
constexpr uint16_t kChannelPort = 0x1234;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static GRAB_STATE grab;
    static IMAGE_QUEUE queue;
    static RESEND_STATE resend;
    gev::GrabSetup setup(grab, queue, resend);
    if (!setup.allocate(240, 64, 3, 24, 10, 0x01080001))
        return 0;
    grab.send_resend = noResend;
    grab.resend_mode = RESEND_ON;
    // An exact-size, aligned copy, so that a read past the block is seen.
    const size_t blockSize = size & ~size_t{7};
    std::unique_ptr<uint64_t[]> block(new uint64_t[blockSize / 8 + 1]);
    std::memcpy(block.get(), data, blockSize);
    gev::forEachRingPacket(reinterpret_cast<const uint8_t*>(block.get()), blockSize,
                           [](const uint8_t* packet, uint32_t length) {
                               const uint8_t* payload = nullptr;
                               uint32_t n = 0;
                               if (gev::udpPayloadOf(packet, length, kChannelIp, kChannelPort, payload, n))
                                   gev_process(&grab, payload, n);
                               return true;
                           });
    gev::deliverRemaining(grab);
    while (IMAGE_BUFFER* b = setup.popDelivered())
        setup.recycle(b);
    return 0;
}
