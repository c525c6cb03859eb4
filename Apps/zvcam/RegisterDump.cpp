/*
 * Reads a text register dump into entries of port name, address and bytes. Each line is split on
 * whitespace. Blank lines and lines whose first field starts with '#' are skipped. Any other line
 * must have exactly three fields, a non-negative address and an even number of hex digits, or the
 * read stops with an error naming the file and line.
 */
#include "RegisterDump.h"

#include "GenICam/LinkContext.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

bool parseHexBytes(const std::string& text, std::vector<uint8_t>& bytes)
{
    std::string digits = text;
    // An optional 0x or 0X prefix is dropped, so "0x00000140" and "00000140" give the same four
    // bytes.
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.erase(0, 2);
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return false;
    }
    // Byte order follows the text: "00000140" becomes 00 00 01 40, with no reordering for
    // endianness.
    for (size_t i = 0; i < digits.size(); i += 2) {
        int64_t v = 0;
        if (!ZvGenICam::parseInt64("0x" + digits.substr(i, 2), v)) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

std::vector<RegisterDumpLine> readRegisterDump(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open register dump '" + path + "'");
    }
    std::vector<RegisterDumpLine> lines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        RegisterDumpLine entry;
        std::string address;
        std::string hex;
        std::string extra;
        if (!(fields >> entry.port) || entry.port[0] == '#') {
            continue;
        }
        // A fourth field also rejects the line, so trailing words or comments on a data line are
        // errors.
        if (!(fields >> address >> hex) || (fields >> extra) || !ZvGenICam::parseInt64(address, entry.address) ||
            entry.address < 0 || !parseHexBytes(hex, entry.bytes)) {
            // The echoed line is cut to 80 characters so a huge line keeps the message readable.
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": expected 'PORT ADDRESS HEXBYTES', got '" + line.substr(0, 80) + "'");
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}
