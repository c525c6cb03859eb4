/*
 * Reads one JSON configuration per process and answers three getters from the parsed document.
 * instance() chooses the file once: the working-directory file when it exists, else the installed
 * default found from this library's own resolved path, else the working-directory name again,
 * which then reads as null. readStrict and member turn a missing file, a parse failure or a
 * non-object document into "no such key", so each getter falls back to its default on its own.
 * Only the USB3 folder getter uses the base directory, to anchor relative paths.
 */
#include "Tools/ZvSdkConfig.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <unistd.h>

namespace {

using nlohmann::json;

// A missing file and a failed parse both give a null value, which member() then treats as having
// no keys.
json readStrict(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return json();
    }
    // No exceptions, no comments, the whole file one value; a failed parse yields a discarded value.
    json doc = json::parse(in, nullptr, false, false);
    return doc.is_discarded() ? json() : doc;
}

// Null, arrays and scalars have no members, so every getter takes its default for them.
const json* member(const json& doc, const char* key)
{
    if (!doc.is_object()) {
        return nullptr;
    }
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

// Example: 3.9 gives 3 and 5000.0 gives 1024; -0.5 truncates to -0.0, which is not below zero, so
// it gives 0, not -1.
int32_t clampCount(double value)
{
    const double truncated = std::trunc(value);
    if (truncated < 0) {
        return -1;
    }
    if (truncated > ZvSdkConfig::kMaxTransferBufCount) {
        return ZvSdkConfig::kMaxTransferBufCount;
    }
    return static_cast<int32_t>(truncated);
}

} // namespace

ZvSdkConfig& ZvSdkConfig::instance()
{
    static ZvSdkConfig config = [] {
        // The installed file is used only when the working-directory file is absent and the
        // installed one is readable; its folder (the text before the last '/') becomes the base
        // for relative paths.
        if (access(kFileName, F_OK) != 0) {
            const std::string installed = installedConfigPath();
            if (!installed.empty() && access(installed.c_str(), R_OK) == 0) {
                return ZvSdkConfig(installed, installed.substr(0, installed.rfind('/')));
            }
        }
        return ZvSdkConfig(kFileName);
    }();
    return config;
}

std::string ZvSdkConfig::installedConfigPath()
{
#if defined(ZV_INSTALL_LIBDIR) && defined(ZV_INSTALL_CONFIG)
    // The file this code was loaded from: <prefix>/<libdir>/libZvCamApi.so.2.1.1.0 when installed. The loader may
    // name it through a symbolic link (/lib -> usr/lib) or a relative path: resolve it.
    Dl_info info{};
    // The address of this function locates the shared object that contains this code, not the main
    // program.
    if (dladdr(reinterpret_cast<void*>(&ZvSdkConfig::installedConfigPath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char* real = realpath(info.dli_fname, nullptr);
    if (real == nullptr) {
        return {};
    }
    const std::string file = real;
    free(real);
    // Without any '/' the folder is empty, and the length check below then rejects it.
    const std::string dir = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
    const std::string libdir = std::string("/") + ZV_INSTALL_LIBDIR;
    // Example with libdir "lib": a resolved folder "/usr/lib" ends in "/lib", so the prefix is
    // "/usr" and the result is "/usr/" followed by ZV_INSTALL_CONFIG.
    if (dir.size() <= libdir.size() || dir.compare(dir.size() - libdir.size(), libdir.size(), libdir) != 0) {
        return {};
    }
    return dir.substr(0, dir.size() - libdir.size()) + "/" + ZV_INSTALL_CONFIG;
#else
    return {};
#endif
}

ZvSdkConfig::ZvSdkConfig(const std::string& path, std::string baseDir)
    : m_doc(std::make_unique<json>(readStrict(path))), m_baseDir(std::move(baseDir))
{
}

ZvSdkConfig::~ZvSdkConfig() = default;

std::string ZvSdkConfig::getZvUsb3XmlPath() const
{
    const json* v = member(*m_doc, "ZvUsb3XmlPath");
    if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
        return kDefaultUsb3XmlPath;
    }
    const std::string& folder = v->get_ref<const std::string&>();
    // folder[0] exists because empty text was handled above. Example: base "/opt/zv/share" and
    // "xml" give "/opt/zv/share/xml/"; an absolute folder ignores the base.
    if (!m_baseDir.empty() && folder[0] != '/') {
        return m_baseDir + "/" + folder + "/";
    }
    return folder + "/";
}

int32_t ZvSdkConfig::getZvUsbTransferBufCount() const
{
    const json* v = member(*m_doc, "ZvUsb3TransferBufCount");
    if (v == nullptr) {
        return -1;
    }
    // A boolean counts as 1 or 0 rather than falling back to -1.
    if (v->is_boolean()) {
        return v->get<bool>() ? 1 : 0;
    }
    // Unsigned values are checked first so a number above the int64 range is clamped to 1024
    // instead of being read as int64.
    if (v->is_number_unsigned()) {
        const auto n = v->get<uint64_t>();
        return n > static_cast<uint64_t>(kMaxTransferBufCount) ? kMaxTransferBufCount : static_cast<int32_t>(n);
    }
    if (v->is_number_integer()) {
        const auto n = v->get<int64_t>();
        if (n < 0) {
            return -1;
        }
        return n > kMaxTransferBufCount ? kMaxTransferBufCount : static_cast<int32_t>(n);
    }
    if (v->is_number_float()) {
        return clampCount(v->get<double>());
    }
    return -1;
}

// There is no default: an empty string means no replacement file.
std::string ZvSdkConfig::getGigeXmlFilePath() const
{
    const json* v = member(*m_doc, "GigeXmlFilePath");
    return (v != nullptr && v->is_string()) ? v->get<std::string>() : std::string();
}
