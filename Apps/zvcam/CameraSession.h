#pragma once
// What the camera subcommands share: their options, finding the camera, a connected handle that is closed on every
// path out, status names and the one-line error report.
#include "zvcam/ZvCamApi.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvcam {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the library reported a failure
constexpr int kExitUsage = 2;    // bad arguments
constexpr int kExitNotFound = 3; // no such camera or feature

struct CameraOptions {
    std::string device; // serial number, IP address or list index; empty: the first camera
    bool json = false;
    uint16_t timeoutMs = 500;      // discovery time per adapter
    std::vector<std::string> args; // the positional arguments
};

// A failure that ends the subcommand with an exit status and one line on standard error.
class CommandError : public std::runtime_error {
public:
    CommandError(int exitStatus, const std::string& what) : std::runtime_error(what), m_exit(exitStatus) {}
    int exitStatus() const { return m_exit; }

private:
    int m_exit;
};

// Parses the common options; positional arguments must number between minArgs and maxArgs.
CameraOptions parseOptions(int argc, char** argv, size_t minArgs, size_t maxArgs, const char* usage);
// "ZV_E_GIGE_TIMEOUT" and the like; "0x..." for a code without a name.
std::string statusName(uint32_t status);
// Throws CommandError(kExitFailed, "what: NAME (0x...)") for a failure.
void check(uint32_t status, const std::string& what);
// Runs body, turning a CommandError into its line on standard error and its exit status.
template <typename Body> int runCommand(const char* name, Body&& body);

std::string ipText(uint32_t hostOrder);
bool parseIp(const std::string& text, uint32_t& hostOrder);
std::string macText(const unsigned char* mac);
const char* accessStatusText(uint32_t status);

// The cameras found now (library-owned records, valid until the next enumeration).
std::vector<ZV_DEVICE_INFO*> enumerateCameras(const CameraOptions& options);
// The camera that --device names (first camera without it).
ZV_DEVICE_INFO selectCamera(const CameraOptions& options);

// A handle for the selected camera, connected with mode (or not connected when mode is negative); disconnected and
// deleted at the end.
class CameraHandle {
public:
    CameraHandle(const ZV_DEVICE_INFO& info, int mode);
    ~CameraHandle();
    CameraHandle(const CameraHandle&) = delete;
    CameraHandle& operator=(const CameraHandle&) = delete;
    void* get() const { return m_handle; }
    const ZV_DEVICE_INFO& info() const { return m_info; }

private:
    ZV_DEVICE_INFO m_info;
    void* m_handle = nullptr;
    bool m_connected = false;
};

// For commands that only read: monitor access when another host holds the camera, else control.
int readAccessMode(const ZV_DEVICE_INFO& info);

} // namespace zvcam

#include <cstdio>

template <typename Body> int zvcam::runCommand(const char* name, Body&& body)
{
    try {
        return body();
    } catch (const CommandError& e) {
        if (e.exitStatus() != kExitOk) // --help ends through the same path, silently
            std::fprintf(stderr, "zvcam %s: %s\n", name, e.what());
        return e.exitStatus();
    }
}
