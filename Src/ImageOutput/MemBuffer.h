// MemBuffer: a growable byte buffer with a write position, the target of the JPEG encoder. It keeps its
// capacity from one use to the next and grows only when an encoded frame does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MemBuffer {
public:
    // Allocates the initial capacity; false when that fails.
    bool open(size_t capacity);

    void rewind() { m_position = 0; }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t capacity() const { return m_bytes.size(); }
    // Bytes written since the last rewind.
    size_t length() const { return m_position; }
    void setLength(size_t length) { m_position = length; }

    // Grows the capacity to at least the given size; false when the memory is not available.
    bool grow(size_t capacity);

private:
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};
