// Transaction and channel parameters, the log mask.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

using namespace zv::gige;

extern "C" {

GEV_API uint32_t GEVSetReadWriteParameter(uint8_t cam_nr, uint32_t ack_timeout_ms, uint8_t retries)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    // The transaction mutex keeps these fields from changing while a register transaction of this
    // camera is using them.
    std::lock_guard lock(gev::transactionMutex(cam_nr));
    cam.ack_timeout = ack_timeout_ms;
    cam.retries = retries;
    gev::setAckWait(cam, ack_timeout_ms);
    return 0;
}

GEV_API uint32_t GEVGetReadWriteParameter(uint8_t cam_nr, uint32_t* ack_timeout_ms, uint8_t* retries)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (ack_timeout_ms == nullptr || retries == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    const CAMERA_PARAM& cam = gev::row(cam_nr);
    *ack_timeout_ms = cam.ack_timeout;
    *retries = cam.retries;
    return 0;
}

GEV_API uint32_t GEVSetChannelParameter(uint8_t cam_nr, CHANNEL_PARAMETER param)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    {
        std::lock_guard lock(gev::transactionMutex(cam_nr));
        cam.retries = param.retries;
        cam.ack_timeout = param.ack_timeout;
    }
    uint32_t heartbeatTimeout = 0;
    // Runs without the transaction mutex: GEVReadRegister's readChunk takes that same mutex
    // itself.
    const uint32_t status = GEVReadRegister(cam_nr, bootstrap::HeartbeatTimeout, 1, &heartbeatTimeout);
    if (status != 0)
        return status;
    // The interval is capped by the device's heartbeat timeout, with 200 ms of margin when
    // possible. Timeout 3000 and rate 5000 give 2800; timeout 150 and rate 500 give 150; timeout
    // 3000 and rate 1000 give 1000.
    const uint32_t interval = heartbeatTimeout < param.heartbeat_rate
                                  ? (heartbeatTimeout > 200 ? heartbeatTimeout - 200 : heartbeatTimeout)
                                  : param.heartbeat_rate;
    gev::store(cam.heartbeat_interval, interval);
    // Retaken only after the register read, which is why the retries and timeout are set in a
    // separate locked block above.
    std::lock_guard lock(gev::transactionMutex(cam_nr));
    cam.sc_timeout = param.sc_timeout;
    gev::store(gev::streamState(cam_nr).sc_packet_resend, param.sc_packet_resend);
    cam.image_wait_timeout = param.image_wait_timeout;
    gev::setAckWait(cam, param.ack_timeout);
    return 0;
}

GEV_API uint32_t GEVGetChannelParameter(uint8_t cam_nr, CHANNEL_PARAMETER* param)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (param == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    const CAMERA_PARAM& cam = gev::row(cam_nr);
    // The heartbeat rate reported back is the interval actually in use, which may be smaller than
    // the rate passed to GEVSetChannelParameter.
    param->heartbeat_rate = gev::load(cam.heartbeat_interval);
    param->ack_timeout = cam.ack_timeout;
    param->retries = cam.retries;
    param->sc_timeout = cam.sc_timeout;
    param->sc_packet_resend = gev::load(gev::streamState(cam_nr).sc_packet_resend);
    param->image_wait_timeout = cam.image_wait_timeout;
    return 0;
}

GEV_API uint32_t GEVSetDetailedLog(uint8_t cam_nr, uint8_t mask)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    // Stored atomically because traceRegisters and the log path read the mask from other threads
    // without a lock.
    gev::store(gev::row(cam_nr).log_mask, mask);
    return 0;
}

GEV_API uint32_t GEVGetDetailedLog(uint8_t cam_nr, uint8_t* mask)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (mask == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    *mask = gev::load(gev::row(cam_nr).log_mask);
    return 0;
}

} // extern "C"
