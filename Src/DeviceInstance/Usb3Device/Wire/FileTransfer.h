#pragma once
// File transfer packets of the USB3 cameras, written one by one to the file transfer register: a start packet
// naming the file, numbered data packets of up to 230 file bytes, an end packet. Multi-byte numbers travel most
// significant byte first. Shared by the host's file access and the emulated camera, which reassembles the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zv::usb3::filexfer {

constexpr uint32_t Register = 0x100D;
constexpr uint8_t StartType = 0x01;
constexpr uint8_t DataType = 0x02;
constexpr uint8_t LastDataType = 0x03;
constexpr uint8_t EndType = 0x04;

constexpr size_t NameLength = 16;
constexpr size_t StartLength = 1 + NameLength + 4 * 4; // 33
constexpr size_t DataHeader = 1 + 4;
constexpr size_t DataPayload = 230;
constexpr size_t MaxDataLength = DataHeader + DataPayload; // 235
constexpr size_t EndLength = 1;

// Data packets for a file of this length (0 for an empty file).
constexpr uint32_t packetCount(uint32_t fileLength)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(fileLength) + DataPayload - 1) / DataPayload);
}

inline void put32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

inline uint32_t get32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | in[3];
}

// The start packet: the name's first 16 characters padded with zero bytes, P, first number 0, last number P - 1
// (0xFFFFFFFF for an empty file), the file length.
inline size_t packStart(const char* name, uint32_t fileLength, uint8_t out[StartLength])
{
    const uint32_t count = packetCount(fileLength);
    std::memset(out, 0, StartLength);
    out[0] = StartType;
    const size_t n = name ? strnlen(name, NameLength) : 0;
    if (n)
        std::memcpy(out + 1, name, n);
    put32(out + 1 + NameLength, count);
    put32(out + 5 + NameLength, 0);
    put32(out + 9 + NameLength, count - 1);
    put32(out + 13 + NameLength, fileLength);
    return StartLength;
}

// Data packet number `index` of a file: type (0x03 for the last), the number, the file bytes it carries.
inline size_t packData(const uint8_t* file, uint32_t fileLength, uint32_t index, uint8_t out[MaxDataLength])
{
    const uint32_t count = packetCount(fileLength);
    const size_t offset = static_cast<size_t>(index) * DataPayload;
    const size_t bytes = index + 1 < count ? DataPayload : fileLength - offset;
    out[0] = index + 1 < count ? DataType : LastDataType;
    put32(out + 1, index);
    std::memcpy(out + DataHeader, file + offset, bytes);
    return DataHeader + bytes;
}

inline size_t packEnd(uint8_t out[EndLength])
{
    out[0] = EndType;
    return EndLength;
}

// What a start packet announces.
struct StartInfo {
    std::string name;
    uint32_t packets = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t fileLength = 0;
};

inline bool parseStart(const uint8_t* p, size_t length, StartInfo* info)
{
    if (length != StartLength || p[0] != StartType)
        return false;
    info->name.assign(reinterpret_cast<const char*>(p + 1), strnlen(reinterpret_cast<const char*>(p + 1), NameLength));
    info->packets = get32(p + 1 + NameLength);
    info->first = get32(p + 5 + NameLength);
    info->last = get32(p + 9 + NameLength);
    info->fileLength = get32(p + 13 + NameLength);
    return true;
}

} // namespace zv::usb3::filexfer
