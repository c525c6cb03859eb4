#pragma once
// Feature values of a connected camera as text and JSON, by interface type, and setting them from text.
#include "zvcam/ZvCamApi.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zvcam {

const char* interfaceText(_ZV_XML_INTERFACE_TYPE_ type);
const char* accessModeText(_ZV_XML_ACCESS_MODE_ mode);

// The interface type of a feature; CommandError(kExitNotFound) when the camera has no such feature.
_ZV_XML_INTERFACE_TYPE_ featureType(void* handle, const std::string& name);
// The value of a readable feature; null for commands, categories and registers. Throws CommandError on failure.
nlohmann::json featureValue(void* handle, const std::string& name, _ZV_XML_INTERFACE_TYPE_ type);
// The value of a readable feature into item: "value" (null for commands, categories and registers) and, for an
// integer with a hexadecimal, IPv4 or MAC representation, "text" with the value in that form. Throws CommandError.
void putFeatureValue(nlohmann::json& item, void* handle, const std::string& name, _ZV_XML_INTERFACE_TYPE_ type);
// An integer in the form its representation asks for ("0x1F", "169.254.10.2", "02:5A:56:00:00:01"); empty for
// representations shown as plain numbers.
std::string representationText(int64_t value, uint32_t representation);
// The value as printed: numbers and names plain, text quoted by nothing, null as "-".
std::string valueText(const nlohmann::json& value);
// The value of an item from putFeatureValue as printed: its "text" when it has one, else its "value".
std::string itemText(const nlohmann::json& item);
// Checks that text suits the feature without writing anything; throws CommandError(kExitUsage) when it does not,
// CommandError(kExitNotFound) for a missing feature.
void checkFeatureText(void* handle, const std::string& name, const std::string& text);
// Sets a feature from text (decimal or 0x numbers, dotted IPv4 and colon MAC addresses for integers, enumeration
// entry names, true/false/1/0/on/off, text).
void setFeature(void* handle, const std::string& name, const std::string& text);

// The feature tree with values: [{name, type, access, value | children}].
nlohmann::json featureTree(void* handle);
// Which feature names featureNames gives.
enum class NameKind { All, Readable, Writable, Command };
// The names of the features (not categories) of the tree in tree order, each once, without reading any value.
std::vector<std::string> featureNames(void* handle, NameKind kind);
// The tree as indented text lines.
std::string featureTreeText(const nlohmann::json& tree);

} // namespace zvcam
