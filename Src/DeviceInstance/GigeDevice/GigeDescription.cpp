/*
 * Plain string rewriting of a fetched description, renaming the port references first and then the
 * port declaration.
 */
#include "DeviceInstance/GigeDevice/GigeDescription.h"

std::string loc_str_replace(std::string text, std::string_view from, std::string_view to)
{
    // An empty pattern would match at every position without ever advancing.
    if (from.empty())
        return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string adaptDescriptionPorts(std::string text)
{
    text = loc_str_replace(std::move(text), "<pPort>ConnectorDevice</pPort>", "<pPort>Device</pPort>");
    return loc_str_replace(std::move(text), R"(<Port Name="ConnectorDevice" NameSpace="Standard">)",
                           R"(<Port Name="Device" NameSpace="Standard">)");
}
