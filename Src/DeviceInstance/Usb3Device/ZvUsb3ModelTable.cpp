/*
 * Parses the model table file line by line into the model-name register address and a map from
 * hexadecimal model values to names. It formats a fallback name for values the map lacks, and
 * reduces a name to its last path component.
 */
#include "DeviceInstance/Usb3Device/ZvUsb3ModelTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

void ZvUsb3ModelTable::readLine(const char* line)
{
    char key[65] = {};
    char value[65] = {};
    // Each side is capped at 64 characters and the value stops at the first space, e.g. '1A2B=Cam
    // X' stores 0x1A2B as 'Cam'. A line without '=' leaves the value empty and is ignored.
    if (std::sscanf(line, "%64[^=]=%64s", key, value) < 1)
        return;
    if (std::strcmp(key, kModelNameRegKey) == 0) {
        unsigned reg = 0;
        if (std::sscanf(value, "%x", &reg) == 1)
            modelNameReg = reg;
        return;
    }
    unsigned number = 0;
    if (std::sscanf(key, "%x", &number) != 1)
        return;
    if (number != 0 && value[0] != '\0')
        models[number] = value;
}

bool ZvUsb3ModelTable::readFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
        readLine(line.c_str());
    return true;
}

std::string ZvUsb3ModelTable::nameFor(uint32_t value) const
{
    if (const auto it = models.find(value); it != models.end())
        return it->second;
    char name[64];
    std::snprintf(name, sizeof name, "%s_0x%x", "UnknowName", value);
    return name;
}

std::string plainFileName(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "." || base == "..")
        base.clear();
    return base;
}
