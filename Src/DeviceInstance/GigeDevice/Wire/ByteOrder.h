/*
 * Writes and reads unsigned 16-, 24-, 32- and 64-bit integers most significant byte first at a raw
 * pointer; the 32- and 64-bit forms are built from two calls of the next narrower one, so
 * putU32(p, 0x12345678) stores 12 34 56 78.
 */
#pragma once
// Big-endian field access for the GigE Vision wire formats. Callers check lengths before they call these.
#include <cstddef>
#include <cstdint>

namespace zv::gige {

inline void putU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void putU24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

inline void putU32(uint8_t* p, uint32_t v)
{
    putU16(p, static_cast<uint16_t>(v >> 16));
    putU16(p + 2, static_cast<uint16_t>(v));
}

inline void putU64(uint8_t* p, uint64_t v)
{
    putU32(p, static_cast<uint32_t>(v >> 32));
    putU32(p + 4, static_cast<uint32_t>(v));
}

inline uint16_t getU16(const uint8_t* p)
{
    // Both bytes promote to int before the shift, so the two-byte result fits without sign
    // trouble.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t getU24(const uint8_t* p)
{
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

inline uint32_t getU32(const uint8_t* p)
{
    return (uint32_t{getU16(p)} << 16) | getU16(p + 2);
}

inline uint64_t getU64(const uint8_t* p)
{
    return (uint64_t{getU32(p)} << 32) | getU32(p + 4);
}

} // namespace zv::gige
