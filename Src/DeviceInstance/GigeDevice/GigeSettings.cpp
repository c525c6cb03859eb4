// Channel settings of an open camera: heartbeat time-out, filter driver, packet resend, host-library log level.
#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <cmath>

#include <spdlog/spdlog.h>

#include "DeviceInstance/GigeDevice/GigeStatus.h"
#include "DeviceInstance/GigeDevice/GigeStreamHooks.h"

namespace {
constexpr uint32_t kGvspOverhead = 36; // IP, UDP and GVSP headers of one stream packet
// setPacketResend accepts 1 to 1000 ms or exactly this value; anything from 1001 to 65534 is
// rejected.
constexpr uint16_t kResendTimeoutUnlimited = 65535;
// setPacketResendSub uses this in place of the unlimited time-out unless trigger mode is on and
// packet resend is enabled.
constexpr uint32_t kResendTimeoutDefault = 200;

uint16_t low(uint32_t gevStatus)
{
    return static_cast<uint16_t>(gevStatus & 0xFFFFu);
}
} // namespace

// Returns GEVSetHeartbeatRate's raw status, without passing it through loc_transformToZvError.
uint32_t GigeDevice::setHeartbeatTimeout(uint32_t ms)
{
    spdlog::debug("func:{}, timeout={} ", __func__, ms);
    return GEVSetHeartbeatRate(m_cameraId, ms);
}

uint32_t GigeDevice::setFilterDriver(bool enable)
{
    if (!m_isConnected) {
        spdlog::error("func:{}, m_isConnected={}", __func__, m_isConnected.load());
        return ZV_E_STATE;
    }
    // Asking for the current state does nothing. m_filterDriverEnabled changes only after the hook
    // succeeds, so a failure leaves the old state.
    if (enable == m_filterDriverEnabled)
        return ZV_OK;
    const uint32_t status = enable ? gigehooks::initFilterDriver(m_cameraId) : gigehooks::closeFilterDriver(m_cameraId);
    if (low(status) != 0) {
        spdlog::error("func:{}, bEnable:{}, error:0x{:04x}!", __func__, enable, low(status));
        return loc_transformToZvError(status);
    }
    m_filterDriverEnabled = enable;
    return ZV_OK;
}

uint32_t GigeDevice::getFilterDriver(bool* enabled)
{
    if (enabled == nullptr)
        return ZV_E_PARAMETER;
    *enabled = m_filterDriverEnabled;
    return ZV_OK;
}

uint32_t GigeDevice::setPacketResend(bool enable, uint8_t percent, uint16_t timeoutMs)
{
    if (percent < 1 || percent > 100 || timeoutMs == 0 || (timeoutMs > 1000 && timeoutMs < kResendTimeoutUnlimited))
        return ZV_E_PARAMETER;
    if (!m_isConnected)
        return ZV_E_STATE;
    uint8_t on = 0;
    uint32_t status = gigehooks::getPacketResend(m_cameraId, &on);
    // Lack of support is checked before the general error test, so it is reported as ZV_E_SUPPORT
    // rather than as a converted status.
    if (low(status) == GEV_STATUS_NOT_SUPPORTED) {
        spdlog::error("func:{}, GEV Packet Resend Not Suppported", __func__);
        return ZV_E_SUPPORT;
    }
    if (low(status) != 0) {
        spdlog::error("func:{}, GEVGetPacketResend error:0x{:04x}!", __func__, low(status));
        return loc_transformToZvError(status);
    }
    // The camera's resend switch is written only when it differs from the request.
    if ((on != 0) != enable) {
        status = gigehooks::setPacketResend(m_cameraId, enable ? 1 : 0);
        if (low(status) != 0) {
            spdlog::error("func:{}, GEVSetPacketResend error:0x{:04x}!", __func__, low(status));
            return loc_transformToZvError(status);
        }
    }
    // These are stored before the grabbing check. startGrabbingSub calls setPacketResendSub, so
    // they take effect at the next start, although a changed switch was already written above.
    m_resendPercent = percent;
    m_resendTimeout = timeoutMs;
    if (!m_isAcquisitionStopped)
        return ZV_E_CALLORDER; // applies at the next start
    return setPacketResendSub();
}

// Counts the packets needed to carry the payload and returns the given percent of them, truncated.
// For example, payload 1,000,000 and packet 1500 give 1464 data bytes per packet and 684 packets;
// 10% of that is 68. A packet size of 0, which is the value before findMaxPacketSize succeeds,
// gives 0.
uint32_t GigeDevice::resendPacketCount(uint32_t payloadSize, uint32_t packetSize, uint8_t percent)
{
    if (packetSize <= kGvspOverhead)
        return 0;
    const uint64_t data = packetSize - kGvspOverhead;
    // Rounds up, so the last partial packet is counted.
    const uint64_t packets = (payloadSize + data - 1) / data;
    return static_cast<uint32_t>(std::trunc(static_cast<double>(percent) / 100.0 * static_cast<double>(packets)));
}

