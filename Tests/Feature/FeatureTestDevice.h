/*
 * Implements a fake device that serves a test-chosen description text and two 64 KiB register
 * spaces. `connectDevice` hands the text to the base class as XML data. `readMemory` and
 * `writeMemory` log every access and copy bytes into or out of the space chosen by port type.
 * Tests change registers behind the feature layer's back with the poke and peek helpers, then
 * inspect or reset the log. One mutex guards the spaces and the log, because the feature layer's
 * polling and notification threads call in concurrently with the test thread.
 */
#pragma once
// A device with two in-memory register spaces (port types 0 and 1), a description text of the test's choosing,
// an access log and injectable failures.

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceInstance/DeviceBase.h"

class FeatureTestDevice : public DeviceBase {
public:
    // One logged call; `port` keeps the raw port type value passed in, not the space index.
    struct Access {
        bool write;
        int port;
        long address;
        long length;
    };

    explicit FeatureTestDevice(std::string description) : m_description(std::move(description)) {}
    ~FeatureTestDevice() override { stopWorkers(); }

    // The buffer is the text followed by `kXmlPadding` zero bytes; the memset zeroes the whole
    // buffer, so every byte past the text is zero. Ownership of the buffer moves to the base
    // class.
    uint32_t connectDevice(_ZV_ACCESS_MODE_) override
    {
        const size_t size = m_description.size() + kXmlPadding;
        auto buffer = std::make_unique<unsigned char[]>(size);
        memset(buffer.get(), 0, size);
        memcpy(buffer.get(), m_description.data(), m_description.size());
        setXmlData(std::move(buffer), static_cast<uint32_t>(size));
        m_isConnected = true;
        return ZV_OK;
    }
    uint32_t disconnectDevice() override
    {
        m_isConnected = false;
        return ZV_OK;
    }
    uint32_t startGrabbing(FeatureBase*) override { return ZV_OK; }
    uint32_t stopGrabbing() override { return ZV_OK; }

    // The access is logged before `failReads` is checked, so failed reads still show up in
    // `accesses()`. `ZV_PORT_CONNECTOR` selects space 1; every other port type selects space 0.
    // The range check rejects any read past 0x10000 bytes; for example, address 0xFFFE with length
    // 4 returns the invalid-address status.
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accesses.push_back({false, port, address, length});
        if (failReads)
            return failStatus;
        auto& space = m_spaces[port == ZV_PORT_CONNECTOR ? 1 : 0];
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > space.size())
            return ZV_E_GIGE_INVALID_ADDRESS;
        memcpy(buffer, space.data() + address, static_cast<size_t>(length));
        return ZV_OK;
    }
    // `failReads` applies to reads only; writes always go through when in range.
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accesses.push_back({true, port, address, length});
        auto& space = m_spaces[port == ZV_PORT_CONNECTOR ? 1 : 0];
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > space.size())
            return ZV_E_GIGE_INVALID_ADDRESS;
        memcpy(space.data() + address, buffer, static_cast<size_t>(length));
        return ZV_OK;
    }

    // Little-endian 32-bit register value in a space, as the camera would change it.
    void poke32(int port, long address, uint32_t value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        memcpy(m_spaces[port].data() + address, &value, 4);
    }
    uint32_t peek32(int port, long address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint32_t value;
        memcpy(&value, m_spaces[port].data() + address, 4);
        return value;
    }
    void pokeBytes(int port, long address, const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        memcpy(m_spaces[port].data() + address, bytes.data(), bytes.size());
    }
    // Returns a copy taken under the lock, so a test can inspect it while worker threads keep
    // reading.
    std::vector<Access> accesses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accesses;
    }
    void clearAccesses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accesses.clear();
    }

    // While set, every `readMemory` call returns `failStatus` without touching the spaces.
    bool failReads = false;
    uint32_t failStatus = ZV_E_GIGE_TIMEOUT;

private:
    std::string m_description;
    std::mutex m_mutex;
    // Both spaces start zeroed, so unset registers, including limit registers, read as 0.
    std::vector<unsigned char> m_spaces[2] = {std::vector<unsigned char>(0x10000), std::vector<unsigned char>(0x10000)};
    std::vector<Access> m_accesses;
};
