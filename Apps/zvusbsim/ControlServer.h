#pragma once
// The emulator's control channel: a Unix stream socket taking one command per line (see SimControl.h), executed
// on the thread that calls poll(), which must be the thread that owns the testbed.
#include "UsbTestbed.h"

#include <string>
#include <vector>

namespace zvusbsim {

class ControlServer {
public:
    ControlServer(const std::string& path, UsbTestbed& testbed);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& path() const { return m_path; }
    // Serves connections and commands that are waiting; returns after at most timeoutMs.
    void poll(int timeoutMs);
    std::string execute(const std::string& line);

private:
    struct Connection {
        int fd = -1;
        std::string input;
    };

    std::string m_path;
    UsbTestbed& m_testbed;
    int m_listen = -1;
    std::vector<Connection> m_connections;
};

} // namespace zvusbsim
