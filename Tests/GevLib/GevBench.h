#pragma once
// What the network test bench hands to a test (adapters, cameras, simulator control), the log lines a camera
// reported, and opening a camera.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace gevtest {

struct Bench {
    std::vector<uint32_t> adapters;       // network order
    std::vector<uint32_t> cameras;        // network order
    std::vector<std::string> control;     // "address:port" per camera process
    uint32_t aravis = 0;                  // network order, 0 when none
    uint32_t mask = 0;                    // network order (the bench's /16)
};

// Reads the bench's environment; empty lists outside the bench.
Bench bench();

uint32_t ip(const char* dotted);          // network order
std::string dotted(uint32_t ipNetworkOrder);

// Sends one control command ("0 fault mute 2") to a simulator process; returns its answer ("" on no answer).
std::string simCommand(const std::string& control, const std::string& command);
// The value of one "key=value" field of the simulator's status line, "" when missing.
std::string simStatus(const std::string& control, const std::string& key);

// Log lines of every camera, recorded by logCallback.
class LogLines {
public:
    static void logCallback(uint8_t camNr, const char* text, uint32_t level);
    static void clear();
    static int count(uint8_t camNr, const std::string& text);
    static bool waitFor(uint8_t camNr, const std::string& text, int times, uint32_t timeoutMs);
    static std::vector<std::string> lines(uint8_t camNr);

private:
    static std::mutex s_mutex;
    static std::vector<std::pair<uint8_t, std::string>> s_lines;
};

CONNECTION connection(uint32_t cameraIp, uint32_t adapterIp, uint32_t mask);

} // namespace gevtest
