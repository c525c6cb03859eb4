/*
 * Parses the control channel's "key value" fault settings into FaultSettings under one mutex and
 * bumps a version counter after each accepted change, so the camera thread can poll version()
 * cheaply and copy snapshot() only when something changed. The ccp-miss count lives outside the
 * settings: takeCcpMiss() uses it up one call at a time, and setting it does not bump the version.
 * Numbers are accepted in decimal, hex or octal notation, lists are comma separated, and a
 * rejected value yields an error text instead of an exception.
 */
#include "FaultPlan.h"

#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <sstream>

namespace zvsim {

namespace {

bool toUnsigned(const std::string& s, uint32_t& v)
{
    try {
        size_t used = 0;
        // Base 0 lets stoull pick the radix from the prefix, so "0x1F" and "31" both give 31, and
        // a leading 0 means octal.
        const unsigned long long x = std::stoull(s, &used, 0);
        // Requiring every character to be used rejects trailing text such as "12abc"; values above
        // 32 bits are rejected instead of being truncated.
        if (used != s.size() || x > 0xFFFFFFFFull)
            return false;
        v = static_cast<uint32_t>(x);
        return true;
    } catch (...) {
        return false;
    }
}

bool toList(const std::string& s, std::set<uint32_t>& out)
{
    out.clear();
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // Empty items and the word "none" are skipped, so "none" gives an empty set and "1,,3"
        // gives {1, 3}.
        if (item.empty() || item == "none")
            continue;
        uint32_t v;
        if (!toUnsigned(item, v))
            return false;
        out.insert(v);
    }
    return true;
}

bool toCommand(const std::string& s, uint16_t& code)
{
    using namespace zv::gige;
    // Only these four names are recognised; apply's pending-on treats any other word as an address
    // or as an error.
    if (s == "readreg") code = gvcp::ReadReg;
    else if (s == "writereg") code = gvcp::WriteReg;
    else if (s == "readmem") code = gvcp::ReadMem;
    else if (s == "writemem") code = gvcp::WriteMem;
    else return false;
    return true;
}

} // namespace

// Each true return uses up one of the misses set by "ccp-miss N"; once the count reaches 0, every
// call returns false until it is set again.
bool FaultPlan::takeCcpMiss()
{
    std::lock_guard lock(m_mutex);
    if (m_ccpMisses == 0)
        return false;
    --m_ccpMisses;
    return true;
}

FaultSettings FaultPlan::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

std::string FaultPlan::apply(const std::string& key, const std::string& value)
{
    // The whole update runs under the same mutex as snapshot(), so the camera thread never copies
    // a half-applied setting.
    std::lock_guard lock(m_mutex);
    FaultSettings& s = m_settings;
    uint32_t v = 0;
    bool ok = true;
    if (key == "loss") {
        double ratio = -1.0;
        try {
            ratio = std::stod(value);
        } catch (...) {
        }
        // A value that stod cannot parse stays at -1 and fails this range check, so "abc" is
        // rejected along with 1.5.
        ok = ratio >= 0.0 && ratio <= 1.0;
        if (ok)
            s.lossRatio = ratio;
    } else if (key == "burst") {
        // "LENGTH:EVERY", e.g. 3:100; "0" switches it off.
        const auto colon = value.find(':');
        uint32_t len = 0, every = 0;
        // "3:100" gives length 3 and period 100. The length must be smaller than the period, so
        // "5:5" is rejected, while "0:10" passes with a length of 0.
        ok = (value == "0") || (colon != std::string::npos && toUnsigned(value.substr(0, colon), len) &&
                                toUnsigned(value.substr(colon + 1), every) && len < every);
        if (ok) {
            s.burstLength = value == "0" ? 0 : len;
            s.burstEvery = value == "0" ? 0 : every;
        }
    } else if (key == "drop-ids") {
        ok = toList(value, s.dropPacketIds);
    } else if (key == "reorder") {
        ok = toUnsigned(value, v);
        s.reorder = v != 0;
    } else if (key == "mute") {
        // Seconds of silence starting now.
        double seconds = -1.0;
        try {
            seconds = std::stod(value);
        } catch (...) {
        }
        // Fractions are allowed and cut to whole milliseconds, so 1.5 mutes for 1500 ms. A value
        // of 0 sets the end to now, which ends any mute in progress.
        ok = seconds >= 0 && seconds <= 3600;
        if (ok)
            s.muteUntil = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    } else if (key == "ack-delay") {
        // Capped at one minute, so "60000" is accepted and "60001" is rejected.
        ok = toUnsigned(value, v) && v <= 60000;
        if (ok)
            s.ackDelayMs = v;
    } else if (key == "foreign-ack") {
        ok = toUnsigned(value, v);
        s.foreignAck = v != 0;
    } else if (key == "truncate-discovery") {
        ok = toUnsigned(value, v);
        s.truncateDiscovery = v != 0;
    } else if (key == "pending-ms") {
        ok = toUnsigned(value, v) && v <= 65535;
        if (ok)
            s.pendingMs = v;
    } else if (key == "pending-on") {
        // Comma list of addresses and command names (readreg, writereg, readmem, writemem).
        s.pendingAddresses.clear();
        s.pendingCommands.clear();
        std::stringstream ss(value);
        std::string item;
        // Parsing stops at the first word that is neither a command name nor a number; the error
        // is then reported below.
        while (ok && std::getline(ss, item, ',')) {
            uint16_t code;
            if (item.empty() || item == "none")
                continue;
            if (toCommand(item, code))
                s.pendingCommands.insert(code);
            else if (toUnsigned(item, v))
                s.pendingAddresses.insert(v);
            else
                ok = false;
        }
    } else if (key == "pending-silent") {
        ok = toUnsigned(value, v);
        s.pendingSilent = v != 0;
    } else if (key == "forceip-broadcast") {
        ok = toUnsigned(value, v);
        s.forceIpBroadcast = v != 0;
    } else if (key == "discovery-status") {
        // The value goes into a 16-bit status field, so anything above 0xFFFF is rejected rather
        // than truncated.
        ok = toUnsigned(value, v) && v <= 0xFFFF;
        if (ok)
            s.discoveryStatus = static_cast<uint16_t>(v);
    } else if (key == "stray-message") {
        ok = toUnsigned(value, v);
        s.strayMessage = v != 0;
    } else if (key == "fail-write") {
        ok = toList(value, s.failWrites);
    } else if (key == "ccp-miss") {
        // The counter is stored directly in the plan, which is why this branch returns on its own
        // without bumping the version.
        ok = toUnsigned(value, v) && v <= 1000;
        if (ok)
            m_ccpMisses = v;
        return ok ? "" : "bad value '" + value + "' for " + key; // counted here, not part of the snapshot
    } else {
        return "unknown fault '" + key + "'";
    }
    if (!ok)
        return "bad value '" + value + "' for " + key;
    // Only accepted changes reach this line. The camera thread compares version() with the value
    // it last saw to decide whether to take a new snapshot.
    m_version.fetch_add(1, std::memory_order_acq_rel);
    return "";
}

} // namespace zvsim
