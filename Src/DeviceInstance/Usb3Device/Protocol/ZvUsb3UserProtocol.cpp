/*
 * Every read and write goes through tryExecuteCmd. Under m_cmdMutex it first drains owed late
 * replies, then makes up to kAttempts calls of executeCmd. Each attempt rebuilds m_cmd with
 * packetCmd, writes its bytes, collects the reply through waitCmdReply and appendReply, and judges
 * it with acceptReply. An attempt whose command went out but got no reply byte pushes an entry
 * onto m_owed. takeOwed later consumes that reply's bytes, using the length implied by its first
 * byte.
 */
#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "DeviceInstance/Usb3Device/Wire/UserProtocol.h"

namespace up = zv::usb3::userproto;
using Clock = std::chrono::steady_clock;

bool ZvUsb3UserProtocol::read(long address, void* buffer, long length, int timeoutMs)
{
    return tryExecuteCmd(address, buffer, length, timeoutMs, ZvUsb3UserProtocolCmd_Read);
}

bool ZvUsb3UserProtocol::write(long address, void* buffer, long length, int timeoutMs)
{
    return tryExecuteCmd(address, buffer, length, timeoutMs, ZvUsb3UserProtocolCmd_Write);
}

bool ZvUsb3UserProtocol::packetCmd(long address, const void* data, long length, E_ZvUsb3UserProtocolCmd command)
{
    // The command is reset for every attempt, so no reply bytes from an earlier attempt remain in
    // the buffer.
    m_cmd = StuZvUsb3UserProtocolCmd{};
    m_cmd.command = command;
    const auto addr = static_cast<uint32_t>(address);
    if (command == ZvUsb3UserProtocolCmd_Write) {
        if (length < 4 || !data)
            return false;
        // The caller's value is a host-order (little-endian) 32-bit number.
        const auto* b = static_cast<const uint8_t*>(data);
        // Example: bytes 78 56 34 12 give the value 0x12345678.
        const uint32_t value = static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                               static_cast<uint32_t>(b[1]) << 8 | b[0];
        m_cmd.sendLength = static_cast<uint32_t>(up::packWrite(addr, value, m_cmd.sendBuffer));
    } else {
        m_cmd.sendLength = static_cast<uint32_t>(up::packRead(addr, m_cmd.sendBuffer));
    }
    if (!m_bigEndian) // never the case: the cameras only speak most significant byte first
        std::reverse(m_cmd.sendBuffer + 1, m_cmd.sendBuffer + 3);
    return true;
}

bool ZvUsb3UserProtocol::waitCmdReply(E_ZvUsb3UserProtocolCmd command)
{
    m_cmd.replyLength = 0;
    // expected starts at the positive reply length for the command; appendReply may change it to
    // the refusal length.
    int32_t expected = command == ZvUsb3UserProtocolCmd_Read ? static_cast<int32_t>(up::ReadReplyLength)
                                                             : static_cast<int32_t>(up::WriteReplyLength);
    const auto start = Clock::now();
    for (;;) {
        uint8_t chunk[64];
        int got = static_cast<int>(sizeof chunk);
        const bool ok = readBytes(chunk, &got);
        // A failed channel read still ends the wait successfully if enough bytes were collected
        // before; otherwise the loop polls every kReplyPollMs.
        if (ok) {
            if (appendReply(m_cmd, &expected, chunk, got))
                return true;
        } else if (m_cmd.replyLength >= expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReplyPollMs));
        // After about 101 ms the attempt returns whether the last channel read succeeded, not
        // whether the reply is complete; acceptReply then judges what was collected.
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() > kReplyWindowNs)
            return ok;
    }
}

bool ZvUsb3UserProtocol::appendReply(StuZvUsb3UserProtocolCmd& cmd, int32_t* expected, const uint8_t* chunk,
                                     int length)
{
    // take is clamped to the room left, so a chunk beyond the 64 bytes is cut and a negative
    // length adds nothing.
    const int room = static_cast<int>(sizeof cmd.replyBuffer) - cmd.replyLength;
    const int take = std::clamp(length, 0, room);
    if (take > 0)
        std::memcpy(cmd.replyBuffer + cmd.replyLength, chunk, static_cast<size_t>(take));
    cmd.replyLength += take;
    // The switch to the refusal length happens only on the first byte, only while expected is
    // below 2 and only when that byte is not Ack. With a larger expected the count stays
    // unchanged.
    if (cmd.replyLength > 0 && cmd.replyBuffer[0] != up::Ack && *expected < 2 && cmd.replyLength <= 1) {
        *expected = static_cast<int32_t>(up::RefusalLength); // a refusal carries one more byte
        return false;
    }
    return cmd.replyLength >= *expected;
}

