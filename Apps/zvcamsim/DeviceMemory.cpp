/*
 * Simulated device address space made of single 32-bit registers and byte blocks, each with an
 * access mode. readWord, writeWord and readBytes check alignment and access and return GVCP status
 * codes. get, set, setBlock and block are simulator-side access that ignore access modes; they
 * return zero or empty, or do nothing, for unknown addresses.
 */
#include "DeviceMemory.h"

#include "DeviceInstance/GigeDevice/Wire/ByteOrder.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <algorithm>

namespace zvsim {

using namespace zv::gige;

void DeviceMemory::defineRegister(uint32_t address, uint32_t value, Access access)
{
    m_registers[address] = {value, access};
}

void DeviceMemory::defineBlock(uint32_t address, std::span<const uint8_t> bytes, uint32_t size, Access access)
{
    // The size is the larger of size and bytes.size(), rounded up to a multiple of 4 and
    // zero-filled. For example, size 10 with 3 bytes gives 12 bytes with the first 3 copied.
    // Redefining an address replaces the old block.
    Block b{std::vector<uint8_t>((std::max<size_t>(size, bytes.size()) + 3) & ~size_t{3}, 0), access};
    std::copy(bytes.begin(), bytes.end(), b.bytes.begin());
    m_blocks[address] = std::move(b);
}

const std::pair<const uint32_t, DeviceMemory::Block>* DeviceMemory::findBlock(uint32_t address) const
{
    // upper_bound finds the first block starting after address, so only the one before it can
    // contain it. For a 12-byte block at 0x1000, 0x1008 gives offset 8 and is found, while 0x100C
    // gives 12 and is not.
    auto it = m_blocks.upper_bound(address);
    if (it == m_blocks.begin())
        return nullptr;
    --it;
    if (address - it->first >= it->second.bytes.size())
        return nullptr;
    return &*it;
}

uint16_t DeviceMemory::readWord(uint32_t address, uint32_t& value) const
{
    if (address % 4 != 0)
        return gvstatus::BadAlignment;
    // A register at the same address takes precedence over a block that covers it.
    if (auto r = m_registers.find(address); r != m_registers.end()) {
        if (r->second.access == Access::WriteOnly)
            return gvstatus::AccessDenied;
        value = r->second.value;
        return gvstatus::Success;
    }
    if (auto b = findBlock(address)) {
        if (b->second.access == Access::WriteOnly)
            return gvstatus::AccessDenied;
        value = getU32(&b->second.bytes[address - b->first]);
        return gvstatus::Success;
    }
    return gvstatus::InvalidAddress;
}

uint16_t DeviceMemory::writeWord(uint32_t address, uint32_t value)
{
    if (address % 4 != 0)
        return gvstatus::BadAlignment;
    if (auto r = m_registers.find(address); r != m_registers.end()) {
        if (r->second.access == Access::ReadOnly)
            return gvstatus::WriteProtect;
        r->second.value = value;
        return gvstatus::Success;
    }
    if (auto b = findBlock(address)) {
        if (b->second.access == Access::ReadOnly)
            return gvstatus::WriteProtect;
        // Looks the block up again through m_blocks because findBlock only hands out const access.
        putU32(&m_blocks[b->first].bytes[address - b->first], value);
        return gvstatus::Success;
    }
    return gvstatus::InvalidAddress;
}

uint16_t DeviceMemory::readBytes(uint32_t address, std::span<uint8_t> out) const
{
    // Both the address and the length must be multiples of 4.
    if (address % 4 != 0 || out.size() % 4 != 0)
        return gvstatus::BadAlignment;
    for (size_t i = 0; i < out.size();) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (auto b = findBlock(a)) {
            if (b->second.access == Access::WriteOnly)
                return gvstatus::AccessDenied;
            const size_t offset = a - b->first;
            // Copies what the block holds from this offset, then continues at the next address.
            // For example, 16 bytes from 0x1008 with a 12-byte block at 0x1000 take 4 bytes from
            // the block, then go on at 0x100C. Unlike readWord, blocks are checked before
            // registers here.
            const size_t n = std::min(out.size() - i, b->second.bytes.size() - offset);
            std::copy_n(b->second.bytes.begin() + static_cast<long>(offset), n, out.begin() + static_cast<long>(i));
            i += n;
            continue;
        }
        uint32_t v = 0;
        if (uint16_t st = readWord(a, v); st != gvstatus::Success)
            return st;
        putU32(&out[i], v);
        i += 4;
    }
    return gvstatus::Success;
}

uint32_t DeviceMemory::get(uint32_t address) const
{
    if (auto r = m_registers.find(address); r != m_registers.end())
        return r->second.value;
    // The offset + 4 bound means a word running past the block's end reads as 0.
    if (auto b = findBlock(address); b && address - b->first + 4 <= b->second.bytes.size())
        return getU32(&b->second.bytes[address - b->first]);
    return 0;
}

void DeviceMemory::set(uint32_t address, uint32_t value)
{
    // Only defined registers change; addresses inside blocks are left alone and need setBlock.
    if (auto r = m_registers.find(address); r != m_registers.end())
        r->second.value = value;
}

void DeviceMemory::setBlock(uint32_t address, std::span<const uint8_t> bytes)
{
    // Only the exact block start matches. The rest of the block is zeroed and bytes beyond its
    // size are dropped.
    auto it = m_blocks.find(address);
    if (it == m_blocks.end())
        return;
    std::fill(it->second.bytes.begin(), it->second.bytes.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), it->second.bytes.size()), it->second.bytes.begin());
}

std::span<const uint8_t> DeviceMemory::block(uint32_t address) const
{
    auto it = m_blocks.find(address);
    // An address that is not a block start gives an empty span.
    if (it == m_blocks.end())
        return {};
    return it->second.bytes;
}

} // namespace zvsim
