#pragma once
// The stream receiver's per-camera rows as far as the session uses them: the session points a camera at its rows
// when it opens and releases the stream channel when it closes. The receiver itself (grab thread, image queue,
// resend) extends GRAB_STATE and these three functions.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

extern "C" {

struct GRAB_STATE {
    uint32_t sc_packet_resend;  // most packets requested again for one image
    uint32_t cam_nr;
};

extern GRAB_STATE vaduze_grab[GEV_MAX_CAMERAS];
extern GRAB_STATE* grab_parameter[GEV_MAX_CAMERAS];

} // extern "C"

namespace gev {

inline GRAB_STATE& streamState(uint8_t camNr) { return vaduze_grab[camNr - 1]; }

// Resets the camera's stream rows with their defaults (GEVInit).
void streamInit(CAMERA_PARAM& cam);
// Stops a running acquisition of the camera; 0 when none runs (GEVClose).
uint32_t streamStop(CAMERA_PARAM& cam);
// Closes the stream channel socket and forgets the stream ports (GEVClose and the rollback of GEVInit).
void streamClose(CAMERA_PARAM& cam);

} // namespace gev
