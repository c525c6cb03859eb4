// Decoders: independent readers of the files our writers produce (Debian's ffprobe/ffmpeg and Pillow), run as
// child processes. Tests skip with a message when a decoder is not installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Decoders {

bool havePillow();
bool haveFfmpeg();

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command);

struct Picture {
    std::string format; // Pillow's format name: BMP, JPEG, PNG, TIFF
    std::string mode;   // Pillow's mode, "L" for 8-bit grey
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // as 8-bit grey, rows top to bottom
};
std::optional<Picture> readPicture(const std::string& path);

struct Video {
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
};
std::optional<Video> probeVideo(const std::string& path);

// Every frame decoded to 8-bit grey, one vector per frame.
std::optional<std::vector<std::vector<uint8_t>>> decodeFrames(const std::string& path, uint32_t width,
                                                              uint32_t height);

} // namespace Decoders
