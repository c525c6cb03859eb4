#include "DeviceInstance/Usb3Device/Stream/FrameAssembler.h"

#include <cstring>

#include <spdlog/spdlog.h>

namespace zv::usb3 {

using namespace stream;

bool FrameAssembler::start(const StreamSettings& settings)
{
    m_settings = settings.clamped();
    m_inFrame = false;
    m_bytesReceived = 0;
    m_blockCounter = 0;
    m_filling = nullptr;
    return m_lines.prepare();
}

void FrameAssembler::finish()
{
    abandonRaw();
    m_inFrame = false;
    m_lines.release();
}

void FrameAssembler::abandonRaw()
{
    if (m_filling) {
        m_pool.giveBack(m_filling);
        m_filling = nullptr;
    }
}

void FrameAssembler::resync()
{
    if (m_inFrame)
        StreamCounters::add(m_counters.framesDropped);
    abandonRaw();
    m_inFrame = false;
    m_bytesReceived = 0;
    m_lines.reset(0);
}

void FrameAssembler::processBlock(const uint8_t* block)
{
    if (isLeader(block)) {
        if (m_inFrame)
            StreamCounters::add(m_counters.framesDropped); // the frame restarts: what it had is lost
        m_leader = parseLeader(block);
        if (m_leader.lineMode())
            abandonRaw();
        m_inFrame = true;
        m_bytesReceived = 0;
        m_blockCounter = m_leader.blockCount;
        m_lines.reset(m_leader.frameId);
        return;
    }
    if (!m_inFrame)
        return;
    if (m_leader.lineMode()) {
        m_bytesReceived += BlockSize;
        m_lines.processBlock(block);
        return;
    }
    rawBlock(block);
}

void FrameAssembler::rawBlock(const uint8_t* block)
{
    if (m_bytesReceived == 0) {
        // First data block of a frame (a restarted frame keeps its buffer and takes the new leader's header).
        if (!m_filling)
            m_filling = m_pool.takeFree();
        if (!m_filling) {
            // No free buffer: the whole frame is dropped rather than assembled from its later blocks.
            StreamCounters::add(m_counters.framesDropped);
            m_inFrame = false;
            return;
        }
        std::memset(m_filling, 0, CameraInfoSize);
        CAMERA_INFO* h = reinterpret_cast<CAMERA_INFO*>(m_filling);
        h->nWidth = m_leader.width;
        h->nHeight = m_leader.height;
        h->nPixelSize = static_cast<uint32_t>(m_settings.pixelSize);
        h->nImageType = 0;
        h->nFrameId = m_leader.frameId;
        h->nDataLength = 0;
        h->pData = m_filling + StreamSettings::kRawPixelOffset;
    }
    const size_t capacity = m_pool.bufferSize() - StreamSettings::kRawPixelOffset;
    if (m_bytesReceived + BlockSize <= capacity)
        std::memcpy(m_filling + StreamSettings::kRawPixelOffset + m_bytesReceived, block, BlockSize);
    else
        StreamCounters::add(m_counters.blocksOutOfBounds);
    m_bytesReceived += BlockSize;
    const uint64_t frameBytes =
        static_cast<uint64_t>(m_leader.width) * m_leader.height * static_cast<uint64_t>(m_settings.pixelSize);
    if (m_bytesReceived >= frameBytes) {
        m_inFrame = false;
        m_bytesReceived = 0;
        m_pool.pushReady(m_filling);
        m_filling = nullptr;
        StreamCounters::add(m_counters.framesCompleted);
        return;
    }
    // The cameras announce the same fixed count whatever the frame's size, so that value says nothing: such frames
    // end by their payload. Any other count is taken as the camera's word, and a frame it ends before its payload
    // is complete is lost, not handed out with a stale tail.
    if (m_leader.blockCount != DefaultBlockCount &&
        m_bytesReceived >= static_cast<uint64_t>(m_blockCounter) * BlockSize) {
        m_inFrame = false;
        m_bytesReceived = 0;
        abandonRaw();
        StreamCounters::add(m_counters.framesCut);
        StreamCounters::add(m_counters.framesDropped);
        uint64_t count = 0;
        if (m_cutReport.due(count))
            spdlog::warn("func:{}, frame {} ({}x{}) cut by its announced block count {}: {} of {} bytes; lost "
                         "({} cut frames since the last line)",
                         "FrameAssembler", m_leader.frameId, m_leader.width, m_leader.height, m_leader.blockCount,
                         static_cast<uint64_t>(m_blockCounter) * BlockSize, frameBytes, count);
    }
}

void FrameAssembler::endOfChunk()
{
    if (m_inFrame)
        ++m_blockCounter;
}

} // namespace zv::usb3
