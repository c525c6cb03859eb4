/*
 * Emulates one camera behind a vendor control request and a bulk stream endpoint. Control
 * transfers branch three ways. A start request restarts the FrameStream and answers a tag. OUT
 * command data goes through the register-frame receiver to onFrame, which serves register reads
 * and writes and passes pass-through frames to the user-protocol parser in onUserBytes. Every
 * answer is packed and stuffed by reply into m_replies, or into m_heldReplies while a late reply
 * is pending, and IN command transfers drain it through takeReplies. A recursive mutex guards all
 * state except the atomic faults, which bulkIn and set read or change without it.
 */
#include "CameraModel.h"

#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"
#include "DeviceInstance/Usb3Device/Wire/UserProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zvusbsim {

namespace rf = zv::usb3::regframe;
namespace uc = zv::usb3::control;
namespace up = zv::usb3::userproto;

// A boolean fault is on for any non-zero value, and a numeric fault is truncated to 32 bits. An
// unknown key changes nothing and returns false.
bool Faults::set(const std::string& key, unsigned long value)
{
    if (key == "silent")
        silent = value != 0;
    else if (key == "stalled")
        stalled = value != 0;
    else if (key == "crc")
        corruptCrc = value != 0;
    else if (key == "short")
        shortTransfer = static_cast<uint32_t>(value);
    else if (key == "usbfs_mb")
        usbfsMb = static_cast<uint32_t>(value);
    else if (key == "late")
        lateReplyMs = static_cast<uint32_t>(value);
    else if (key == "partial")
        partialBlock = static_cast<uint32_t>(value);
    else if (key == "highspeed")
        highSpeed = value != 0;
    else
        return false;
    return true;
}

// Reads exactly eight bytes and assembles each 16-bit field low byte first: bytes 0x34, 0x12 at
// offsets 2 and 3 give value 0x1234.
ControlSetup ControlSetup::parse(const uint8_t* b)
{
    ControlSetup s;
    s.requestType = b[0];
    s.request = b[1];
    s.value = static_cast<uint16_t>(b[2] | b[3] << 8);
    s.index = static_cast<uint16_t>(b[4] | b[5] << 8);
    s.length = static_cast<uint16_t>(b[6] | b[7] << 8);
    return s;
}

// The model register is preset so user-protocol reads answer the configured model, and onUserBytes
// refuses every write to it.
CameraModel::CameraModel(const CameraSettings& settings) : m_settings(settings), m_stream(settings.stream)
{
    m_userRegisters[ModelRegister] = settings.model;
}

void CameraModel::setWriteHandler(uint32_t address, WriteHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_writeHandlers[address] = std::move(handler);
}

void CameraModel::setUserWriteHandler(uint16_t address, UserWriteHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_userWriteHandlers[address] = std::move(handler);
}

uint32_t CameraModel::userRegister(uint16_t address) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_userRegisters.find(address);
    return it == m_userRegisters.end() ? 0 : it->second;
}

void CameraModel::setUserRegister(uint16_t address, uint32_t value)
{
    std::lock_guard lock(m_mutex);
    m_userRegisters[address] = value;
}

void CameraModel::setStream(const StreamSettings& stream)
{
    std::lock_guard lock(m_mutex);
    m_stream.setSettings(stream);
}

StreamSettings CameraModel::streamSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_stream.pending();
}

CameraStats CameraModel::stats() const
{
    std::lock_guard lock(m_mutex);
    CameraStats s = m_stats;
    s.stream = m_stream.stats();
    return s;
}

// The request number is checked before locking, so any other request stalls with -EPIPE and
// touches no state. An OUT command always reports its full length as taken, whatever the receiver
// makes of the bytes.
int CameraModel::control(const ControlSetup& setup, uint8_t* data)
{
    if (setup.request != uc::Request)
        return -EPIPE;
    std::lock_guard lock(m_mutex);
    if (setup.requestType == uc::RequestTypeIn && setup.value == uc::ValueStart) {
        // The start reply is zero-filled and then the tag is copied in, so a short setup.length
        // cuts it. With setup.length 4 and a larger StartReplyLength, n is 4 and only the first
        // four tag bytes go out.
        const size_t n = std::min<size_t>(setup.length, uc::StartReplyLength);
        std::memset(data, 0, n);
        const char tag[] = "ZvUsbSim";
        std::memcpy(data, tag, std::min(n, sizeof tag - 1));
        ++m_stats.startRequests;
        // A camera stopped mid-block sends the rest of that block before its next leader.
        m_stream.start(Clock::now(), m_faults.partialBlock);
        return static_cast<int>(n);
    }
    if (setup.requestType == uc::RequestTypeOut && setup.value == uc::ValueCommand) {
        takeFrameBytes(data, setup.length);
        return setup.length;
    }
    if (setup.requestType == uc::RequestTypeIn && setup.value == uc::ValueCommand)
        return static_cast<int>(takeReplies(data, setup.length));
    return -EPIPE;
}

