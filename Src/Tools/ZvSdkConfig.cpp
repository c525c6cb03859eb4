#include "Tools/ZvSdkConfig.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

namespace {

using nlohmann::json;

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

const json* member(const json& doc, const char* key)
{
    if (!doc.is_object()) {
        return nullptr;
    }
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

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
    static ZvSdkConfig config(kFileName);
    return config;
}

ZvSdkConfig::ZvSdkConfig(const std::string& path)
    : m_doc(std::make_unique<json>(readStrict(path)))
{
}

ZvSdkConfig::~ZvSdkConfig() = default;

std::string ZvSdkConfig::getZvUsb3XmlPath() const
{
    const json* v = member(*m_doc, "ZvUsb3XmlPath");
    if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
        return kDefaultUsb3XmlPath;
    }
    return v->get<std::string>() + "/";
}

int32_t ZvSdkConfig::getZvUsbTransferBufCount() const
{
    const json* v = member(*m_doc, "ZvUsb3TransferBufCount");
    if (v == nullptr) {
        return -1;
    }
    if (v->is_boolean()) {
        return v->get<bool>() ? 1 : 0;
    }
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

std::string ZvSdkConfig::getGigeXmlFilePath() const
{
    const json* v = member(*m_doc, "GigeXmlFilePath");
    return (v != nullptr && v->is_string()) ? v->get<std::string>() : std::string();
}
