#pragma once
// Everything that makes one simulated camera: identity, address, protocol version, capabilities, image defaults
// and how it serves its description.
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <cstdint>
#include <string>

namespace zvsim {

enum class XmlServing { Local, Zip, File };

struct CameraConfig {
    uint32_t ip = 0xA9FE0A01;          // 169.254.10.1
    uint32_t subnetMask = 0xFFFF0000;
    uint32_t gateway = 0;
    std::string netdev;                // interface whose address FORCEIP changes (empty: FORCEIP is refused)
    zv::gige::MacAddress mac{0x02, 0x5A, 0x56, 0x00, 0x00, 0x01};
    std::string manufacturer = "ZV";
    std::string model = "ZvCamSim";
    std::string deviceVersion = "1.0.0";
    std::string manufacturerInfo = "GigE Vision camera simulator";
    std::string serial = "SIM0001";
    std::string userName;
    uint16_t versionMajor = 2;
    uint16_t versionMinor = 0;
    uint32_t gvcpCapabilitySet = 0;    // added to the default capabilities
    uint32_t gvcpCapabilityClear = 0;  // removed from them
    bool extendedIds = true;           // 2.x devices only: 64-bit block ids enabled at start
    uint32_t width = 1280;
    uint32_t height = 1024;
    uint32_t pixelFormat = 0x01080001; // Mono8
    double frameRate = 30.0;
    uint32_t packetSize = 1500;
    uint32_t heartbeatTimeoutMs = 3000;
    uint32_t discoveryAckDelayMs = 0;  // answers to discovery wait a random time up to this
    XmlServing xmlServing = XmlServing::Zip;
    std::string xmlFilePath;           // XmlServing::File: where the description is written for the host
    bool manifestTable = false;
    double rateMbps = 1000.0;          // stream line rate
    uint32_t resendFrames = 4;         // frames kept for PACKETRESEND
    uint64_t tickHz = 1000000000;      // timestamp ticks per second
};

} // namespace zvsim
