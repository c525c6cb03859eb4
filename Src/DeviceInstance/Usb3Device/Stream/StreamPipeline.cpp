#include "DeviceInstance/Usb3Device/Stream/StreamPipeline.h"

#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"

namespace zv::usb3 {

using stream::BlockSize;
using stream::findLeader;
using stream::isLeader;

bool StreamPipeline::start(const StreamSettings& settings)
{
    stop();
    m_settings = settings.clamped();
    m_counters.reset();
    if (!m_ring.allocate(m_ringSize ? m_ringSize : m_settings.ringSize(control::TransfersInFlight)))
        return false;
    if (!m_pool.allocate(m_settings.frameBuffers, m_settings.frameBufferSize()) || !m_assembler.start(m_settings)) {
        m_pool.release();
        m_ring.release();
        return false;
    }
    m_running = true;
    m_thread = std::thread(&StreamPipeline::byteProc, this);
    return true;
}

void StreamPipeline::stop()
{
    if (m_thread.joinable()) {
        m_running = false;
        m_ring.wake();
        m_thread.join();
    }
    m_running = false;
    m_assembler.finish();
    m_pool.release();
    m_ring.release();
}

bool StreamPipeline::push(const uint8_t* data, size_t length)
{
    return m_running && m_ring.write(data, length);
}

void StreamPipeline::byteProc()
{
    const size_t blocksPerChunk = m_settings.transferBytes() / BlockSize;
    size_t blocksInChunk = 0;
    uint8_t straddling[BlockSize]; // a block that wraps past the end of the ring
    while (m_running) {
        ReceiveRing::Span span = m_ring.readable();
        if (span.available < BlockSize && !span.gap)
            span = m_ring.waitReadable(BlockSize, kWaitMs);
        while (span.available >= BlockSize && m_running) {
            const uint8_t* block = m_ring.contiguous(span.position, BlockSize);
            if (!block) {
                m_ring.copyOut(span.position, straddling, BlockSize);
                block = straddling;
            }
            if (!m_assembler.inFrame() && !isLeader(block)) {
                // Outside a frame a block that is no leader is worthless; if a leader starts inside it, the stream
                // left the block grid (a camera stopped mid-block, a cleared halt): move the grid onto the leader.
                const size_t offset = findLeader(block, static_cast<size_t>(m_settings.packetSize));
                if (offset) {
                    m_ring.consume(offset);
                    span.position += offset;
                    span.available -= offset;
                    blocksInChunk = 0;
                    StreamCounters::add(m_counters.realignments);
                    continue;
                }
            }
            m_assembler.processBlock(block);
            m_ring.consume(BlockSize);
            span.position += BlockSize;
            span.available -= BlockSize;
            if (++blocksInChunk == blocksPerChunk) {
                blocksInChunk = 0;
                m_assembler.endOfChunk();
            }
        }
        if (span.gap && span.available < BlockSize) {
            // Bytes were dropped here: the partial block before the gap is worthless, the frame is abandoned.
            m_ring.consume(span.available);
            m_ring.passGap();
            m_assembler.resync();
            blocksInChunk = 0;
        }
    }
}

} // namespace zv::usb3