// Both fault checks run before the lock because the faults are atomics. With the short-transfer
// fault at 512, a 16384-byte request is served as a 512-byte one.
size_t CameraModel::bulkIn(uint8_t* out, size_t capacity, Clock::time_point now)
{
    if (m_faults.stalled)
        return 0;
    if (const uint32_t limit = m_faults.shortTransfer; limit > 0)
        capacity = std::min<size_t>(capacity, limit);
    std::lock_guard lock(m_mutex);
    // Returns 0 unless the stream has the whole capacity due by now, as FrameStream::read delivers
    // all or nothing.
    return m_stream.read(out, capacity, now);
}

void CameraModel::takeFrameBytes(const uint8_t* bytes, size_t length)
{
    // A CRC error is only counted and gets no reply, so the host sees silence. Each complete frame
    // is handed to onFrame while the mutex taken in control is still held.
    m_receiver.feed(bytes, length, [this](rf::Receiver::Event e, const rf::Receiver& r) {
        if (e == rf::Receiver::Event::CrcError)
            ++m_stats.crcErrors;
        else if (e == rf::Receiver::Event::Frame)
            onFrame(r.frame());
    });
}

void CameraModel::onFrame(const rf::Frame& frame)
{
    ++m_stats.registerFrames;
    // The address is tested before the command type, so every frame to the pass-through address is
    // user protocol, whatever its opcode.
    if (frame.address == rf::PassThroughAddress) {
        // Outgoing pass-through data starts with n, 0 before the n payload bytes.
        if (frame.dataLength < rf::PassThroughPrefix)
            return;
        // The count byte is capped at what the frame holds: data[0] = 10 with 8 data bytes and a
        // 2-byte prefix gives 6 payload bytes.
        const size_t n = std::min<size_t>(frame.data[0], frame.dataLength - rf::PassThroughPrefix);
        onUserBytes(frame.data + rf::PassThroughPrefix, n);
        return;
    }
    switch (rf::commandType(frame.opcode)) {
    case rf::commandType(rf::OpWrite): {
        // A registered handler replaces the store entirely. Its false return leaves the write
        // unanswered, and the written data is not stored.
        if (const auto h = m_writeHandlers.find(frame.address); h != m_writeHandlers.end()) {
            std::vector<uint8_t> data;
            if (h->second(frame, data))
                reply(rf::OpReply, frame.address, data.data(), data.size());
            return;
        }
        // operator[] creates the entry on the first write to an address. The reply echoes the data
        // as stored.
        auto& stored = m_registers[frame.address];
        stored.assign(frame.data, frame.data + frame.dataLength);
        reply(rf::OpReply, frame.address, stored.data(), stored.size());
        return;
    }
    case rf::commandType(rf::OpRead): {
        const auto it = m_registers.find(frame.address);
        // An address never written answers four zero bytes rather than an error.
        static const uint8_t zero[4] = {};
        if (it == m_registers.end())
            reply(rf::OpReply, frame.address, zero, sizeof zero);
        else
            reply(rf::OpReply, frame.address, it->second.data(), it->second.size());
        return;
    }
    default:
        return; // other command types are not served by this camera
    }
}

