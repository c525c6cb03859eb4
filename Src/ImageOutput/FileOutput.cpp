#include "ImageOutput/FileOutput.h"

#include <cstdio>

bool writeWholeFile(const char* path, std::initializer_list<std::span<const uint8_t>> parts)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = true;
    for (const auto& part : parts) {
        if (!part.empty() && std::fwrite(part.data(), 1, part.size(), f) != part.size()) {
            ok = false;
            break;
        }
    }
    // fclose flushes; its result catches errors of the last buffered bytes.
    return std::fclose(f) == 0 && ok;
}
