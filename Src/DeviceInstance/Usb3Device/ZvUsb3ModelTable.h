#pragma once
// The model table file "Config.ini" of the USB3 description folder: key=value lines. "DeviceModelNameReg" gives the
// model-name register address in hexadecimal; any other key is a hexadecimal model value whose line names the model
// (a later line with the same value replaces the name).

#include <cstdint>
#include <map>
#include <string>

struct ZvUsb3ModelTable {
    static constexpr const char* kFileName = "Config.ini";
    static constexpr const char* kModelNameRegKey = "DeviceModelNameReg";
    static constexpr uint32_t kDefaultModelNameReg = 0x603C;

    uint32_t modelNameReg = kDefaultModelNameReg;
    std::map<uint32_t, std::string> models;

    // Applies one line; lines that are not key=value (or name model 0 or nothing) change nothing.
    void readLine(const char* line);
    // Reads the whole file; false when it cannot be opened (the table keeps what it had).
    bool readFile(const std::string& path);
    // The name for a model value: the table entry, else "UnknowName_0x<hex>".
    std::string nameFor(uint32_t value) const;
};

// A model name as a plain file name: the part after the last path separator, never "." or ".." (then empty), so
// that joining it to a folder stays inside that folder.
std::string plainFileName(const std::string& name);
