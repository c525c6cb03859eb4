/*
 * Carves one allocation into equal buffers rounded to 64 bytes and moves their pointers between a
 * free queue, a ready queue and a single handed-out slot, all under one mutex. The assembly calls
 * takeFree, then pushReady or giveBack. The consumer's getImage returns its previous buffer to the
 * free queue before waiting for the next. release and recycle bump the generation and notify,
 * ending a getImage wait.
 */
#include "DeviceInstance/Usb3Device/Stream/FramePool.h"

#include <chrono>
#include <new>

namespace zv::usb3 {

bool FramePool::allocate(int count, size_t bufferSize)
{
    // release() runs before the argument check, so a failing call still leaves the pool empty.
    release();
    if (count < 1 || bufferSize < CameraInfoSize)
        return false;
    // Each buffer starts on a cache line, so the header's pointers are aligned in every buffer.
    bufferSize = (bufferSize + 63) / 64 * 64;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(count) * bufferSize]);
    if (!block)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_block = std::move(block);
    m_bufferSize = bufferSize;
    m_count = count;
    m_interrupted = false;
    for (int i = 0; i < count; ++i)
        m_free.push_back(m_block.get() + static_cast<size_t>(i) * bufferSize);
    return true;
}

void FramePool::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.clear();
    m_ready.clear();
    m_handedOut = nullptr;
    m_framePushed = false;
    m_block.reset();
    m_bufferSize = 0;
    m_count = 0;
    ++m_generation;
    m_cond.notify_all();
}

void FramePool::recycle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.clear();
    m_ready.clear();
    m_handedOut = nullptr;
    m_framePushed = false;
    m_interrupted = false;
    ++m_generation;
    // The memory and sizes are kept; the free queue is rebuilt from the block in address order.
    for (int i = 0; i < m_count; ++i)
        m_free.push_back(m_block.get() + static_cast<size_t>(i) * m_bufferSize);
    m_cond.notify_all();
}

uint8_t* FramePool::takeFree()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.empty())
        return nullptr;
    uint8_t* buffer = m_free.front();
    m_free.pop_front();
    return buffer;
}

void FramePool::pushReady(uint8_t* buffer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(buffer);
        m_framePushed = true;
    }
    m_cond.notify_one();
}

void FramePool::giveBack(uint8_t* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(buffer);
}

bool FramePool::getImage(CAMERA_INFO** frame, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_handedOut) {
        m_free.push_back(m_handedOut);
        m_handedOut = nullptr;
    }
    const uint64_t generation = m_generation;
    m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return m_interrupted || !m_ready.empty() || m_generation != generation; });
    // A wait ended by interrupt, by a generation change or by a timeout with nothing ready returns
    // false; an interrupt wins even when a frame is ready.
    if (m_interrupted || m_ready.empty()) {
        m_framePushed = false;
        return false;
    }
    m_handedOut = m_ready.front();
    m_ready.pop_front();
    m_framePushed = false;
    if (frame)
        *frame = reinterpret_cast<CAMERA_INFO*>(m_handedOut);
    return true;
}

void FramePool::interrupt()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
    }
    m_cond.notify_all();
}

size_t FramePool::freeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

size_t FramePool::readyCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready.size();
}

} // namespace zv::usb3
