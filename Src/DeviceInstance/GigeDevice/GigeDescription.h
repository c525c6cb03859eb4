#pragma once
// The description text of a GigE camera as the node map expects it: the feature layer connects its register port
// under the name "Device", so ports that a camera names "ConnectorDevice" are renamed.
#include <string>
#include <string_view>

// Replaces every `from` in text by `to`, searching on after each inserted text.
std::string loc_str_replace(std::string text, std::string_view from, std::string_view to);
// The description with its "ConnectorDevice" port and port references renamed to "Device".
std::string adaptDescriptionPorts(std::string text);
