#pragma once
// The description file URL of a camera, the file name that may be saved, and zipped descriptions. Pure, for
// GetXMLFile, the unit tests and the fuzzer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gev {

// The largest description a camera may announce, and the largest unpacked size we accept.
constexpr uint32_t kMaxDescriptionSize = 64u << 20;

enum class UrlKind { Local, File, Invalid };

struct XmlUrl {
    UrlKind kind = UrlKind::Invalid;
    bool hasSeparator = false;  // Local: a ";" was found (without one there is nothing to read)
    std::string fileName;       // Local: the name part; File: the host path
    char typeTag[4] = {};       // the three characters before the first ";" ("zip" selects unpacking)
    uint32_t address = 0;
    uint32_t length = 0;
    bool fieldsValid = false;   // Local: address and length are well-formed hexadecimal
};

// Parses the URL text of size bytes (it need not end with a NUL). Every field is bounded by the text.
XmlUrl parseXmlUrl(const char* text, size_t size);

// The plain file name of a name a camera sent: the part after the last '/' or '\\', empty when nothing usable is
// left ("", ".", ".." or control characters), so that a saved copy stays inside the program's folder.
std::string plainFileName(const std::string& name);

// Unpacks the first entry of a zip archive held in memory. Fails (returns false) for a broken archive or an entry
// larger than maxSize. message receives the log text of the failure.
bool unzipFirstEntry(const uint8_t* data, size_t size, std::vector<uint8_t>& out, const char*& message,
                     uint64_t maxSize = kMaxDescriptionSize);

} // namespace gev
