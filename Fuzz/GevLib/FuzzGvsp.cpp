// GVSP datagrams fed to the stream receiver's packet processor, then every delivered image copied out as a caller
// would: nothing may be written or read outside the image buffers, whatever the packets claim.
// Input: a settings byte, then datagrams, each as a 16-bit big-endian length followed by its bytes.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
uint32_t noResend(GRAB_STATE*, uint64_t, uint32_t, uint32_t) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static GRAB_STATE grab;
    static IMAGE_QUEUE queue;
    static RESEND_STATE resend;
    gev::GrabSetup setup(grab, queue, resend);
    const uint8_t settings = data[0];
    // Small geometry so that short inputs reach every packet of an image; the pixel format varies the copy rules.
    const uint32_t pixelFormat = (settings & 0x10) != 0 ? 0x01100007 : 0x01080001;
    const uint32_t width = 24, height = 10;
    const uint32_t payload = width * height * gev::bytesPerPixel(pixelFormat);
    if (!setup.allocate(payload, 64, 3, width, (settings & 0x20) != 0 ? 0 : height, pixelFormat))
        return 0;
    grab.send_resend = noResend;
    grab.resend_mode = (settings & 1) != 0 ? RESEND_ON : RESEND_OFF;
    grab.out_of_order_tolerance = (settings >> 1) & 3;
    grab.sc_packet_resend = 6;
    if ((settings & 0x08) != 0) {
        grab.test_resend_first = 2;
        grab.test_resend_count = 2;
    }
    std::vector<uint8_t> out(payload);
    size_t pos = 1;
    while (pos + 2 <= size) {
        const size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos)
            break;
        // An exact copy, so that a read past the datagram is seen.
        const std::vector<uint8_t> datagram(data + pos, data + pos + len);
        pos += len;
        gev_process(&grab, datagram.data(), static_cast<uint32_t>(datagram.size()));
        while (IMAGE_BUFFER* b = setup.popDelivered()) {
            gev::copyImage(0, grab, *b, out.data());
            IMAGE_INFO info;
            gev::fillInfo(*b, info, 200);
            if (info.resent_received > info.resend_count || b->filled_up_to > payload)
                __builtin_trap();
            setup.recycle(b);
        }
    }
    gev::deliverRemaining(grab);
    while (IMAGE_BUFFER* b = setup.popDelivered()) {
        gev::copyImage(0, grab, *b, out.data());
        setup.recycle(b);
    }
    return 0;
}
