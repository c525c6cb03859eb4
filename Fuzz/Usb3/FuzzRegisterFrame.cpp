// Bytes of the replies-in request through the register-frame receiver into the reply table and the pass-through
// ring, cut into pieces at the places the input chooses (the receiver keeps its state across pieces).
// Input: a byte giving the piece size, then the camera's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "DeviceInstance/Usb3Device/PassThroughRing.h"
#include "DeviceInstance/Usb3Device/ReplyReceiver.h"
#include "DeviceInstance/Usb3Device/ReplyTable.h"

using namespace zv::usb3;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The receiver reports dropped frames on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    PassThroughRing ring;
    ReplyTable table;
    ReplyReceiver receiver(&ring, table);
    const size_t piece = data[0] ? data[0] : 1;
    for (size_t at = 1; at < size; at += piece)
        receiver.feed(data + at, size - at < piece ? size - at : piece);
    uint8_t out[PassThroughRing::kSize];
    while (ring.read(out, sizeof out, 0) > 0) {
    }
    uint8_t reply[256];
    table.copy(0, reply, sizeof reply);
    return 0;
}
