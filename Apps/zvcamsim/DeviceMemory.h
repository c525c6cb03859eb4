#pragma once
// The simulated device's address space: 32-bit registers and byte blocks (strings, URLs, the description file),
// each with an access mode. Reads and writes answer with GVCP status codes.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zvsim {

enum class Access { ReadOnly, ReadWrite, WriteOnly };

class DeviceMemory {
public:
    void defineRegister(uint32_t address, uint32_t value, Access access);
    // A block's size is rounded up to a multiple of 4 (zero filled) so that every word of it can be read.
    void defineBlock(uint32_t address, std::span<const uint8_t> bytes, uint32_t size, Access access);
    bool hasRegister(uint32_t address) const { return m_registers.count(address) != 0; }

    // Protocol access: checks alignment, mapping and access mode.
    uint16_t readWord(uint32_t address, uint32_t& value) const;
    uint16_t writeWord(uint32_t address, uint32_t value);
    uint16_t readBytes(uint32_t address, std::span<uint8_t> out) const;

    // Device-side access, no access check; an unmapped register reads 0 and is not created by set.
    uint32_t get(uint32_t address) const;
    void set(uint32_t address, uint32_t value);
    // Replaces a block's content (device side), e.g. the URL after a change.
    void setBlock(uint32_t address, std::span<const uint8_t> bytes);
    std::span<const uint8_t> block(uint32_t address) const;

private:
    struct Register {
        uint32_t value;
        Access access;
    };
    struct Block {
        std::vector<uint8_t> bytes;
        Access access;
    };
    const std::pair<const uint32_t, Block>* findBlock(uint32_t address) const;

    std::map<uint32_t, Register> m_registers;
    std::map<uint32_t, Block> m_blocks;  // keyed by start address
};

} // namespace zvsim
