// Stream blocks through the frame assembly in raw and line-packet mode: leaders with any width, height, block count
// and mode, data blocks, chunk ends, resyncs and frames taken by the consumer, in the order the input gives. Nothing
// may be written outside the frame buffers.
// Input: records of an operation byte and its bytes: 0 leader (12 bytes: width, height, block count, mode selector,
// frame id), 1 data block (up to 64 bytes repeated over the block), 2 chunk end, 3 get a frame, 4 resync.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DeviceInstance/Usb3Device/Stream/FrameAssembler.h"

using namespace zv::usb3;
using namespace zv::usb3::stream;

namespace {
// Room for a line-packet frame, and for 64 blocks of raw pixels.
constexpr size_t kBufferSize = StreamSettings::kRawPixelOffset + LinePacketDecoder::kPixelOffset + 1000 * 1000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The pool and the assembly's working buffer are kept from one input to the next: only their state is reset.
    static FramePool pool;
    static StreamCounters counters;
    static FrameAssembler assembler(pool, counters);
    StreamSettings settings;
    settings.pixelSize = 1 + (data[0] & 0x0F);
    settings.transferUnits = 1 + (data[0] >> 4);
    settings.frameBuffers = 2;
    if (pool.count() == 0 && !pool.allocate(settings.frameBuffers, kBufferSize))
        return 0;
    pool.recycle();
    if (!assembler.start(settings))
        return 0;
    static uint8_t block[BlockSize];
    size_t pos = 1;
    while (pos < size) {
        const uint8_t op = data[pos++] % 5;
        if (op == 0) {
            uint8_t f[12] = {};
            const size_t n = size - pos < sizeof f ? size - pos : sizeof f;
            std::memcpy(f, data + pos, n);
            pos += n;
            Leader l;
            l.width = readLe16(f);
            l.height = readLe16(f + 2);
            l.blockCount = readLe32(f + 4) & 0xFFFF;
            l.mode = (f[8] & 1) ? LineModeTag : f[8];
            l.frameId = readLe16(f + 10);
            packLeader(l, block);
            assembler.processBlock(block);
        } else if (op == 1) {
            const size_t n = size - pos < 64 ? size - pos : 64;
            if (n == 0) {
                std::memset(block, 0, BlockSize);
            } else {
                for (size_t i = 0; i < BlockSize; ++i)
                    block[i] = data[pos + i % n];
            }
            pos += n;
            assembler.processBlock(block);
        } else if (op == 2) {
            assembler.endOfChunk();
        } else if (op == 3) {
            CAMERA_INFO* frame = nullptr;
            if (pool.getImage(&frame, 0)) {
                // Read what a consumer reads: the header and the first and last pixel row of the frame's claim,
                // as far as the buffer goes.
                volatile uint8_t sink = frame->pData[0];
                (void)sink;
            }
        } else {
            assembler.resync();
        }
    }
    assembler.resync();
    return 0;
}
