/*
 * Turns the description-file URL text read from a camera into an XmlUrl, reduces a name sent by a
 * camera to a bare file name, and unpacks the first entry of an in-memory zip archive with libzip.
 * parseXmlUrl prefers a file: scheme found anywhere in the text over a local: one. For local: it
 * splits name, hex address and hex length at ';' and sets fieldsValid only when both numbers
 * parse. The functions share no state.
 */
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevXmlUrl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <zip.h>

namespace gev {

namespace {

// Each accepted local spelling ("local:", "Local:", "LOCAL:") is six characters long, so this
// fixed length skips any of them.
constexpr size_t kSchemeLength = 6;  // "local:"
constexpr size_t kLengthDigits = 8;
constexpr size_t kMaxAddressDigits = 8;

// Accepts 1 to 8 hex digits of either case, so the value cannot overflow 32 bits; "1F40" gives
// 0x1F40 = 8000, and value is left unchanged on failure.
bool parseHex(std::string_view s, uint32_t& value)
{
    if (s.empty() || s.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

// Returns the earliest position of any needle and sets needleLength to that needle's length; on a
// tie the needle listed first wins, and when nothing matches the result is npos and needleLength
// is not touched.
size_t findAny(std::string_view text, std::initializer_list<const char*> needles, size_t& needleLength)
{
    size_t best = std::string_view::npos;
    for (const char* n : needles) {
        const size_t at = text.find(n);
        if (at < best) {
            best = at;
            needleLength = strlen(n);
        }
    }
    return best;
}

} // namespace

XmlUrl parseXmlUrl(const char* text, size_t size)
{
    XmlUrl url;
    if (text == nullptr)
        return url;
    // strnlen stops at the first NUL or after size bytes, so text without a terminator is never
    // read past size.
    const std::string_view all(text, strnlen(text, size));
    size_t schemeLength = 0;
    const size_t file = findAny(all, {"file:", "File:"}, schemeLength);
    if (file != std::string_view::npos) {
        url.kind = UrlKind::File;
        std::string_view path = all.substr(file + schemeLength);
        // "file:///path" names the same file as "file:/path".
        while (path.size() > 1 && path[0] == '/' && path[1] == '/')
            path.remove_prefix(1);
        url.fileName = std::string(path);
        if (url.fileName.find(".zip") != std::string::npos)
            memcpy(url.typeTag, "zip", 4);
        return url;
    }
    const size_t local = findAny(all, {"local:", "Local:", "LOCAL:"}, schemeLength);
    if (local == std::string_view::npos)
        return url;
    url.kind = UrlKind::Local;
    const std::string_view rest = all.substr(local + kSchemeLength);
    const size_t semi = rest.find(';');
    if (semi == std::string_view::npos)
        return url;
    url.hasSeparator = true;
    url.fileName = std::string(rest.substr(0, semi));
    // For "camera.zip;10000;1F40" typeTag becomes "zip", address 0x10000 and length 0x1F40; the
    // fourth byte keeps its initial zero.
    if (semi >= 3)
        memcpy(url.typeTag, rest.data() + semi - 3, 3);
    const std::string_view afterName = rest.substr(semi + 1);
    const size_t semi2 = afterName.find(';');
    // A missing second ';' or an address longer than 8 digits returns with fieldsValid still
    // false.
    if (semi2 == std::string_view::npos || semi2 > kMaxAddressDigits)
        return url;
    // The length is the run of hexadecimal digits after the second ';' (cameras write it with or without
    // leading zeros, and may append "?SchemaVersion=...").
    std::string_view lengthText = afterName.substr(semi2 + 1);
    size_t digits = 0;
    while (digits < lengthText.size() && std::isxdigit(static_cast<unsigned char>(lengthText[digits])))
        ++digits;
    // The digit run must end the text or be followed by '?' or ';': "1F40x" fails while "1F40?..."
    // passes.
    const bool ends = digits == lengthText.size() || lengthText[digits] == '?' || lengthText[digits] == ';';
    url.fieldsValid = ends && digits <= kLengthDigits && parseHex(afterName.substr(0, semi2), url.address) &&
                      parseHex(lengthText.substr(0, digits), url.length);
    return url;
}

std::string plainFileName(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    // "dir\cam.xml" yields "cam.xml", while "dir/" leaves an empty base and yields an empty
    // string.
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return {};
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7F)
            return {};
    return base;
}

bool unzipFirstEntry(const uint8_t* data, size_t size, std::vector<uint8_t>& out, const char*& message,
                     uint64_t maxSize)
{
    // message is overwritten at each stage, so after a failure it names the last stage entered.
    message = "[E] mz_zip_reader_init_file() failed!\n";
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return false;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // The source is freed here only because opening failed; once opened, the archive owns it
        // and zip_discard releases both.
        zip_source_free(source);
        return false;
    }
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_get_num_entries(archive, 0) < 1 || zip_stat_index(archive, 0, 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 || st.size > maxSize) {
        message = "[E] mz_zip_reader_file_stat() failed!\n";
    } else {
        message = "[E] mz_zip_reader_extract_file_to_heap() failed!\n";
        zip_file_t* entry = zip_fopen_index(archive, 0, 0);
        if (entry != nullptr) {
            out.assign(static_cast<size_t>(st.size), 0);
            const zip_int64_t n = st.size == 0 ? 0 : zip_fread(entry, out.data(), st.size);
            // A short read counts as failure; an empty entry succeeds with an empty out.
            ok = n == static_cast<zip_int64_t>(st.size);
            zip_fclose(entry);
        }
    }
    zip_discard(archive);
    return ok;
}

} // namespace gev
