#pragma once
// Bump storage for what a node map builds once and frees all at once: the nodes themselves and texts that
// do not live in the parsed document. A large description makes thousands of nodes; placing them side by
// side saves one heap allocation each and keeps the load-time walks over the nodes in few cache lines.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace ZvGenICam {

// Also a memory resource, so that the lists nodes fill while loading take their storage from it too
// (freeing is a no-op: everything goes with the arena).
class NodeArena : public std::pmr::memory_resource {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Sizes the first block for a description text of `bytes`: real descriptions make two to three bytes
    // of nodes per byte of text, so one block usually holds them all.
    void reserveFor(size_t bytes);
    // Storage for `size` bytes aligned for any object type; valid until the arena is destroyed.
    void* allocate(size_t size, size_t align = alignof(std::max_align_t));
    // A copy of `text` in the arena.
    std::string_view copy(std::string_view text);
    // The pieces joined, in the arena.
    std::string_view join(std::initializer_list<std::string_view> pieces);

    template <class T, class... Args> T* make(Args&&... args)
    {
        return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }

private:
    void* do_allocate(size_t bytes, size_t align) override { return allocate(bytes, align); }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    static constexpr size_t kMinBlock = 16 * 1024;
    std::vector<std::unique_ptr<std::byte[]>> m_blocks;
    std::byte* m_next = nullptr;
    size_t m_left = 0;
    size_t m_nextBlock = kMinBlock;
};

} // namespace ZvGenICam
