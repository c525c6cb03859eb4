#pragma once
// What the host's description file of the emulated camera (ZvUsb3Xml/ZvU3Sim.xml) needs from the camera: the
// geometry and data-width registers of the user protocol, tied to the stream, and the file transfer register,
// whose packets are reassembled into files.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zvusbsim {

class CameraModel;

constexpr uint16_t WidthRegister = 0x6000;
constexpr uint16_t HeightRegister = 0x6004;
constexpr uint16_t ImageDataWidthRegister = 0x6008;

// Reassembles the files sent to the file transfer register. A file is complete at its end packet; packets out of
// order, a wrong count or length, or a name that is not a plain file name are refused (left unanswered).
class FileReceiver {
public:
    // Takes one packet; false when it is refused.
    bool take(const uint8_t* packet, size_t length);
    // The files completed so far, by name.
    std::map<std::string, std::vector<uint8_t>> files() const;

private:
    mutable std::mutex m_mutex;
    bool m_open = false;
    std::string m_name;
    uint32_t m_packets = 0;
    uint32_t m_next = 0;
    uint32_t m_length = 0;
    std::vector<uint8_t> m_data;
    std::map<std::string, std::vector<uint8_t>> m_files;
};

// Installs the registers and a file receiver on a camera (the camera's handlers keep the receiver alive). Completed
// files are also written into saveDir when it is not empty (ZVUSBSIM_FILE_DIR for the runner), so that a test can
// compare them with what it sent.
std::shared_ptr<FileReceiver> installHostFeatures(CameraModel& camera, const std::string& saveDir);

} // namespace zvusbsim
