#pragma once
// Who holds the control channel (CCP) and since when it was last heard from. Any application may read while
// nobody or a controlling application holds the device; only the primary application writes; with exclusive
// access nobody else gets an answer but ACCESS_DENIED.
#include "UdpSocket.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace zvsim {

class ControlAccess {
public:
    using Clock = std::chrono::steady_clock;

    bool mayRead(const Endpoint& from) const;
    bool mayWrite(const Endpoint& from) const;
    bool isPrimary(const Endpoint& from) const { return m_primary && *m_primary == from; }
    bool held() const { return m_primary.has_value(); }
    uint32_t ccp() const { return m_ccp; }
    std::optional<Endpoint> primary() const { return m_primary; }

    // CCP write: returns false (access denied) when another application holds the device.
    bool writeCcp(const Endpoint& from, uint32_t value, Clock::time_point now);
    void heard(const Endpoint& from, Clock::time_point now);
    // Releases control when the primary application stayed silent for longer than the timeout; true if released.
    bool expire(Clock::time_point now, uint32_t timeoutMs, bool heartbeatDisabled);
    // Another application takes control (fault injection).
    void takeOver(const Endpoint& other, uint32_t value, Clock::time_point now);
    void release();

private:
    std::optional<Endpoint> m_primary;
    uint32_t m_ccp = 0;
    Clock::time_point m_lastHeard{};
};

} // namespace zvsim
