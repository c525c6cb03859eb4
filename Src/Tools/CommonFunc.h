// CommonFunc: small helpers shared by the configuration, logging and image code.
#pragma once

#include <cstdint>
#include <string>

class CommonFunc {
public:
    // Creates every missing directory of path (separators "/" or "\"); false when path is empty or a
    // creation fails.
    static bool mkDir(const std::string& path);

    // Creates path if needed and probes it by creating and removing a small file in it.
    static bool isDirWriteable(const std::string& path);

    // Local time as "YYYY-mm-dd HH:MM:SS.mmm".
    static std::string curTimeStr();

    // Bytes one pixel of the PFNC code occupies in an unpacked buffer: bits 16..23 of the code divided by 8,
    // rounded up. Packed 12-bit formats therefore count 2 bytes. Never fails; it only decodes the code.
    static int32_t getPixelSize(uint32_t pixelFormat);
};