bool ZvUsb3UserProtocol::acceptReply(const StuZvUsb3UserProtocolCmd& cmd, void* data, long length)
{
    if (cmd.replyLength < 1 || cmd.replyBuffer[0] != up::Ack)
        return false;
    if (cmd.command == ZvUsb3UserProtocolCmd_Write)
        return true;
    // A read also needs the full reply length, at least 4 bytes of room and a non-null buffer;
    // anything less fails even after an Ack.
    if (cmd.replyLength < static_cast<int32_t>(up::ReadReplyLength) || length < 4 || !data)
        return false;
    const uint32_t value = up::replyValue(cmd.replyBuffer);
    auto* out = static_cast<uint8_t*>(data);
    // The value is stored least significant byte first, the same order packetCmd reads a value to
    // write.
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
    return true;
}

// timeoutMs is not used here; one attempt's wait is bounded by kReplyWindowNs.
bool ZvUsb3UserProtocol::executeCmd(long address, void* data, long length, int /*timeoutMs*/,
                                    E_ZvUsb3UserProtocolCmd command)
{
    // m_attemptSent tells tryExecuteCmd whether a reply may still be on its way. It stays false
    // when packing or sending fails.
    m_attemptSent = false;
    if (!packetCmd(address, data, length, command))
        return false;
    if (!writeBytes(m_cmd.sendBuffer, static_cast<int>(m_cmd.sendLength)))
        return false;
    m_attemptSent = true;
    return waitCmdReply(command) && acceptReply(m_cmd, data, length);
}

size_t ZvUsb3UserProtocol::takeOwed(const uint8_t* bytes, size_t length)
{
    size_t used = 0;
    while (used < length && !m_owed.empty()) {
        OwedReply& o = m_owed.front();
        // The first byte of each owed reply fixes its length: the refusal length if it is not Ack,
        // else the read or write reply length.
        if (o.seen == 0)
            o.first = bytes[used];
        ++o.seen;
        ++used;
        const int whole = o.first != up::Ack ? static_cast<int>(up::RefusalLength)
                          : o.command == ZvUsb3UserProtocolCmd_Read ? static_cast<int>(up::ReadReplyLength)
                                                                    : static_cast<int>(up::WriteReplyLength);
        if (o.seen >= whole)
            m_owed.pop_front();
    }
    return used;
}

void ZvUsb3UserProtocol::dropLateReplies()
{
    // The deadline counts from the last attempt that left a reply owed, not from now. So if that
    // attempt is already kLateReplyMs old, nothing is read and the owed list is just cleared.
    const auto deadline = m_owedSince + std::chrono::milliseconds(kLateReplyMs);
    while (!m_owed.empty() && Clock::now() < deadline) {
        uint8_t chunk[64];
        int got = static_cast<int>(sizeof chunk);
        if (readBytes(chunk, &got) && got > 0) {
            // Bytes beyond the owed replies answer nothing sent since: dropped as well.
            takeOwed(chunk, static_cast<size_t>(got));
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReplyPollMs));
    }
    // Replies that never came are forgiven; a camera that dropped a command must not stall every later one.
    m_owed.clear();
}

bool ZvUsb3UserProtocol::tryExecuteCmd(long address, void* data, long length, int timeoutMs,
                                       E_ZvUsb3UserProtocolCmd command)
{
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    if (!m_owed.empty())
        dropLateReplies();
    const auto start = Clock::now();
    for (int attemptsLeft = kAttempts; attemptsLeft > 0;) {
        const auto sent = Clock::now();
        const bool ok = executeCmd(address, data, length, timeoutMs, command);
        if (m_attemptSent && m_cmd.replyLength == 0) {
            // Not a byte came: the reply may still be on its way. A retry of the same command may take it (the
            // answers are alike), and then its own reply is the one on its way; either way one is dropped before
            // the next command.
            m_owed.push_back({command});
            m_owedSince = sent;
        }
        if (ok)
            return true;
        --attemptsLeft;
        // The pause also follows the last failed attempt.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        // The whole time spent so far comes off the budget after every attempt.
        timeoutMs -= static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        // Example: with timeoutMs 100, attempts ending at 30, 60 and 90 ms elapsed leave 70, then
        // 10, then a negative budget, which stops the loop.
        if (timeoutMs <= 0)
            break;
    }
    return false;
}
