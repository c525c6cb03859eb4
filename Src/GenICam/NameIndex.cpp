#include "GenICam/NameIndex.h"

#include <functional>

namespace ZvGenICam {

uint64_t NameIndex::hashOf(std::string_view name)
{
    // The standard hash reads eight bytes per step; names are long and share prefixes ("EnumEntry_...").
    return static_cast<uint64_t>(std::hash<std::string_view>{}(name)) | 1; // 0 marks an empty slot
}

void NameIndex::reserve(size_t count)
{
    size_t want = 16;
    while (want < count * 2) {
        want *= 2;
    }
    if (want <= m_slots.size()) {
        return;
    }
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(want, Slot{});
    m_count = 0;
    for (const Slot& s : old) {
        if (s.hash != 0) {
            insert(s.name, s.node);
        }
    }
}

void NameIndex::grow() { reserve(m_slots.empty() ? 8 : m_slots.size()); }

bool NameIndex::insert(std::string_view name, Node* node)
{
    if ((m_count + 1) * 2 > m_slots.size()) {
        grow();
    }
    uint64_t h = hashOf(name);
    size_t mask = m_slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (s.hash == 0) {
            s = Slot{name, node, h};
            ++m_count;
            return true;
        }
        if (s.hash == h && s.name == name) {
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
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.hash == 0) {
            return nullptr;
        }
        if (s.hash == h && s.name == name) {
            return s.node;
        }
    }
}

} // namespace ZvGenICam
