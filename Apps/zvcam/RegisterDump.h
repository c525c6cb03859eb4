#pragma once
// Register dump files: one "PORT ADDRESS HEXBYTES" per line ("Device 0x100 00000140"); blank lines and lines
// starting with '#' are ignored.
#include <cstdint>
#include <string>
#include <vector>

struct RegisterDumpLine {
    std::string port;
    int64_t address;
    std::vector<uint8_t> bytes;
};

// Throws std::runtime_error naming the file and line of the first bad line.
std::vector<RegisterDumpLine> readRegisterDump(const std::string& path);
