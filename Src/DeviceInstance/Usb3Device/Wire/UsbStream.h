#pragma once
// The bulk stream of the USB3 cameras (endpoint 0x81), taken in 4096-byte blocks. A frame starts with a leader
// block; in raw mode the following blocks are the pixels, in line-packet mode they carry 16-bit little-endian words
// forming packets (sync words, type, length, payload). Shared by the host's frame assembly, the emulated camera,
// the bench and the fuzzers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zv::usb3::stream {

constexpr size_t BlockSize = 4096;
constexpr size_t BlockWords = BlockSize / 2;

// ---- leader block ----
constexpr uint32_t LeaderSignature[5] = {0x803C4953, 0x93498218, 0x05897F8D, 0x9AB38089, 0x0100A000};
constexpr size_t LeaderSignatureBytes = 20;
constexpr size_t LeaderWidthOffset = 24;      // u16
constexpr size_t LeaderHeightOffset = 26;     // u16
constexpr size_t LeaderFrameIdOffset = 28;    // u32
constexpr size_t LeaderBlockCountOffset = 32; // u32
constexpr size_t LeaderModeOffset = 44;       // u32
constexpr uint32_t LineModeTag = 0x52434D4C;  // "LMCR": line-packet mode; any other value: raw mode
constexpr uint32_t DefaultBlockCount = 0x131; // what the cameras announce

struct Leader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t frameId = 0;
    uint32_t blockCount = DefaultBlockCount;
    uint32_t mode = 0;
    bool lineMode() const { return mode == LineModeTag; }
};

inline uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void writeLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// True when the block (at least LeaderSignatureBytes long) starts with the leader signature.
inline bool isLeader(const uint8_t* block)
{
    for (size_t i = 0; i < 5; ++i)
        if (readLe32(block + 4 * i) != LeaderSignature[i])
            return false;
    return true;
}

// Offset of the first leader signature at a multiple of step (step > 0) within the block, or 0 when none
// starts after offset 0. Only the signature is looked at: the caller reads the leader from that offset on.
inline size_t findLeader(const uint8_t* block, size_t step)
{
    for (size_t offset = step; offset + LeaderSignatureBytes <= BlockSize; offset += step)
        if (isLeader(block + offset))
            return offset;
    return 0;
}

// The fields of a leader block (BlockSize bytes; the caller has checked isLeader).
inline Leader parseLeader(const uint8_t* block)
{
    Leader l;
    l.width = readLe16(block + LeaderWidthOffset);
    l.height = readLe16(block + LeaderHeightOffset);
    l.frameId = readLe32(block + LeaderFrameIdOffset);
    l.blockCount = readLe32(block + LeaderBlockCountOffset);
    l.mode = readLe32(block + LeaderModeOffset);
    return l;
}

// A whole leader block (BlockSize bytes); bytes the host does not read are zero.
inline void packLeader(const Leader& l, uint8_t* block)
{
    std::memset(block, 0, BlockSize);
    for (size_t i = 0; i < 5; ++i)
        writeLe32(block + 4 * i, LeaderSignature[i]);
    writeLe16(block + LeaderWidthOffset, l.width);
    writeLe16(block + LeaderHeightOffset, l.height);
    writeLe32(block + LeaderFrameIdOffset, l.frameId);
    writeLe32(block + LeaderBlockCountOffset, l.blockCount);
    writeLe32(block + LeaderModeOffset, l.mode);
}

// ---- line packets ----
constexpr uint16_t Sync[3] = {0xC53A, 0xA35C, 0xC53A};
constexpr size_t PacketHeaderWords = 6; // three sync words, type, length high, length low
constexpr uint32_t MaxPacketWords = 10000;

enum PacketType : uint8_t { Info = 1, FirstLine = 2, Line = 3, LastLine = 4, Skip = 0x80 };

// Line-packet frames have a fixed geometry of 8-bit pixels.
constexpr uint32_t LineWidth = 1000;
constexpr uint32_t LineHeight = 1000;
// Info payload: 32-bit little-endian words; words 0 and 6 go into the frame header.
constexpr size_t InfoWord0Offset = 0;
constexpr size_t InfoWord6Offset = 24;

// Appends one packet (header and payload) as little-endian words. payloadBytes is rounded up to whole words (the
// odd byte padded with 0). Returns false, appending nothing, when the payload exceeds MaxPacketWords.
inline bool appendLinePacket(std::vector<uint8_t>& out, uint8_t type, const uint8_t* payload, size_t payloadBytes)
{
    const size_t words = (payloadBytes + 1) / 2;
    if (words > MaxPacketWords)
        return false;
    const size_t start = out.size();
    out.resize(start + 2 * (PacketHeaderWords + words), 0);
    uint8_t* p = out.data() + start;
    for (size_t i = 0; i < 3; ++i)
        writeLe16(p + 2 * i, Sync[i]);
    writeLe16(p + 6, type);
    writeLe16(p + 8, static_cast<uint16_t>(words >> 16));
    writeLe16(p + 10, static_cast<uint16_t>(words));
    if (payloadBytes)
        std::memcpy(p + 2 * PacketHeaderWords, payload, payloadBytes);
    return true;
}

// Pads the stream with zero words up to the next block boundary (zeros never match the sync word).
inline void padToBlock(std::vector<uint8_t>& out)
{
    const size_t rest = out.size() % BlockSize;
    if (rest)
        out.resize(out.size() + BlockSize - rest, 0);
}

} // namespace zv::usb3::stream
