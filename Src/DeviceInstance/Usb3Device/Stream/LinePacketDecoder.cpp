/*
 * Decodes line packets word by word with a state machine that survives across blocks: three sync
 * words, a type, a length in two words (high, then low), then the payload, which is copied to a
 * destination picked in beginPacket or skipped. An Info packet or a FirstLine opens a working
 * frame in the owned buffer, and lines are placed by a line counter. Ending the Info packet after
 * enough lines, or a LastLine after the Info packet, hands the frame to output, which copies it
 * into a pool buffer. processBlock does nothing until prepare has succeeded.
 */
#include "DeviceInstance/Usb3Device/Stream/LinePacketDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

namespace zv::usb3 {

using namespace stream;

bool LinePacketDecoder::prepare()
{
    if (!m_buffer)
        m_buffer.reset(new (std::nothrow) uint8_t[kWorkingSize]);
    reset(0);
    return m_buffer != nullptr;
}

void LinePacketDecoder::release()
{
    reset(0);
    m_buffer.reset();
}

void LinePacketDecoder::reset(uint32_t frameId)
{
    m_state = Sync0;
    m_frameId = frameId;
    m_headerSeen = false;
    m_working = false;
    m_dest = nullptr;
    m_destCapacity = 0;
    m_lineCounter = 0;
    m_pixelOffset = kPixelOffset;
}

void LinePacketDecoder::createWorkingFrame()
{
    std::memset(m_buffer.get(), 0, CameraInfoSize);
    CAMERA_INFO* h = header();
    h->nWidth = LineWidth;
    h->nHeight = LineHeight;
    h->nPixelSize = 8;
    h->nImageType = 0;
    h->nFrameId = m_frameId;
    h->pInfo = m_buffer.get() + kInfoOffset;
    m_pixelOffset = kPixelOffset;
    h->pData = m_buffer.get() + m_pixelOffset;
    m_working = true;
}

void LinePacketDecoder::processBlock(const uint8_t* block)
{
    if (!m_buffer)
        return;
    // Never reset; endPacket compares it with the block where the Info packet began, to tell
    // whether that packet spanned blocks.
    ++m_blockIndex;
    size_t i = 0;
    while (i < BlockWords) {
        if (m_state == Payload) {
            // The payload is taken in bulk: the rest of the packet or the rest of this block,
            // whichever is shorter; a packet longer than the block's remaining words continues in
            // the next block.
            const size_t words = std::min<size_t>(m_length - m_position, BlockWords - i);
            if (m_dest) {
                const size_t at = static_cast<size_t>(m_position) * 2;
                // The copy is clipped to m_destCapacity, so a long packet writes no further than
                // the buffer's end and its excess is dropped.
                if (at < m_destCapacity)
                    std::memcpy(m_dest + at, block + 2 * i, std::min(words * 2, m_destCapacity - at));
            }
            m_position += static_cast<uint32_t>(words);
            i += words;
            if (m_position == m_length)
                endPacket();
            continue;
        }
        const uint16_t w = readLe16(block + 2 * i);
        ++i;
        switch (m_state) {
        case Sync0:
            m_state = w == Sync[0] ? Sync1 : Sync0;
            break;
        case Sync1:
            m_state = w == Sync[1] ? Sync2 : Sync0;
            break;
        case Sync2:
            m_state = w == Sync[2] ? Type : Sync0;
            break;
        case Type:
            m_type = static_cast<uint8_t>(w);
            // With no working frame, only Info or FirstLine can start one; for other types a
            // single word is skipped, so their length and payload words are scanned for sync like
            // any others.
            m_state = (!m_working && m_type != Info && m_type != FirstLine) ? SkipWord : LengthHigh;
            break;
        case SkipWord:
            m_state = Sync0;
            break;
        case LengthHigh:
            m_length = static_cast<uint32_t>(w) << 16;
            m_state = LengthLow;
            break;
        case LengthLow:
            m_length |= w;
            // An oversized length is taken for a false sync, and the search restarts with the next
            // word.
            if (m_length > MaxPacketWords)
                m_state = Sync0;
            else
                beginPacket();
            break;
        case Payload:
            break;
        }
    }
}

void LinePacketDecoder::beginPacket()
{
    m_position = 0;
    m_dest = nullptr;
    m_destCapacity = 0;
    m_state = Payload;
    uint8_t* const end = m_buffer.get() + kWorkingSize;
    switch (m_type) {
    case Info: {
        if (!m_working)
            createWorkingFrame();
        CAMERA_INFO* h = header();
        std::memset(h, 0, CameraInfoSize);
        h->nInfoLength = m_length;
        h->nFrameId = m_frameId;
        h->pInfo = m_buffer.get() + kInfoOffset;
        h->pData = m_buffer.get() + m_pixelOffset;
        m_dest = h->pInfo;
        m_destCapacity = static_cast<size_t>(end - m_dest);
        m_infoBlock = m_blockIndex;
        break;
    }
    case FirstLine:
    case Line:
    case LastLine:
        if (!m_working) {
            // A Line or LastLine with no working frame leaves m_dest null, so its payload is
            // passed over and endPacket counts no line for it.
            if (m_type != FirstLine)
                break; // payload skipped
            createWorkingFrame();
        }
        if (m_type == FirstLine)
            m_lineCounter = 0;
        if (m_lineCounter >= LineHeight) {
            // A line beyond the frame: dropped, and the search starts again.
            StreamCounters::add(m_counters.blocksOutOfBounds);
            m_state = Sync0;
            return;
        }
        m_dest = m_buffer.get() + m_pixelOffset + static_cast<size_t>(LineWidth) * m_lineCounter;
        m_destCapacity = m_dest < end ? static_cast<size_t>(end - m_dest) : 0;
        break;
    default:
        break; // skipped packets and unknown types: payload skipped
    }
    // A zero-length packet has no Payload words, so it is ended here at once.
    if (m_length == 0)
        endPacket();
}

void LinePacketDecoder::endPacket()
{
    m_state = Sync0;
    switch (m_type) {
    case Info: {
        CAMERA_INFO* h = header();
        uint8_t* info = h->pInfo;
        const size_t bytes = static_cast<size_t>(m_length) * 2;
        h->nWidth = LineWidth;
        h->nHeight = LineHeight;
        h->nPixelSize = 8;
        h->nImageType = 0;
        // Each info word is read only when the payload reached its offset plus four bytes;
        // otherwise it is 0.
        h->nInfoWord0 = bytes >= InfoWord0Offset + 4 ? readLe32(info + InfoWord0Offset) : 0;
        h->nInfoWord6 = bytes >= InfoWord6Offset + 4 ? readLe32(info + InfoWord6Offset) : 0;
        h->nDataLength = LineWidth * LineHeight;
        h->nReserved36 = LineWidth * LineHeight;
        h->nReserved[LineModeMarkerIndex] = LineModeMarker;
        writeLe16(info + 30, 0x30);
        // An info packet that ran over into a later block pushes the pixels behind it.
        m_pixelOffset = m_blockIndex != m_infoBlock ? kInfoOffset + bytes : kPixelOffset;
        h->pData = m_buffer.get() + m_pixelOffset;
        if (m_lineCounter >= LineWidth)
            output();
        else
            m_headerSeen = true;
        break;
    }
    case FirstLine:
    case Line:
    case LastLine:
        if (!m_dest)
            break;
        ++m_lineCounter;
        if (m_type == LastLine && m_headerSeen)
            output();
        break;
    default:
        break;
    }
    m_dest = nullptr;
}

void LinePacketDecoder::output()
{
    uint8_t* buffer = m_pool.takeFree();
    if (!buffer) {
        StreamCounters::add(m_counters.framesDropped);
    } else {
        // Covers the header, the info area and the pixels through the last line, capped at the
        // working size; a pool buffer too small for that drops the frame.
        const size_t bytes = std::min(m_pixelOffset + static_cast<size_t>(LineWidth) * LineHeight, kWorkingSize);
        if (bytes > m_pool.bufferSize()) {
            StreamCounters::add(m_counters.blocksOutOfBounds);
            m_pool.giveBack(buffer);
        } else {
            std::memcpy(buffer, m_buffer.get(), bytes);
            CAMERA_INFO* h = reinterpret_cast<CAMERA_INFO*>(buffer);
            // Rebased onto the pool buffer, because the copied pointers still point into the
            // working buffer.
            h->pInfo = buffer + kInfoOffset;
            h->pData = buffer + m_pixelOffset;
            h->nFrameId = m_frameId;
            m_pool.pushReady(buffer);
            StreamCounters::add(m_counters.framesCompleted);
        }
    }
    // The working frame is closed whether or not a pool buffer was available.
    m_working = false;
    m_headerSeen = false;
}

} // namespace zv::usb3
