#pragma once
// Node lookup by name: an open-addressing hash table of views into the description text. Loading a large
// description resolves tens of thousands of pointers, so this is kept lean (no allocation per entry).
#include <cstdint>
#include <string_view>
#include <vector>

namespace ZvGenICam {

class Node;

class NameIndex {
public:
    void reserve(size_t count);
    // False when the name is already present.
    bool insert(std::string_view name, Node* node);
    Node* find(std::string_view name) const;
    size_t size() const { return m_count; }

private:
    struct Slot {
        std::string_view name;
        Node* node = nullptr;
        uint64_t hash = 0;
    };
    static uint64_t hashOf(std::string_view name);
    void grow();

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

} // namespace ZvGenICam
