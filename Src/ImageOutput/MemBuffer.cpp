/*
 * open rewinds the write position, then grows; grow never shrinks and turns a failed allocation
 * into false.
 */
#include "ImageOutput/MemBuffer.h"

#include <new>

bool MemBuffer::open(size_t capacity)
{
    m_position = 0;
    return grow(capacity);
}

bool MemBuffer::grow(size_t capacity)
{
    if (capacity <= m_bytes.size()) {
        return true;
    }
    try {
        m_bytes.resize(capacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
