// Register semantics of SimCamera: control, stream and timestamp registers, image geometry and acquisition.
#include "SimCamera.h"
#include "SimCameraInternal.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"
#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace zvsim {

using namespace zv::gige;
using namespace zvsim::detail;
namespace bs = zv::gige::bootstrap;

uint16_t SimCamera::readRegister(uint32_t address, uint32_t& value)
{
    // Live values such as CCP and timestamps are whatever DeviceMemory returns; this method adds
    // no register logic of its own.
    return m_memory.readWord(address, value);
}

uint16_t SimCamera::writeRegister(uint32_t address, uint32_t value, const Endpoint& from)
{
    const auto now = Clock::now();
    // CCP is handled before the write-access check, because a host without control must be able to
    // take it. On release, the channels are freed and the primary application registers are
    // zeroed; m_ccpValue mirrors CCP for status().
    if (address == bs::Ccp) {
        if (!m_access.writeCcp(from, value, now))
            return gvstatus::AccessDenied;
        if (!m_access.held())
            releaseChannels();
        m_memory.set(bs::Ccp, m_access.ccp());
        m_memory.set(bs::PrimaryApplicationIp, m_access.held() ? from.ip : 0);
        m_memory.set(bs::PrimaryApplicationPort, m_access.held() ? from.port : 0);
        m_ccpValue = m_access.ccp();
        return gvstatus::Success;
    }
    // Every register other than CCP needs write access, which ControlAccess decides from the
    // sender.
    if (!m_access.mayWrite(from))
        return gvstatus::AccessDenied;
    switch (address) {
    case bs::TimestampControl:
        // Reset is applied before latch, so a write with both bits latches a value near zero.
        if (value & bs::TimestampControlReset)
            m_tickBase = now;
        if (value & bs::TimestampControlLatch) {
            const uint64_t t = ticks();
            m_memory.set(bs::TimestampValueHigh, static_cast<uint32_t>(t >> 32));
            m_memory.set(bs::TimestampValueLow, static_cast<uint32_t>(t));
        }
        return gvstatus::Success;
    case bs::Scps0: {
        // Sizes below the IP/UDP overhead plus 8 are rejected. The fire bit is never stored, so
        // reading SCPS0 back never shows it; the test packet uses the stream configuration rebuilt
        // from the current registers.
        const uint32_t size = value & bs::ScpsSizeMask;
        if (size < kIpUdpOverhead + 8)
            return gvstatus::InvalidParameter;
        m_memory.set(bs::Scps0, value & ~bs::ScpsFireTestPacket);
        if (value & bs::ScpsFireTestPacket) {
            m_stream->setConfig(streamConfig());
            m_stream->fireTestPacket(size, (value & bs::ScpsDoNotFragment) != 0);
        }
        return gvstatus::Success;
    }
    case bs::Scp0:
        m_memory.set(bs::Scp0, value & 0xFFFF);
        return gvstatus::Success;
    case bs::HeartbeatTimeout:
        // The timeout has a floor of 500 ms: writing 100 stores 500.
        m_memory.set(bs::HeartbeatTimeout, std::max<uint32_t>(value, 500));
        return gvstatus::Success;
    case bs::CurrentIpConfig:
        // Only the persistent and DHCP bits are taken from the value; link-local is always set.
        m_memory.set(bs::CurrentIpConfig,
                     (value & (bs::IpConfigPersistent | bs::IpConfigDhcp)) | bs::IpConfigLinkLocal);
        return gvstatus::Success;
    default:
        break;
    }
    if (address >= kUserRegisterBase)
        return writeImageRegister(address, value);
    return m_memory.writeWord(address, value);
}

uint16_t SimCamera::writeImageRegister(uint32_t address, uint32_t value)
{
    // A geometry write is checked as a whole geometry with the new value substituted. Example:
    // sensor width 1280, width 1024 and offset X 300 give 1324 > 1280, so the write is rejected
    // and memory is left unchanged.
    const ImageRegisters& r = m_regs;
    if (address == r.width || address == r.height || address == r.offsetX || address == r.offsetY ||
        address == r.pixelFormat) {
        if (m_acquiring)
            return gvstatus::Busy;
        uint32_t w = m_memory.get(r.width), h = m_memory.get(r.height);
        uint32_t ox = m_memory.get(r.offsetX), oy = m_memory.get(r.offsetY), pf = m_memory.get(r.pixelFormat);
        (address == r.width ? w : address == r.height ? h : address == r.offsetX ? ox : address == r.offsetY ? oy : pf) =
            value;
        const uint64_t sw = m_memory.get(r.sensorWidth), sh = m_memory.get(r.sensorHeight);
        const bool ok = patternFormat(pf) && w >= 16 && w % 4 == 0 && ox % 4 == 0 && h >= 1 &&
                        uint64_t{w} + ox <= sw && uint64_t{h} + oy <= sh;
        if (!ok)
            return gvstatus::InvalidParameter;
        m_memory.set(address, value);
        updatePayloadSize();
        return gvstatus::Success;
    }
    if (address == r.acquisitionStart) {
        // A repeated start while acquiring keeps the current frame pacing instead of restarting
        // it.
        if (!m_acquiring)
            m_nextFrame = Clock::now();
        m_acquiring = true;
        return gvstatus::Success;
    }
    if (address == r.acquisitionStop) {
        m_acquiring = false;
        // Stop also drops queued triggers, so the next start begins without backlog.
        m_pendingTriggers = 0;
        return gvstatus::Success;
    }
    if (address == r.triggerSoftware) {
        // The software trigger acts only when the trigger source is 0; other sources accept the
        // write and do nothing.
        if (m_memory.get(r.triggerSource) == 0)
            softwareTrigger();
        return gvstatus::Success;
    }
    if (address == r.frameRate) {
        const double fps = bitsFloat(value);
        // The value is a float bit pattern. The range test is written so that NaN fails.
        if (!(fps >= 0.1 && fps <= 1000.0))
            return gvstatus::InvalidParameter;
    }
    if ((address == r.triggerMode || address == r.triggerSource) && value > 1)
        return gvstatus::InvalidParameter;
    // Only acquisition mode 0 is accepted.
    if (address == r.acquisitionMode && value != 0)
        return gvstatus::InvalidParameter;
    return m_memory.writeWord(address, value);
}

} // namespace zvsim
