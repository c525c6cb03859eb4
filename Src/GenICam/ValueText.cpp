/*
 * Converts integers and floats to and from text. Integers are written as decimal, hex, dotted IPv4
 * or colon MAC, according to the representation. When reading integers, a plain integer is tried
 * first, then four dotted decimal groups, then six hex groups. Floats follow the display notation
 * with a clamped precision, and bytesToHex gives two uppercase hex digits per byte.
 */
#include "GenICam/ValueText.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"

#include <fmt/format.h>

#include <algorithm>

namespace ZvGenICam {

std::string intToText(int64_t value, Representation representation)
{
    // Working on the unsigned bits keeps the shifts defined for negative values; for example,
    // 0x01020304 prints as 1.2.3.4.
    uint64_t u = static_cast<uint64_t>(value);
    switch (representation) {
    case Representation::HexNumber: return fmt::format("0x{:X}", u);
    case Representation::IPV4Address:
        return fmt::format("{}.{}.{}.{}", (u >> 24) & 0xFF, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
    case Representation::MACAddress:
        return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", (u >> 40) & 0xFF, (u >> 32) & 0xFF,
                           (u >> 24) & 0xFF, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
    default: return std::to_string(value);
    }
}

namespace {

bool parseGrouped(std::string_view text, char separator, int groups, int base, int64_t& value)
{
    uint64_t result = 0;
    int count = 0;
    size_t pos = 0;
    bool ended = false;
    while (count < groups) {
        size_t end = text.find(separator, pos);
        std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Each group has one to three digits, so an empty group from a doubled or trailing
        // separator fails.
        if (part.empty() || part.size() > 3) {
            return false;
        }
        uint64_t v = 0;
        for (char c : part) {
            int digit = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : 99;
            // Characters that are not hex digits map to 99, which is above any base, so they are
            // rejected along with digits too large for the base.
            if (digit >= base) {
                return false;
            }
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        }
        if (v > 255) {
            return false;
        }
        result = (result << 8) | v;
        ++count;
        if (end == std::string_view::npos) {
            ended = true;
            break;
        }
        pos = end + 1;
    }
    // Fails when there are fewer groups than required, or when text remains after the last group,
    // because then ended was never set.
    if (count != groups || !ended) {
        return false;
    }
    value = static_cast<int64_t>(result);
    return true;
}

std::string_view trim(std::string_view text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return {};
    }
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

} // namespace

int64_t intFromText(std::string_view text, std::string_view nodeName)
{
    text = trim(text);
    int64_t value = 0;
    if (parseInt64(text, value)) {
        return value;
    }
    // The separator counts are checked first, so only texts with exactly three dots or exactly
    // five colons try the grouped forms.
    size_t dots = static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
    size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    if (dots == 3 && parseGrouped(text, '.', 4, 10, value)) {
        return value;
    }
    if (colons == 5 && parseGrouped(text, ':', 6, 16, value)) {
        return value;
    }
    // The echoed text is cut to 64 characters to keep the message short.
    throw InvalidArgumentException("'" + std::string(text.substr(0, 64)) + "' is not an integer value for '" +
                                   std::string(nodeName) + "'");
}

std::string floatToText(double value, DisplayNotation notation, int64_t precision)
{
    // A negative precision falls back to 6 digits, and values above 17 are cut to 17.
    int p = static_cast<int>(precision < 0 ? 6 : (precision > 17 ? 17 : precision));
    switch (notation) {
    case DisplayNotation::Fixed: return fmt::format("{:.{}f}", value, p);
    case DisplayNotation::Scientific: return fmt::format("{:.{}e}", value, p);
    // Other notations use fmt's shortest round-trip form.
    default: return fmt::format("{}", value);
    }
}

double floatFromText(std::string_view text, std::string_view nodeName)
{
    text = trim(text);
    double value = 0.0;
    if (parseDouble(text, value)) {
        return value;
    }
    throw InvalidArgumentException("'" + std::string(text.substr(0, 64)) + "' is not a float value for '" +
                                   std::string(nodeName) + "'");
}

std::string bytesToHex(const uint8_t* data, size_t length)
{
    std::string out;
    out.reserve(length * 2);
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

} // namespace ZvGenICam
