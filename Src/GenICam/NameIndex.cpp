/*
 * Hashes names into an open-addressing table of (hash, node) slots with linear probing. The slot
 * count is a power of two and insert grows it to at least twice the entry count, so probes end at
 * an empty slot. Names are compared only when the full hashes match.
 */
#include "GenICam/NameIndex.h"

#include "GenICam/Node.h"

#include <cstring>

namespace ZvGenICam {

uint64_t NameIndex::hashOf(std::string_view name)
{
    // Eight bytes per step, inline: names are long and share prefixes ("EnumEntry_..."), and every pointer
    // of a description is looked up once while loading.
    const char* p = name.data();
    const size_t size = name.size();
    // Mixing in the length separates names that differ only in size.
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ (size * 0xC2B2AE3D27D4EB4FULL);
    uint64_t w = 0;
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::memcpy(&w, p + at, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    if (at < size) {
        // The last (overlapping) eight bytes, or the few bytes of a short name.
        w = 0;
        // A name of eight or more bytes hashes its last eight bytes, overlapping those already
        // mixed; a shorter one packs its bytes with the first byte highest.
        if (size >= 8) {
            std::memcpy(&w, p + size - 8, 8);
        } else {
            for (size_t i = 0; i < size; ++i) {
                w = (w << 8) | static_cast<uint8_t>(p[i]);
            }
        }
    }
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 29;
    // Setting the low bit keeps a real hash from ever being 0.
    return h | 1; // 0 marks an empty slot
}

void NameIndex::reserve(size_t count)
{
    size_t want = 16;
    // Example: 20 entries ask for 64 slots (16, 32, then 64, the first not below 40).
    while (want < count * 2) {
        want *= 2;
    }
    if (want <= m_slots.size()) {
        return;
    }
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(want, Slot{});
    // Each old entry is inserted again into the new table, and insert counts it back.
    m_count = 0;
    for (const Slot& s : old) {
        if (s.hash != 0) {
            insert(s.node);
        }
    }
}

void NameIndex::grow() { reserve(m_slots.empty() ? 8 : m_slots.size()); }

bool NameIndex::insert(Node* node)
{
    std::string_view name = node->name();
    if ((m_count + 1) * 2 > m_slots.size()) {
        grow();
    }
    uint64_t h = hashOf(name);
    size_t mask = m_slots.size() - 1;
    // The low bit of a hash is always 1, so the start slot is taken from the bits above it.
    for (size_t i = (h >> 1) & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (s.hash == 0) {
            s = Slot{h, node};
            ++m_count;
            return true;
        }
        if (s.hash == h && s.node->name() == name) {
            return false;
        }
    }
}

Node* NameIndex::find(std::string_view name) const
{
    if (m_slots.empty()) {
        return nullptr;
    }
    uint64_t h = hashOf(name);
    size_t mask = m_slots.size() - 1;
    for (size_t i = (h >> 1) & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.hash == 0) {
            return nullptr;
        }
        if (s.hash == h && s.node->name() == name) {
            return s.node;
        }
    }
}

} // namespace ZvGenICam
