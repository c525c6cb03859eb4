#pragma once
// The run-time control channel: one text command per UDP datagram to a port of the simulator (127.0.0.1 or a
// bench address, never a real network),
// answered with "ok", "error: ..." or a status line. Commands:
//   <camera|all> fault KEY VALUE     loss, burst, drop-ids, reorder, mute, ack-delay, foreign-ack,
//                                    truncate-discovery, pending-ms, pending-on
//   <camera|all> trigger             software trigger
//   <camera|all> steal-control [1|2] another application takes exclusive (1) or control (2) access
//   <camera|all> event ID [HEXDATA]  EVENT (or EVENTDATA with data) on the message channel
//   <camera|all> status              counters
#include "SimCamera.h"
#include "UdpSocket.h"

#include <memory>
#include <string>
#include <vector>

namespace zvsim {

class ControlServer {
public:
    ControlServer(uint32_t address, uint16_t port, std::vector<std::unique_ptr<SimCamera>>& cameras);
    // Handles the datagrams that are waiting; returns after at most timeoutMs.
    void poll(int timeoutMs);
    std::string execute(const std::string& line);

private:
    UdpSocket m_socket;
    std::vector<std::unique_ptr<SimCamera>>& m_cameras;
};

} // namespace zvsim
