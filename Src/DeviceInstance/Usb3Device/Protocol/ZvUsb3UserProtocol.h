#pragma once
// The USB3 cameras' user protocol: 'R'/'W', a 16-bit register address and a 32-bit value, answered by an ACK byte
// (and the value for a read). One 32-bit value per command; a whole command, retries included, runs under the
// command mutex so that commands from several threads never interleave on the byte channel.
//
// Replies carry no request id: the camera answers every command in order. An attempt that got no byte of its reply
// leaves that reply owed; before the next command is sent, owed replies that arrive (late) are read and dropped,
// up to kLateReplyMs after the attempt, so a late reply never passes for the answer to a later command.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "DeviceInstance/Usb3Device/Protocol/ProtocolBase.h"

enum E_ZvUsb3UserProtocolCmd : int32_t {
    ZvUsb3UserProtocolCmd_Read = 0,
    ZvUsb3UserProtocolCmd_Write = 1,
    ZvUsb3UserProtocolCmd_None = 2,
};

struct StuZvUsb3UserProtocolCmd {
    E_ZvUsb3UserProtocolCmd command = ZvUsb3UserProtocolCmd_None;
    uint8_t sendBuffer[64] = {};
    uint32_t sendLength = 0;
    uint8_t replyBuffer[64] = {};
    int32_t replyLength = 0;
};

class ZvUsb3UserProtocol : public ProtocolBase {
public:
    static constexpr int kAttempts = 4;
    static constexpr int kRetryPauseMs = 10;
    static constexpr int64_t kReplyWindowNs = 100999999;
    static constexpr int kReplyPollMs = 3;
    static constexpr int kLateReplyMs = 2000; // how long an unanswered attempt's reply is waited for and dropped

    ZvUsb3UserProtocol() = default;

    bool start() override { return true; }
    bool stop() override { return true; }
    // Reads the 32-bit register at the low 16 bits of address into buffer (host order); length must be >= 4.
    bool read(long address, void* buffer, long length, int timeoutMs) override;
    // Writes the 32-bit value held in host order in the first 4 bytes of buffer; fewer than 4 bytes fail.
    bool write(long address, void* buffer, long length, int timeoutMs) override;

    // Fills the current command; false for a write with fewer than 4 data bytes.
    bool packetCmd(long address, const void* data, long length, E_ZvUsb3UserProtocolCmd command);
    // Collects the reply of the current command into its reply buffer.
    bool waitCmdReply(E_ZvUsb3UserProtocolCmd command);
    // One attempt: send the command, wait for a positive reply, deliver a read value.
    bool executeCmd(long address, void* data, long length, int timeoutMs, E_ZvUsb3UserProtocolCmd command);
    // Up to kAttempts attempts, kRetryPauseMs apart, within timeoutMs, under the command mutex.
    bool tryExecuteCmd(long address, void* data, long length, int timeoutMs, E_ZvUsb3UserProtocolCmd command);

    // Reply parsing, without the channel: appends a received chunk to the reply (never beyond its 64 bytes) and
    // moves *expected to the refusal length when a refusal starts; true when the expected count is reached.
    static bool appendReply(StuZvUsb3UserProtocolCmd& cmd, int32_t* expected, const uint8_t* chunk, int length);
    // Judges a collected reply: true for a positive answer; a read also needs the value and room for it in data,
    // which then receives the value in host order.
    static bool acceptReply(const StuZvUsb3UserProtocolCmd& cmd, void* data, long length);

    // The command last prepared (for tests and diagnostics).
    const StuZvUsb3UserProtocolCmd& currentCmd() const { return m_cmd; }
    // Replies of earlier attempts still expected (under the command mutex; for tests).
    size_t owedReplies() const { return m_owed.size(); }
    // The channel was switched to another camera: nothing owed will come on it.
    void forgetOwedReplies()
    {
        std::lock_guard<std::mutex> lock(m_cmdMutex);
        m_owed.clear();
    }

private:
    struct OwedReply {
        E_ZvUsb3UserProtocolCmd command;
        int seen = 0;
        uint8_t first = 0;
    };
    // Reads and drops the replies still owed, until they are all in or their time is up.
    void dropLateReplies();
    // Takes bytes of owed replies; returns how many of the bytes belonged to them.
    size_t takeOwed(const uint8_t* bytes, size_t length);

    std::mutex m_cmdMutex;
    std::deque<OwedReply> m_owed;
    bool m_attemptSent = false; // the last attempt's command went out
    std::chrono::steady_clock::time_point m_owedSince{}; // the last attempt that left a reply owed
    StuZvUsb3UserProtocolCmd m_cmd;
    bool m_bigEndian = true; // address and value travel most significant byte first
};
