#pragma once
// One GVCP request/acknowledge exchange on a camera's control socket: sending, waiting, resending and matching.
// Register and memory transactions differ in a few rules, which the caller selects.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevAck.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

namespace gev {

struct TransactionRules {
    uint16_t expectedAck = 0;
    size_t receiveSize = 0;       // bytes received per datagram
    bool memory = false;          // memory rules: a failed send ends the call; after any answer no resend
    bool markPending = false;     // READREG: flag the pending-ack wait for the heartbeat
    uint32_t receiveError = 0;    // status of a failing receive
    const char* pendingFormat = "";  // log line of a PENDING_ACK (address, ms)
    const char* sentFormat = nullptr; // log line after a send (address, s, us, attempt, limit); none for memory
    const char* sendFailFormat = "";  // log line of a failed send (bytes, result, errno)
};

struct TransactionResult {
    uint32_t status = 0;
    bool answered = false;        // an acknowledge of this request arrived
    uint8_t ack[576];             // the completing acknowledge
    AckMatch match;
};

// Runs the exchange under the caller's hold of the transaction mutex; address is for the log lines.
void runTransaction(CAMERA_PARAM& cam, const uint8_t* cmd, size_t cmdSize, uint16_t requestId, uint32_t address,
                    const TransactionRules& rules, TransactionResult& out);

} // namespace gev
