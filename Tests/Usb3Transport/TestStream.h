#pragma once
// Builds camera byte streams for the stream tests and the bench: leader blocks, raw frames with a pattern that
// tells every pixel apart, and line-packet frames.
#include <cstdint>
#include <vector>

#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

namespace usb3test {

using namespace zv::usb3::stream;

inline uint8_t rawPixel(uint32_t frameId, size_t index)
{
    return static_cast<uint8_t>(index * 7 + index / 4096 + frameId * 13);
}

inline void appendLeader(std::vector<uint8_t>& out, const Leader& leader)
{
    const size_t at = out.size();
    out.resize(at + BlockSize);
    packLeader(leader, out.data() + at);
}

// A leader and the pixels of width x height x pixelSize bytes, padded to whole blocks.
inline void appendRawFrame(std::vector<uint8_t>& out, uint16_t width, uint16_t height, uint32_t pixelSize,
                           uint32_t frameId, uint32_t blockCount = DefaultBlockCount)
{
    Leader l;
    l.width = width;
    l.height = height;
    l.frameId = frameId;
    l.blockCount = blockCount;
    appendLeader(out, l);
    const size_t bytes = static_cast<size_t>(width) * height * pixelSize;
    const size_t at = out.size();
    out.resize(at + (bytes + BlockSize - 1) / BlockSize * BlockSize, 0);
    for (size_t i = 0; i < bytes; ++i)
        out[at + i] = rawPixel(frameId, i);
}

inline uint8_t linePixel(uint32_t line, uint32_t x) { return static_cast<uint8_t>(line * 3 + x); }

// A line-packet frame: leader (LMCR), info packet, first line, lines, last line; 1000 lines of 1000 pixels.
inline void appendLineFrame(std::vector<uint8_t>& out, uint32_t frameId, uint32_t infoWord0 = 0x11223344,
                            uint32_t infoWord6 = 0x55667788)
{
    Leader l;
    l.frameId = frameId;
    l.mode = LineModeTag;
    appendLeader(out, l);
    std::vector<uint8_t> packets;
    std::vector<uint8_t> info(64, 0);
    writeLe32(info.data() + InfoWord0Offset, infoWord0);
    writeLe32(info.data() + InfoWord6Offset, infoWord6);
    appendLinePacket(packets, Info, info.data(), info.size());
    std::vector<uint8_t> line(LineWidth);
    for (uint32_t y = 0; y < LineHeight; ++y) {
        for (uint32_t x = 0; x < LineWidth; ++x)
            line[x] = linePixel(y, x);
        const uint8_t type = y == 0 ? FirstLine : (y + 1 == LineHeight ? LastLine : Line);
        appendLinePacket(packets, type, line.data(), line.size());
    }
    padToBlock(packets);
    out.insert(out.end(), packets.begin(), packets.end());
}

} // namespace usb3test