// Appends the new bytes to what is left from earlier frames, then parses every complete command
// from the front. Handlers run under the lock, and the recursive mutex lets them call back into
// the model.
void CameraModel::onUserBytes(const uint8_t* bytes, size_t length)
{
    m_stats.passThroughBytes += length;
    m_userInput.insert(m_userInput.end(), bytes, bytes + length);
    size_t pos = 0;
    while (pos < m_userInput.size()) {
        const uint8_t* cmd = m_userInput.data() + pos;
        const size_t left = m_userInput.size() - pos;
        // A command is recognised by its first byte alone. The break leaves an incomplete command
        // at pos so the next frame can complete it.
        if (cmd[0] == up::ReadCmd) {
            if (left < up::ReadCmdLength)
                break;
            const auto it = m_userRegisters.find(up::commandAddress(cmd));
            const uint32_t v = it == m_userRegisters.end() ? 0 : it->second;
            // The value follows the Ack most significant byte first: v = 0x0A gives Ack, 0, 0, 0,
            // 0x0A.
            const uint8_t answer[up::ReadReplyLength] = {up::Ack, static_cast<uint8_t>(v >> 24),
                                                         static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                                         static_cast<uint8_t>(v)};
            replyUser(answer, sizeof answer);
            pos += up::ReadCmdLength;
        } else if (cmd[0] == up::WriteCmd) {
            if (left < up::WriteCmdLength)
                break;
            const uint16_t address = up::commandAddress(cmd);
            const uint32_t value = up::commandValue(cmd);
            const auto handler = m_userWriteHandlers.find(address);
            // The value is stored when no handler exists or the handler accepts it. It is refused
            // when the address is ModelRegister or the handler returns false.
            if (address == ModelRegister ||
                (handler != m_userWriteHandlers.end() && !handler->second(address, value))) {
                const uint8_t answer[up::RefusalLength] = {UserProtocolNak, NakRefused};
                replyUser(answer, sizeof answer);
            } else {
                m_userRegisters[address] = value;
                const uint8_t answer[up::WriteReplyLength] = {up::Ack};
                replyUser(answer, sizeof answer);
            }
            pos += up::WriteCmdLength;
        } else {
            // Not a command: refuse the byte and look for the next command after it.
            const uint8_t answer[up::RefusalLength] = {UserProtocolNak, NakUnknownCommand};
            replyUser(answer, sizeof answer);
            ++pos;
        }
    }
    // Only the consumed bytes are dropped: a complete read followed by half a write keeps the half
    // for the next call.
    m_userInput.erase(m_userInput.begin(), m_userInput.begin() + static_cast<std::ptrdiff_t>(pos));
}

void CameraModel::reply(uint8_t opcode, uint32_t address, const uint8_t* data, size_t length)
{
    // Under the silent fault a reply is discarded, not queued, so clearing the fault later does
    // not bring it back.
    if (m_faults.silent)
        return;
    uint8_t body[rf::MaxBodySize];
    const size_t n = rf::packBody(opcode, address, data, length, body, sizeof body, 0);
    if (n == 0)
        return;
    // Only opcodes with a CRC are corrupted: the last body byte is flipped before stuffing, so the
    // frame stays well formed but fails its check.
    if (rf::hasCrc(opcode) && m_faults.corruptCrc)
        body[n - 1] ^= 0xFF;
    uint8_t wire[rf::maxWireSize(rf::MaxBodySize)];
    const size_t w = rf::stuff(body, n, wire, sizeof wire);
    // Replies leave in order: behind a late one, the later ones wait too.
    std::deque<uint8_t>& queue = m_holding ? m_heldReplies : m_replies;
    queue.insert(queue.end(), wire, wire + w);
}

void CameraModel::replyUser(const uint8_t* bytes, size_t length)
{
    // exchange(0) consumes the late fault so it applies to one reply only. If a hold is already
    // running, the new delay is consumed and ignored. The hold starts before this reply is queued,
    // so this reply and all later ones wait in m_heldReplies.
    if (const uint32_t late = m_faults.lateReplyMs.exchange(0); late > 0 && !m_holding) {
        m_holding = true;
        m_holdUntil = Clock::now() + std::chrono::milliseconds(late);
    }
    // Incoming pass-through frames carry the bytes as they are, without the n, 0 prefix.
    while (length > 0) {
        // Payloads are split into frames of at most 255 bytes: 600 bytes go out as 255, 255 and
        // 90.
        const size_t n = std::min<size_t>(length, 255);
        reply(rf::OpPassThrough, rf::PassThroughAddress, bytes, n);
        bytes += n, length -= n;
    }
}

size_t CameraModel::takeReplies(uint8_t* out, size_t capacity)
{
    // Silent returns nothing but keeps the queue, so replies queued before the fault are still
    // delivered after it is cleared.
    if (m_faults.silent)
        return 0;
    // Held replies are released only when the host asks after the deadline. They are appended
    // behind m_replies, so the order of replies is kept.
    if (m_holding && Clock::now() >= m_holdUntil) {
        m_replies.insert(m_replies.end(), m_heldReplies.begin(), m_heldReplies.end());
        m_heldReplies.clear();
        m_holding = false;
    }
    // Hands out at most capacity bytes, which may cut a frame. The rest stays queued for the next
    // IN request.
    const size_t n = std::min(capacity, m_replies.size());
    std::copy_n(m_replies.begin(), n, out);
    m_replies.erase(m_replies.begin(), m_replies.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

} // namespace zvusbsim
