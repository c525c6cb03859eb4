#pragma once
// Reading back what a recording wrote into an AVI file: the frame count of its main header and the frame chunks
// that have reached the file so far (also while the recording still runs).
#include <cstdint>
#include <string>

namespace zvcam {

struct AviContents {
    bool valid = false;       // a RIFF AVI file with a main header
    uint32_t totalFrames = 0; // avih dwTotalFrames (0 until the recording is closed)
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frameChunks = 0; // complete video chunks in the "movi" list
};

AviContents readAvi(const std::string& path);

} // namespace zvcam
