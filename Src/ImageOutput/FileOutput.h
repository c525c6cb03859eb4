// FileOutput: writes a file from a few byte ranges in one go (created or truncated); false on any open, write
// or close error, so that a full disk is reported rather than leaving a short file unnoticed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

bool writeWholeFile(const char* path, std::initializer_list<std::span<const uint8_t>> parts);
