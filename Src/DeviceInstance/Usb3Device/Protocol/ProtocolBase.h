#pragma once
// A control protocol: turns a register read or write into bytes on a byte channel and waits for the camera's
// answer. The channel is two callbacks, so a protocol knows nothing about USB; the device plugs its pass-through
// channel in.

#include <functional>

class ProtocolBase {
public:
    // On entry *length is the capacity of buffer; on success it receives the number of bytes delivered.
    using ReadCallback = std::function<bool(void* buffer, int* length)>;
    // Sends length bytes; true on success.
    using WriteCallback = std::function<bool(void* buffer, int length)>;

    ProtocolBase() = default;
    ProtocolBase(const ProtocolBase&) = delete;
    ProtocolBase& operator=(const ProtocolBase&) = delete;

    virtual ~ProtocolBase() = default;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool read(long address, void* buffer, long length, int timeoutMs) = 0;
    virtual bool write(long address, void* buffer, long length, int timeoutMs) = 0;

    // Replaces both callbacks; call it before the protocol is used.
    void registerCallBack(ReadCallback readCallback, WriteCallback writeCallback)
    {
        m_readCallback = std::move(readCallback);
        m_writeCallback = std::move(writeCallback);
    }

protected:
    bool readBytes(void* buffer, int* length) const { return m_readCallback && m_readCallback(buffer, length); }
    bool writeBytes(void* buffer, int length) const { return m_writeCallback && m_writeCallback(buffer, length); }

private:
    ReadCallback m_readCallback;
    WriteCallback m_writeCallback;
};
