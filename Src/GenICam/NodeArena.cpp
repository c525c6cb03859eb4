/*
 * Carves aligned slices off the current block and opens a larger block whenever a request does not
 * fit; copy and join place texts in that storage. reserveFor only has an effect before the first
 * allocation.
 */
#include "GenICam/NodeArena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ZvGenICam {

void NodeArena::reserveFor(size_t bytes)
{
    size_t want = bytes * 2;
    // Once a block exists the hint is ignored; for 10000 bytes of text the first block becomes
    // 20000 bytes instead of 16 KiB.
    if (m_blocks.empty() && want > m_nextBlock) {
        m_nextBlock = want;
    }
}

void* NodeArena::allocate(size_t size, size_t align)
{
    size_t pad = (align - reinterpret_cast<uintptr_t>(m_next) % align) % align;
    if (m_next == nullptr || pad + size > m_left) {
        // Adding align guarantees room for the padding the new block's start may need.
        size_t block = std::max(m_nextBlock, size + align);
        m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
        m_next = m_blocks.back().get();
        m_left = block;
        // Doubling the block size keeps the number of blocks logarithmic: 16 KiB, then 32 KiB, 64
        // KiB.
        m_nextBlock = std::max(m_nextBlock, block) * 2;
        pad = (align - reinterpret_cast<uintptr_t>(m_next) % align) % align;
    }
    void* p = m_next + pad;
    m_next += pad + size;
    m_left -= pad + size;
    return p;
}

std::string_view NodeArena::copy(std::string_view text)
{
    // Empty text takes no storage and yields an empty view.
    if (text.empty()) {
        return {};
    }
    char* p = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

std::string_view NodeArena::join(std::initializer_list<std::string_view> pieces)
{
    size_t size = 0;
    for (std::string_view piece : pieces) {
        size += piece.size();
    }
    if (size == 0) {
        return {};
    }
    char* p = static_cast<char*>(allocate(size, 1));
    size_t at = 0;
    for (std::string_view piece : pieces) {
        std::memcpy(p + at, piece.data(), piece.size());
        at += piece.size();
    }
    return {p, size};
}

} // namespace ZvGenICam
