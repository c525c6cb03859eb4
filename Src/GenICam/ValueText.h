#pragma once
// Text forms of values for toString/fromString, following the node's representation.
#include "GenICam/GenICamTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ZvGenICam {

std::string intToText(int64_t value, Representation representation);
// Accepts decimal, 0x-hexadecimal, dotted IPv4 and colon-separated MAC texts. Throws InvalidArgumentException.
int64_t intFromText(std::string_view text, std::string_view nodeName);
std::string floatToText(double value, DisplayNotation notation, int64_t precision);
double floatFromText(std::string_view text, std::string_view nodeName);
std::string bytesToHex(const uint8_t* data, size_t length);

} // namespace ZvGenICam
