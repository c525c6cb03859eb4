#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"

extern "C" {
GRAB_STATE vaduze_grab[GEV_MAX_CAMERAS];
GRAB_STATE* grab_parameter[GEV_MAX_CAMERAS];
IMAGE_QUEUE vaduze_common[GEV_MAX_CAMERAS];
RESEND_STATE vaduze_resend[GEV_MAX_CAMERAS];
}

namespace gev {

namespace {
constexpr uint32_t kDefaultPacketResend = 10;
}

void streamInit(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    grab_parameter[camNr - 1] = &vaduze_grab[camNr - 1];
    GRAB_STATE fresh{};
    fresh.sc_packet_resend = kDefaultPacketResend;
    fresh.cam_nr = cam.cam_nr;
    fresh.buffer_count = 4;
    fresh.count_error_images = 1;
    fresh.queue = &vaduze_common[camNr - 1];
    fresh.resend = &vaduze_resend[camNr - 1];
    vaduze_grab[camNr - 1] = fresh;
}

uint32_t streamStop(CAMERA_PARAM&)
{
    // No acquisition runs without the receiver's grab thread.
    return 0;
}

void streamClose(CAMERA_PARAM& cam)
{
    if (cam.sock_stream > 0)
        CloseSocket(cam.sock_stream);
    cam.sock_stream = 0;
    cam.stream_source_port = 0;
}

} // namespace gev
