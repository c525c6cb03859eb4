/*
 * Sends one GVCP command on the camera's control socket and waits for its acknowledge. After each
 * silent wait it resends, until cam.retries sends (at least one) have gone out. Each received
 * datagram is classified by matchAck: ignored ones are skipped. A pending acknowledge lengthens
 * the next wait to the time it names and, when asked, flags that wait for the heartbeat. A
 * complete, failed or wrong-code answer ends the exchange. The outcome is left in out: the status,
 * whether this request was answered, the last datagram and its match.
 */
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevTransaction.h"

#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <algorithm>
#include <sys/socket.h>

namespace gev {

namespace {
// A camera that keeps answering with foreign ids or pending acknowledges must not hold a caller forever.
constexpr unsigned kMaxDatagramsPerTransaction = 256;
// After a failed send the register path waits only this long before counting the attempt as timed
// out and sending again.
constexpr uint32_t kSendFailureWaitMs = 20;
}

void runTransaction(CAMERA_PARAM& cam, const uint8_t* cmd, size_t cmdSize, uint16_t requestId, uint32_t address,
                    const TransactionRules& rules, TransactionResult& out)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    const uint32_t limit = std::max<uint32_t>(cam.retries, 1);  // 0 retries would never send
    const uint32_t ackWait = ackWaitMs(cam);
    // Capped at the ack buffer, so a receive never writes past out.ack.
    const size_t receiveSize = std::min(rules.receiveSize, sizeof out.ack);
    uint32_t attempts = 0;
    unsigned datagrams = 0;
    bool send = true;
    uint32_t waitMs = ackWait;
    out.answered = false;
    // Whatever ends the exchange (answer, time-out, socket error), the heartbeat must not go on waiting for it.
    struct PendingClear {
        CAMERA_PARAM& cam;
        bool active;
        ~PendingClear()
        {
            if (active)
                store(cam.pending_ack_in_progress, 0u);
        }
    } pendingClear{cam, rules.markPending};
    for (;;) {
        if (send) {
            send = false;
            const long sent = sendTo(cam.sock_ctrl, cmd, cmdSize, cam.camera_ip, zv::gige::kGvcpPort);
            if (sent != static_cast<long>(cmdSize)) {
                set_error_string(camNr, GEV_LOG_WARNING, rules.sendFailFormat, static_cast<int>(cmdSize),
                                 static_cast<int>(sent), getErrorCode());
                if (rules.memory) {
                    out.status = lib(GEV_STATUS_SEND_ERROR);
                    return;
                }
                waitMs = kSendFailureWaitMs;
            } else {
                if (rules.sentFormat)
                    set_error_string(camNr, GEV_LOG_VERBOSE, rules.sentFormat, address, static_cast<int>(cam.ack_wait_s),
                                 static_cast<int>(cam.ack_wait_us), static_cast<int>(attempts),
                                 static_cast<int>(limit));
                waitMs = ackWait;
            }
        }
        const int ready = waitReadable(cam.sock_ctrl, waitMs);
        if (ready < 0) {
            out.status = lib(GEV_STATUS_SOCKET_ERROR);
            return;
        }
        if (ready == 0) {
            // Memory rule: once any datagram has arrived, a silence ends the call with a time-out
            // instead of a resend.
            if (rules.memory && datagrams > 0)
                attempts = limit;
            // With 3 retries the command is sent at attempts 0, 1 and 2, and the third silence
            // returns a time-out.
            if (++attempts < limit) {
                send = true;
                continue;
            }
            out.status = lib(GEV_STATUS_TIMEOUT);
            return;
        }
        const long n = recv(cam.sock_ctrl, out.ack, receiveSize, 0);
        if (n < 0) {
            out.status = rules.receiveError;
            return;
        }
        // Ignored datagrams count too, so a stream of them ends the call after 256.
        if (++datagrams > kMaxDatagramsPerTransaction) {
            out.status = lib(GEV_STATUS_TIMEOUT);
            return;
        }
        out.match = matchAck(out.ack, static_cast<size_t>(n), requestId, rules.expectedAck);
        // Every datagram restarts the full wait rather than the time left.
        waitMs = ackWait;
        switch (out.match.kind) {
        case AckKind::Ignored:
            continue;
        case AckKind::Pending:
            out.answered = true;
            // No resend follows a pending acknowledge. The next wait lasts the time the camera
            // asked for, and the heartbeat deadline adds one normal wait to it.
            waitMs = out.match.pendingMs;
            if (rules.markPending) {
                store(cam.pending_ack_deadline, GetTickCount() + out.match.pendingMs + ackWait);
                store(cam.pending_ack_in_progress, 1u);
            }
            set_error_string(camNr, GEV_LOG_INFO, rules.pendingFormat, address,
                             static_cast<int>(out.match.pendingMs));
            continue;
        case AckKind::Failed:
            out.answered = true;
            out.status = out.match.status;
            return;
        case AckKind::WrongCode:
            out.answered = true;
            out.status = lib(GEV_STATUS_INVALID_ACK);
            return;
        case AckKind::Complete:
            out.answered = true;
            out.status = 0;
            return;
        }
    }
}

} // namespace gev
