#pragma once
// Command line of zvcamsim.
#include "CameraConfig.h"

#include <string>
#include <utility>
#include <vector>

namespace zvsim {

struct SimOptions {
    int cameras = 1;
    CameraConfig base;                 // camera 0; camera i gets ip + i, MAC + i and serial number + i
    uint16_t controlPort = 0;          // UDP port for run-time commands (0: none)
    uint32_t controlAddress = 0x7F000001;
    double runSeconds = 0;             // stop after this long (0: until SIGINT / SIGTERM)
    std::vector<std::pair<std::string, std::string>> faults;  // applied to every camera at start
    bool daemon = false;               // keep running when the starting process ends
    bool printXml = false;
    bool help = false;
};

// Throws std::invalid_argument with a message for a bad command line.
SimOptions parseOptions(int argc, char** argv);
CameraConfig cameraConfig(const SimOptions& options, int index);
const char* usage();

} // namespace zvsim
