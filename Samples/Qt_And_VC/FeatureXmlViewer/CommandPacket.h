#pragma once
// The serial command a captured register access turns into: the USB3 user protocol's read or write command.

#include <cstdint>
#include <vector>

// A read (no data) gives 'R' and the address; a write gives 'W', the address and the first four written bytes,
// the fourth first, so that a little-endian register value comes out most significant byte first. Only the low
// 16 bits of the address travel. A write of fewer than four bytes cannot be expressed.
bool packetCmd(int64_t addr, const std::vector<uint8_t>& data, std::vector<uint8_t>& packet);
