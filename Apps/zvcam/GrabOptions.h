#pragma once
// The options of the grabbing subcommands (grab, record) on top of the common camera options: frame count,
// saving, packet resend.
#include "CameraSession.h"

#include <cstdint>
#include <string>

namespace zvcam {

// --resend PERCENT,TIMEOUT switches packet resend on with these values, --resend off switches it off; without the
// option the camera's and the library's settings stay as they are.
struct ResendOption {
    bool given = false;
    bool enable = false;
    uint8_t percent = 0;
    uint16_t timeoutMs = 0;
};

struct GrabOptions {
    CameraOptions camera;
    uint64_t frames = 0; // 0: -n not given
    std::string saveDir; // empty: frames are not saved
    uint32_t imageType = ZV_IMAGE_PNG;
    std::string formatName = "png";
    uint8_t depth = 8; // --depth 16: deep mono frames as 16-bit grey PNG or TIFF
    ResendOption resend;
};

// What a subcommand accepts besides the common options.
struct GrabSyntax {
    bool save = false;     // --save DIR --format F --depth 8|16
    size_t positional = 0; // number of positional arguments
    const char* positionalName = "";
    const char* usage = "";
};

// Parses the arguments; throws CommandError(kExitUsage) with one line for anything wrong.
GrabOptions parseGrabOptions(int argc, char** argv, const GrabSyntax& syntax);
ResendOption parseResend(const std::string& text);
// "frame_00001.png" for frame 1 in png.
std::string frameFileName(uint64_t number, const std::string& extension);

} // namespace zvcam