uint32_t GigeDevice::setPacketResendSub()
{
    uint8_t on = 0;
    uint32_t status = gigehooks::getPacketResend(m_cameraId, &on);
    // Unlike setPacketResend, lack of support is tolerated here and counts as resend off, so a
    // start on such a camera goes on.
    if (low(status) != 0 && low(status) != GEV_STATUS_NOT_SUPPORTED) {
        spdlog::error("func:{}, GEVGetPacketResend error: 0x{:04x}.", __func__, low(status));
        return loc_transformToZvError(status);
    }
    const bool resendOn = low(status) == 0 && on != 0;
    CHANNEL_PARAMETER param{};
    status = GEVGetChannelParameter(m_cameraId, &param);
    // The parameters are written back only if they were read. A failure of either call reaches the
    // error branch below.
    if (low(status) == 0) {
        param.sc_timeout = m_resendTimeout;
        // For example, 65535 with trigger mode off becomes 200 ms. With trigger mode on and resend
        // enabled, 65535 is kept.
        if (m_resendTimeout == kResendTimeoutUnlimited && !(m_isTriggerModeOn && resendOn))
            param.sc_timeout = kResendTimeoutDefault;
        param.sc_packet_resend = resendPacketCount(m_payloadSize, m_packetSize, m_resendPercent);
        status = GEVSetChannelParameter(m_cameraId, param);
    }
    if (low(status) != 0) {
        spdlog::error("func:{}, GEVGetChannelParameter error: 0x{:04x}.", __func__, low(status));
        return loc_transformToZvError(status);
    }
    spdlog::info("func:{}, sc_timeout:{}ms, sc_packet_resend:{}, m_isTriggerModeOn:{}, isResendEnabled:{}, "
                 "m_filterDriverEnabled={}",
                 __func__, param.sc_timeout, param.sc_packet_resend, m_isTriggerModeOn.load(), resendOn,
                 m_filterDriverEnabled);
    return ZV_OK;
}

uint32_t GigeDevice::getPacketResend(bool* enable, uint8_t* percent, uint16_t* timeoutMs)
{
    if (enable == nullptr || percent == nullptr || timeoutMs == nullptr)
        return ZV_E_PARAMETER;
    if (!m_isConnected) {
        spdlog::error("func:{}, m_isConnected={}!", __func__, m_isConnected.load());
        return ZV_E_STATE;
    }
    uint8_t on = 0;
    const uint32_t status = gigehooks::getPacketResend(m_cameraId, &on);
    // A camera without packet resend is reported as disabled rather than as an error.
    if (low(status) == GEV_STATUS_NOT_SUPPORTED) {
        spdlog::info("func:{}, GEV Packet Resend Not Suppported", __func__);
        on = 0;
    } else if (low(status) != 0) {
        spdlog::error("func:{}, GEVGetPacketResend error:0x{:04x}", __func__, low(status));
        return loc_transformToZvError(status);
    }
    CHANNEL_PARAMETER param{};
    const uint32_t channel = GEVGetChannelParameter(m_cameraId, &param);
    if (low(channel) != 0) {
        spdlog::error("func:{}, GEVGetChannelParameter error:0x{:04x}", __func__, low(channel));
        return loc_transformToZvError(channel);
    }
    *enable = on != 0;
    *percent = m_resendPercent;
    *timeoutMs = static_cast<uint16_t>(param.sc_timeout);
    return ZV_OK;
}

// The process log level decides what the host library reports. Warnings and errors always come through: they
// carry the loss of a camera.
uint8_t GigeDevice::gevLogMask(int spdlogLevel)
{
    // Lower spdlog levels give the host library wider masks. Warn, error, critical and off all
    // fall to the default.
    switch (spdlogLevel) {
    case spdlog::level::trace:
        return 0x37;
    case spdlog::level::debug:
        return 0x17;
    case spdlog::level::info:
        return 0x07;
    default:
        return GEV_LOG_WARNING | GEV_LOG_ERROR;
    }
}

void GigeDevice::setLogLevel()
{
    // The default logger's level is read only when this runs, so a later change of level reaches
    // the host library only on the next call.
    const uint8_t flags = gevLogMask(spdlog::default_logger_raw()->level());
    const uint32_t status = GEVSetDetailedLog(m_cameraId, flags);
    spdlog::info("func:{} GEVSetDetailedLog flags={}, ret:0x{:04x}", __func__, flags, low(status));
}

// acquireImgLoop calls this at most once per report interval, when a wait yields neither an image
// nor a geometry mismatch. It reports only at debug level.
void GigeDevice::printGevConnection()
{
    uint8_t status = 0xFF;
    uint8_t ready = 0;
    GEVGetConnectionStatus(m_cameraId, &status, &ready);
    switch (status) {
    case GEV_CONNECTION_OK:
        spdlog::debug("func:{}, GEV_CONNECTION_STATUS: OK", __func__);
        break;
    case GEV_CONNECTION_TIMEOUT:
        spdlog::debug("func:{}, GEV_CONNECTION_STATUS: TIMEOUT", __func__);
        break;
    case GEV_CONNECTION_ACCESS_DENIED:
        spdlog::debug("func:{}, GEV_CONNECTION_STATUS: ACCESS_DENIED", __func__);
        break;
    default:
        spdlog::debug("func:{}, GEV_CONNECTION_STATUS: UNKNOWN", __func__);
        break;
    }
}
