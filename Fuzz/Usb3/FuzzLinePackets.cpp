// Line packets as the camera frames them: a leader selecting line-packet mode, then packets whose type, length
// words and payload come from the input (lengths beyond the limit, lines beyond the frame, packets without an info
// packet, payloads running across blocks), padded to whole blocks and fed to the frame assembly.
// Input: records of type byte, two 16-bit length words (big-endian in the input), and a payload byte count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DeviceInstance/Usb3Device/Stream/FrameAssembler.h"

using namespace zv::usb3;
using namespace zv::usb3::stream;

namespace {
constexpr size_t kBufferSize = StreamSettings::kRawPixelOffset + LinePacketDecoder::kPixelOffset + 1000 * 1000;

void putWord(std::vector<uint8_t>& out, uint16_t w)
{
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The pool and the assembly's working buffer are kept from one input to the next: only their state is reset.
    static FramePool pool;
    static StreamCounters counters;
    static FrameAssembler assembler(pool, counters);
    StreamSettings settings;
    settings.frameBuffers = 2;
    if (pool.count() == 0 && !pool.allocate(settings.frameBuffers, kBufferSize))
        return 0;
    pool.recycle();
    if (!assembler.start(settings))
        return 0;

    std::vector<uint8_t> s(BlockSize);
    Leader l;
    l.mode = LineModeTag;
    packLeader(l, s.data());
    size_t pos = 0;
    while (pos + 6 <= size) {
        const uint8_t type = data[pos];
        const uint16_t high = static_cast<uint16_t>(data[pos + 1] & 0x01); // keeps lengths near the limit
        const uint16_t low = static_cast<uint16_t>(data[pos + 2] << 8 | data[pos + 3]);
        const size_t payloadWords = static_cast<size_t>(data[pos + 4]) << 4 | (data[pos + 5] & 0x0F);
        const uint8_t fill = data[pos + 5];
        pos += 6;
        putWord(s, Sync[0]);
        putWord(s, Sync[1]);
        putWord(s, Sync[2]);
        putWord(s, type);
        putWord(s, high);
        putWord(s, low);
        for (size_t i = 0; i < payloadWords; ++i)
            putWord(s, static_cast<uint16_t>(fill * 257 + i));
    }
    padToBlock(s);
    for (size_t at = 0; at < s.size(); at += BlockSize) {
        assembler.processBlock(s.data() + at);
        CAMERA_INFO* frame = nullptr;
        if (pool.getImage(&frame, 0)) {
            volatile uint8_t sink = frame->pData[1000 * 1000 - 1];
            (void)sink;
        }
    }
    assembler.resync();
    return 0;
}
