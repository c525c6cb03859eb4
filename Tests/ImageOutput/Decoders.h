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
bool haveOpenCv();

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

// The decoded samples as they are: "RGB" 3 bytes a pixel, "L" 1 byte, 16-bit grey ("I", "I;16") as little-endian
// 16-bit words; rows top to bottom. `mode` is Pillow's.
std::optional<Picture> readPictureSamples(const std::string& path);

// OpenCV's cvtColor (code: the cv2 constant's name, e.g. "COLOR_BayerBG2RGB") of an 8-bit image of `channels`
// interleaved channels (2 for packed YUV 4:2:2).
std::optional<std::vector<uint8_t>> openCvConvert(const std::vector<uint8_t>& src, uint32_t width, uint32_t height,
                                                  unsigned channels, const std::string& code);

struct Video {
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
    std::string pixelFormat; // ffprobe's pix_fmt: "gray" or "yuvj420p"/"yuvj444p" for colour MJPEG
};
std::optional<Video> probeVideo(const std::string& path);

// Every frame decoded to 8-bit grey, one vector per frame.
std::optional<std::vector<std::vector<uint8_t>>> decodeFrames(const std::string& path, uint32_t width,
                                                              uint32_t height);
// Every frame decoded to RGB, 3 bytes a pixel.
std::optional<std::vector<std::vector<uint8_t>>> decodeFramesRgb(const std::string& path, uint32_t width,
                                                                 uint32_t height);

} // namespace Decoders
