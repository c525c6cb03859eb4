#pragma once
// Node lookup by name: an open-addressing hash table of nodes, keyed by their names. Loading a large
// description resolves tens of thousands of pointers, so this is kept lean: no allocation per entry, and
// 16-byte slots (the name is read from the node only when the full hash matches) so that the table
// stays in the cache.
#include <cstdint>
#include <string_view>
#include <vector>

namespace ZvGenICam {

class Node;

class NameIndex {
public:
    void reserve(size_t count);
    // Adds `node` under its name; false when the name is already present.
    bool insert(Node* node);
    Node* find(std::string_view name) const;
    size_t size() const { return m_count; }

private:
    struct Slot {
        uint64_t hash = 0;
        Node* node = nullptr;
    };
    static uint64_t hashOf(std::string_view name);
    void grow();

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

} // namespace ZvGenICam
