#pragma once
// The register frame of the USB3 cameras, both directions: a 0x7E flag, then a byte-stuffed body of opcode, length,
// address (most significant byte first), an optional status byte, the data and an optional CRC-8/MAXIM-DOW.
// Shared by the host (register commands, the pass-through channel), the emulated camera and the fuzzers.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv::usb3::regframe {

constexpr uint8_t Flag = 0x7E;
constexpr uint8_t Escape = 0x7D;
constexpr uint8_t EscapedFlag = 0x5E;   // 0x7D 0x5E stands for 0x7E
constexpr uint8_t EscapedEscape = 0x5D; // 0x7D 0x5D stands for 0x7D

// Opcode bits: 7-5 command type, 4-3 version (must be 0), 2-1 address width code w (2w + 2 bytes), 0 CRC present.
constexpr uint8_t TypeShift = 5;
constexpr uint8_t VersionMask = 0x18;
constexpr uint8_t VersionShift = 3;
constexpr uint8_t WidthMask = 0x06;
constexpr uint8_t CrcBit = 0x01;
constexpr uint8_t StatusType = 3; // frames of this command type carry a status byte after the address

constexpr uint8_t OpWrite = 0x03;       // type 0, 4-byte address, CRC
constexpr uint8_t OpRead = 0x43;        // type 2, 4-byte address, CRC, no data
constexpr uint8_t OpPassThrough = 0x22; // type 1, 4-byte address, no CRC
constexpr uint8_t OpReply = 0x63;       // type 3 (status byte), 4-byte address, CRC

constexpr uint32_t PassThroughAddress = 0x5AA555AA;
constexpr size_t MaxPassThroughPayload = 200; // payload bytes of one pass-through frame
constexpr size_t PassThroughPrefix = 2;       // n, 0 before the payload of an outgoing pass-through frame

constexpr size_t MaxAddressSize = 8;
constexpr size_t MaxBodySize = 2 + MaxAddressSize + 1 + 255 + 1;
// Frames are built in buffers of this size; a write of more data bytes than MaxWriteLength does not fit.
constexpr size_t FrameBufferSize = 512;
constexpr size_t MaxWriteLength = 248;

constexpr uint8_t commandType(uint8_t opcode) { return opcode >> TypeShift; }
constexpr uint8_t version(uint8_t opcode) { return (opcode & VersionMask) >> VersionShift; }
constexpr size_t addressSize(uint8_t opcode) { return 2u * ((opcode & WidthMask) >> 1) + 2u; }
constexpr bool hasCrc(uint8_t opcode) { return (opcode & CrcBit) != 0; }
constexpr bool hasStatus(uint8_t opcode) { return commandType(opcode) == StatusType; }

// Body bytes after the length byte: address, status, data, CRC.
constexpr size_t bodyTail(uint8_t opcode, uint8_t length)
{
    return addressSize(opcode) + (hasStatus(opcode) ? 1u : 0u) + length + (hasCrc(opcode) ? 1u : 0u);
}

// Worst-case size of a stuffed frame with this many body bytes (flag plus every byte escaped).
constexpr size_t maxWireSize(size_t bodyBytes) { return 1 + 2 * bodyBytes; }

