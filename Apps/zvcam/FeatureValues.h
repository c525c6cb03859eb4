#pragma once
// Feature values of a connected camera as text and JSON, by interface type, and setting them from text.
#include "Api/ZvCamApi.h"

#include <nlohmann/json.hpp>

#include <string>

namespace zvcam {

const char* interfaceText(_ZV_XML_INTERFACE_TYPE_ type);
const char* accessModeText(_ZV_XML_ACCESS_MODE_ mode);

// The interface type of a feature; CommandError(kExitNotFound) when the camera has no such feature.
_ZV_XML_INTERFACE_TYPE_ featureType(void* handle, const std::string& name);
// The value of a readable feature; null for commands, categories and registers. Throws CommandError on failure.
nlohmann::json featureValue(void* handle, const std::string& name, _ZV_XML_INTERFACE_TYPE_ type);
// The value as printed: numbers and names plain, text quoted by nothing, null as "-".
std::string valueText(const nlohmann::json& value);
// Sets a feature from text (decimal or 0x numbers, enumeration entry names, true/false/1/0/on/off, text).
void setFeature(void* handle, const std::string& name, const std::string& text);

// The feature tree with values: [{name, type, access, value | children}].
nlohmann::json featureTree(void* handle);
// The tree as indented text lines.
std::string featureTreeText(const nlohmann::json& tree);

} // namespace zvcam
