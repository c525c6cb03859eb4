#pragma once
// Pieces of the session that GEVInit, GEVClose, the heartbeat and the message channel share.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

namespace gev {

constexpr uint32_t kDefaultTraversalInterval = 30;  // s

// Message channel set-up of an open camera with control access (GEVInit, and again after an access reset).
// Returns the status that ends GEVInit (0 when the camera simply has no usable message channel).
uint32_t setupMessageChannel(uint8_t camNr, bool reconnect);
// Starts the shared message thread when it does not run; creates the shared socket first.
bool startMessageThread(uint16_t port);
// Stops the shared message thread and closes its socket when no camera with control access is open any more.
void stopMessageThreadIfUnused();
// True when the heartbeat thread of the camera runs.
bool heartbeatRunning(uint8_t camNr);
// Wakes the heartbeat thread so that a new interval applies at once.
void wakeHeartbeat(uint8_t camNr);

// Number of open cameras other than camNr.
int otherOpenCameras(uint8_t camNr);

} // namespace gev