// CRC-8/MAXIM-DOW: polynomial 0x31 reflected (0x8C), initial value 0, no final XOR. Check value of "123456789": 0xA1.
constexpr uint8_t crc8(const uint8_t* data, size_t length, uint8_t crc = 0)
{
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

// Builds the unescaped body. The length byte is dataLength. Returns the body size, or 0 when dataLength exceeds
// 255 or the body does not fit into capacity.
inline size_t packBody(uint8_t opcode, uint32_t address, const uint8_t* data, size_t dataLength, uint8_t* out,
                       size_t capacity, uint8_t status = 0)
{
    if (dataLength > 255)
        return 0;
    const size_t addr = addressSize(opcode);
    const size_t total = 2 + bodyTail(opcode, static_cast<uint8_t>(dataLength));
    if (total > capacity)
        return 0;
    size_t n = 0;
    out[n++] = opcode;
    out[n++] = static_cast<uint8_t>(dataLength);
    for (size_t i = 0; i < addr; ++i) {
        const size_t shift = 8 * (addr - 1 - i);
        out[n++] = shift < 32 ? static_cast<uint8_t>(address >> shift) : 0;
    }
    if (hasStatus(opcode))
        out[n++] = status;
    if (dataLength)
        std::memcpy(out + n, data, dataLength);
    n += dataLength;
    if (hasCrc(opcode)) {
        out[n] = crc8(out, n);
        ++n;
    }
    return n;
}

// Writes the flag and the stuffed body. Returns the wire size, or 0 when it does not fit into capacity.
inline size_t stuff(const uint8_t* body, size_t bodyLength, uint8_t* out, size_t capacity)
{
    size_t n = 0;
    if (capacity < 1)
        return 0;
    out[n++] = Flag;
    for (size_t i = 0; i < bodyLength; ++i) {
        const uint8_t b = body[i];
        const bool escaped = b == Flag || b == Escape;
        if (n + (escaped ? 2 : 1) > capacity)
            return 0;
        if (escaped) {
            out[n++] = Escape;
            out[n++] = b == Flag ? EscapedFlag : EscapedEscape;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

// A whole frame on the wire: body built and stuffed. Returns the wire size, or 0 when it does not fit.
inline size_t pack(uint8_t opcode, uint32_t address, const uint8_t* data, size_t dataLength, uint8_t* out,
                   size_t capacity, uint8_t status = 0)
{
    uint8_t body[MaxBodySize];
    const size_t bodyLength = packBody(opcode, address, data, dataLength, body, sizeof body, status);
    return bodyLength ? stuff(body, bodyLength, out, capacity) : 0;
}

// An outgoing pass-through frame: data field n, 0, then the n payload bytes (n <= MaxPassThroughPayload).
inline size_t packPassThrough(const uint8_t* payload, size_t n, uint8_t* out, size_t capacity)
{
    if (n > MaxPassThroughPayload)
        return 0;
    uint8_t data[PassThroughPrefix + MaxPassThroughPayload];
    data[0] = static_cast<uint8_t>(n);
    data[1] = 0;
    if (n)
        std::memcpy(data + PassThroughPrefix, payload, n);
    return pack(OpPassThrough, PassThroughAddress, data, n + PassThroughPrefix, out, capacity);
}

// Cuts a pass-through payload of any length into frames of at most MaxPassThroughPayload bytes and calls
// send(const uint8_t* frame, size_t size) for each, in order.
template <class Send> void packPassThroughFrames(const uint8_t* payload, size_t length, Send&& send)
{
    uint8_t frame[FrameBufferSize];
    for (size_t done = 0; done < length;) {
        const size_t piece = length - done < MaxPassThroughPayload ? length - done : MaxPassThroughPayload;
        const size_t n = packPassThrough(payload + done, piece, frame, sizeof frame);
        send(static_cast<const uint8_t*>(frame), n);
        done += piece;
    }
}

// A received frame; data points into the receiver and stays valid until the next byte is fed.
struct Frame {
    uint8_t opcode = 0;
    uint8_t length = 0;
    uint32_t address = 0; // the low 32 bits of a wider address
    uint8_t status = 0;
    const uint8_t* data = nullptr;
    size_t dataLength = 0;
};

// The receiving state machine. Its state survives from one chunk of bytes to the next, so a frame may arrive in
// any number of pieces. A new flag always starts a new frame; a frame ends when its announced size is reached.
class Receiver {
public:
    enum State : uint8_t { Idle = 1, Opcode = 2, Length = 4, Body = 8 };
    enum class Event { None, Frame, CrcError, VersionError };

    // Feeds one byte. After Event::Frame, frame() describes the frame; after CrcError computedCrc()/receivedCrc(),
    // after VersionError rejectedVersion() tell why it was dropped.
    Event feed(uint8_t byte)
    {
        if (byte == Flag) {
            m_state = Opcode;
            m_escape = false;
            m_count = 0;
            return Event::None;
        }
        if (byte == Escape) {
            if (m_state == Idle || m_escape)
                return goIdle();
            m_escape = true;
            return Event::None;
        }
        if (m_escape) {
            m_escape = false;
            if (byte == EscapedFlag)
                byte = Flag;
            else if (byte == EscapedEscape)
                byte = Escape;
            else
                return goIdle();
        }
        switch (m_state) {
        case Opcode:
            m_opcode = byte;
            if (m_opcode & VersionMask) {
                m_version = version(m_opcode);
                goIdle();
                return Event::VersionError;
            }
            m_state = Length;
            return Event::None;
        case Length:
            m_length = byte;
            m_expected = bodyTail(m_opcode, m_length);
            m_count = 0;
            m_state = Body;
            return Event::None;
        case Body:
            m_body[m_count++] = byte;
            return m_count == m_expected ? complete() : Event::None;
        default:
            return Event::None;
        }
    }

    // Feeds a chunk and calls onEvent(Event, const Receiver&) for every event other than None.
    template <class Fn> void feed(const uint8_t* bytes, size_t count, Fn&& onEvent)
    {
        for (size_t i = 0; i < count; ++i) {
            const Event e = feed(bytes[i]);
            if (e != Event::None)
                onEvent(e, *this);
        }
    }

    void reset() { goIdle(); }
    State state() const { return m_state; }
    const Frame& frame() const { return m_frame; }
    uint8_t computedCrc() const { return m_computedCrc; }
    uint8_t receivedCrc() const { return m_receivedCrc; }
    uint8_t rejectedVersion() const { return m_version; }

private:
    Event goIdle()
    {
        m_state = Idle;
        m_escape = false;
        m_count = 0;
        return Event::None;
    }

    Event complete()
    {
        m_state = Idle;
        size_t end = m_count;
        if (hasCrc(m_opcode)) {
            --end;
            const uint8_t head[2] = {m_opcode, m_length};
            m_computedCrc = crc8(m_body, end, crc8(head, 2));
            m_receivedCrc = m_body[end];
            if (m_computedCrc != m_receivedCrc)
                return Event::CrcError;
        }
        const size_t addr = addressSize(m_opcode);
        uint32_t address = 0;
        for (size_t i = 0; i < addr; ++i)
            address = address << 8 | m_body[i];
        size_t pos = addr;
        m_frame.opcode = m_opcode;
        m_frame.length = m_length;
        m_frame.address = address;
        m_frame.status = hasStatus(m_opcode) ? m_body[pos++] : 0;
        m_frame.data = m_body + pos;
        m_frame.dataLength = end - pos;
        return Event::Frame;
    }

    State m_state = Idle;
    bool m_escape = false;
    uint8_t m_opcode = 0;
    uint8_t m_length = 0;
    uint8_t m_version = 0;
    uint8_t m_computedCrc = 0;
    uint8_t m_receivedCrc = 0;
    size_t m_expected = 0;
    size_t m_count = 0;
    uint8_t m_body[MaxBodySize - 2] = {};
    Frame m_frame;
};

} // namespace zv::usb3::regframe
