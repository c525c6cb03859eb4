// ZvSdkConfig: the optional configuration file "ZvSdkConfig.json" of the working directory. Without one, an
// installed library reads the default configuration installed beside it (share/zvcam/ZvSdkConfig.json of its
// prefix), whose relative paths are relative to that file's folder.
//
// Read once; every getter falls back to its default when the file is missing or malformed or the key has another
// JSON type. The getters only read the parsed document and may run on several threads at once.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

class ZvSdkConfig {
public:
    static constexpr const char* kFileName = "ZvSdkConfig.json";
    static constexpr const char* kDefaultUsb3XmlPath = "../../ZvUsb3Xml/";
    static constexpr int32_t kMaxTransferBufCount = 1024;

    // The process-wide configuration, read from the working directory (else the installed default) at the first call.
    static ZvSdkConfig& instance();
    // The installed default configuration of the library that contains this code; empty when it is not installed.
    static std::string installedConfigPath();

    // Reads the given file; any failure leaves the document null, silently. A relative "ZvUsb3XmlPath" is taken
    // relative to baseDir when one is given (the working directory otherwise).
    explicit ZvSdkConfig(const std::string& path, std::string baseDir = {});
    ~ZvSdkConfig();
    ZvSdkConfig(const ZvSdkConfig&) = delete;
    ZvSdkConfig& operator=(const ZvSdkConfig&) = delete;

    // Folder of the USB3 description files: the configured text with "/" appended, or kDefaultUsb3XmlPath.
    std::string getZvUsb3XmlPath() const;
    // USB transfer buffer count: the configured number truncated toward zero, at most 1024; -1 when missing,
    // not a number, or negative.
    int32_t getZvUsbTransferBufCount() const;
    // Host file that replaces the GigE camera's description file; empty when not configured.
    std::string getGigeXmlFilePath() const;

private:
    std::unique_ptr<nlohmann::json> m_doc; // null value when absent or invalid
    std::string m_baseDir;                  // folder of relative paths; empty: the working directory
};
