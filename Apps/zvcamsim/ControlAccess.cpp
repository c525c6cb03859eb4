/*
 * Tracks which endpoint holds the control channel and what the CCP register holds. writeCcp grants
 * or releases control, heard and expire run the heartbeat timeout, and mayRead and mayWrite gate
 * requests against the stored primary endpoint and privilege bits.
 */
#include "ControlAccess.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

namespace zvsim {

using namespace zv::gige;

bool ControlAccess::mayRead(const Endpoint& from) const
{
    // Reads are refused only to senders other than the primary, and only while exclusive access is
    // held.
    return !m_primary || *m_primary == from || (m_ccp & bootstrap::CcpExclusive) == 0;
}

bool ControlAccess::mayWrite(const Endpoint& from) const
{
    return m_primary && *m_primary == from;
}

bool ControlAccess::writeCcp(const Endpoint& from, uint32_t value, Clock::time_point now)
{
    if (m_primary && !(*m_primary == from))
        return false;
    const uint32_t privilege = value & (bootstrap::CcpExclusive | bootstrap::CcpControl);
    if (privilege == 0) {
        release();
        return true;
    }
    m_primary = from;
    // Exclusive wins when both bits are set.
    m_ccp = (privilege & bootstrap::CcpExclusive) ? bootstrap::CcpExclusive : bootstrap::CcpControl;
    // Keeps the switchover-enable bit and the upper 16 bits of the written value; the other low
    // bits are dropped.
    m_ccp |= value & (bootstrap::CcpSwitchoverEnable | 0xFFFF0000u);
    m_lastHeard = now;
    return true;
}

void ControlAccess::heard(const Endpoint& from, Clock::time_point now)
{
    if (isPrimary(from))
        m_lastHeard = now;
}

bool ControlAccess::expire(Clock::time_point now, uint32_t timeoutMs, bool heartbeatDisabled)
{
    if (!m_primary || heartbeatDisabled)
        return false;
    // Silence of exactly timeoutMs still counts as alive; control is released only beyond it.
    if (now - m_lastHeard <= std::chrono::milliseconds(timeoutMs))
        return false;
    release();
    return true;
}

void ControlAccess::takeOver(const Endpoint& other, uint32_t value, Clock::time_point now)
{
    // The reset comes first so that writeCcp does not refuse the new endpoint; a value with no
    // privilege bits simply leaves the device released.
    m_primary.reset();
    writeCcp(other, value, now);
}

void ControlAccess::release()
{
    m_primary.reset();
    m_ccp = 0;
}

} // namespace zvsim
