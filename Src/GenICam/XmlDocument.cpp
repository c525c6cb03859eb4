#include "GenICam/XmlDocument.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ZvGenICam {

namespace {

struct CharClasses {
    bool space[256] = {};
    bool nameEnd[256] = {};
    bool textSpecial[256] = {};      // needs decoding in text
    bool attributeSpecial[256] = {}; // needs decoding in an attribute value
    constexpr CharClasses()
    {
        for (unsigned char c : {' ', '\t', '\n', '\r'}) {
            space[c] = true;
        }
        for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '=', '<', '\0', '"', '\''}) {
            nameEnd[c] = true;
        }
        for (unsigned char c : {'&', '\r'}) {
            textSpecial[c] = true;
        }
        for (unsigned char c : {'&', '\r', '\n', '\t'}) {
            attributeSpecial[c] = true;
        }
    }
};
constexpr CharClasses kClasses;

bool isSpace(char c) { return kClasses.space[static_cast<unsigned char>(c)]; }

// Characters that end a tag or attribute name (the NUL after the text among them).
bool endsName(char c) { return kClasses.nameEnd[static_cast<unsigned char>(c)]; }

// The scanners below read 16 bytes at a time: the parsed copy has 16 NUL bytes of padding after the text,
// and every scan stops at the first of them, so no read leaves the buffer. Loops keep their position in a
// local: a member would be stored back on every character, since the characters written may alias it.
constexpr size_t kPadding = 16;

#ifdef __SSE2__
inline int firstSet(__m128i mask) { return _mm_movemask_epi8(mask); }

// The first < & CR or NUL at or after `p`.
char* findTextStop(char* p)
{
    for (;; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
        if (int bits = firstSet(m)) {
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        }
    }
}
#else
char* findTextStop(char* p)
{
    while (*p != '<' && *p != '&' && *p != '\r' && *p != '\0') {
        ++p;
    }
    return p;
}
#endif

// Past the name starting at `p`. Byte loops beat vector scans here: names and indentation are short and
// regular enough for the branch predictor.
char* skipName(char* p)
{
    while (!endsName(*p)) {
        ++p;
    }
    return p;
}

char* skipSpace(char* p)
{
    while (isSpace(*p)) {
        ++p;
    }
    return p;
}

// Short names compare faster inline, eight bytes at a time, than through a library call.
bool sameName(const char* a, const char* b, size_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            return false;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool startsName(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Writes code point `cp` as UTF-8 at `out`; returns the bytes written (0 for a value that is no character).
size_t putUtf8(char* out, uint32_t cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes the entity at `p` (just after '&') ending before `end`. On success writes the character(s) at
// `out`, sets `written` and returns the position after ';'; returns null for anything else, which is then
// kept as it stands.
const char* decodeEntity(const char* p, const char* end, char* out, size_t& written)
{
    const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(std::min<ptrdiff_t>(end - p, 12))));
    if (semi == nullptr) {
        return nullptr;
    }
    std::string_view name(p, static_cast<size_t>(semi - p));
    char c = 0;
    if (name == "lt") {
        c = '<';
    } else if (name == "gt") {
        c = '>';
    } else if (name == "amp") {
        c = '&';
    } else if (name == "quot") {
        c = '"';
    } else if (name == "apos") {
        c = '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
        uint32_t cp = 0;
        bool hex = name[1] == 'x';
        size_t i = hex ? 2 : 1;
        if (i == name.size()) {
            return nullptr;
        }
        for (; i < name.size(); ++i) {
            char d = name[i];
            uint32_t v;
            if (d >= '0' && d <= '9') {
                v = static_cast<uint32_t>(d - '0');
            } else if (hex && d >= 'a' && d <= 'f') {
                v = static_cast<uint32_t>(d - 'a' + 10);
            } else if (hex && d >= 'A' && d <= 'F') {
                v = static_cast<uint32_t>(d - 'A' + 10);
            } else {
                return nullptr;
            }
            cp = cp * (hex ? 16 : 10) + v;
            if (cp > 0x10FFFF) {
                return nullptr;
            }
        }
        // The reference is at least four characters long ("&#9;"), so the bytes fit where it was.
        written = putUtf8(out, cp);
        return written != 0 ? semi + 1 : nullptr;
    } else {
        return nullptr;
    }
    out[0] = c;
    written = 1;
    return semi + 1;
}

enum class Decode : uint8_t { Text, Attribute, Cdata };

// Decodes references and line ends in place; returns the new end. Text and CDATA turn CR LF and lone CR
// into LF (CDATA keeps its references as written); attribute values turn every white-space character
// into a space (CR LF into one).
char* decodeInPlace(char* begin, char* end, Decode mode)
{
    const bool attribute = mode == Decode::Attribute;
    char* w = begin;
    const char* r = begin;
    while (r < end) {
        char c = *r;
        if (c == '&' && mode != Decode::Cdata) {
            // Formulas are full of &amp; &lt; &gt;: those three without the general path.
            size_t left = static_cast<size_t>(end - r);
            if (left >= 5 && r[1] == 'a' && r[2] == 'm' && r[3] == 'p' && r[4] == ';') {
                *w++ = '&';
                r += 5;
                continue;
            }
            if (left >= 4 && (r[1] == 'l' || r[1] == 'g') && r[2] == 't' && r[3] == ';') {
                *w++ = r[1] == 'l' ? '<' : '>';
                r += 4;
                continue;
            }
            size_t written = 0;
            if (const char* next = decodeEntity(r + 1, end, w, written)) {
                w += written;
                r = next;
                continue;
            }
            *w++ = *r++;
        } else if (c == '\r') {
            *w++ = attribute ? ' ' : '\n';
            r += (r + 1 < end && r[1] == '\n') ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            *w++ = ' ';
            ++r;
        } else {
            *w++ = *r++;
        }
    }
    return w;
}

bool needsDecoding(const char* begin, const char* end, Decode mode)
{
    const bool* special = mode == Decode::Attribute ? kClasses.attributeSpecial : kClasses.textSpecial;
    for (const char* p = begin; p < end; ++p) {
        if (special[static_cast<unsigned char>(*p)]) {
            return true;
        }
    }
    return false;
}

void appendUtf8(std::string& out, uint32_t cp)
{
    char buf[4];
    size_t n = putUtf8(buf, cp);
    if (n == 0) {
        out += "\xEF\xBF\xBD"; // replacement character
    } else {
        out.append(buf, n);
    }
}

// UTF-16 to UTF-8, from byte `start` (past a byte-order mark).
std::string fromUtf16(std::string_view text, bool bigEndian, size_t start)
{
    std::string out;
    out.reserve(text.size() / 2 + 16);
    auto unit = [&](size_t i) {
        auto b0 = static_cast<uint8_t>(text[i]);
        auto b1 = static_cast<uint8_t>(text[i + 1]);
        return static_cast<uint32_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
    };
    for (size_t i = start; i + 1 < text.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < text.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

// A declaration <?xml ... encoding="ISO-8859-1"?> (or Latin-1): bytes above 0x7F are characters of their own.
bool declaresLatin1(std::string_view text)
{
    if (text.substr(0, 5) != "<?xml") {
        return false;
    }
    std::string_view decl = text.substr(0, text.find("?>"));
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) {
        return false;
    }
    std::string value;
    for (size_t i = decl.find_first_of("\"'", at); i != std::string_view::npos && ++i < decl.size() && decl[i] != '"' && decl[i] != '\'';) {
        value += static_cast<char>(std::tolower(static_cast<unsigned char>(decl[i])));
    }
    return value == "iso-8859-1" || value == "latin1" || value == "latin-1";
}

std::string fromLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        appendUtf8(out, static_cast<uint8_t>(c));
    }
    return out;
}

} // namespace

class XmlParser {
public:
    XmlParser(XmlDocument& doc, char* begin, char* end, XmlTagClassifier classify)
        : m_doc(doc), m_begin(begin), m_p(begin), m_end(end), m_classify(classify)
    {
    }

    bool run(XmlError& error)
    {
        m_error = &error;
        m_doc.m_elements.clear();
        m_doc.m_attributes.clear();
        // Element and attribute counts of real descriptions: about one element per 45 bytes and one
        // attribute per 150; reserving avoids most regrowth.
        size_t size = static_cast<size_t>(m_end - m_begin);
        m_doc.m_elements.reserve(size / 40 + 16);
        m_doc.m_attributes.reserve(size / 120 + 16);
        m_doc.m_elements.push_back({}); // index 0 stands for "none"
        m_stack.reserve(32);
        char* p = m_p;
        while (p < m_end) {
            // Mostly the white space between two tags; the NUL after the text ends this loop.
            char* q = skipSpace(p);
            if (*q != '<') {
                if (q >= m_end) {
                    break;
                }
                // Text up to the next '<', noting whether it holds references or CRs to decode.
                bool decode = false;
                char* t = findTextStop(q);
                while (*t != '<' && t < m_end) {
                    decode = decode || *t != '\0';
                    t = findTextStop(t + 1);
                }
                if (!text(p, t, decode)) {
                    return finishEarly();
                }
                if (t >= m_end) {
                    break;
                }
                q = t;
            }
            m_p = q + 1;
            bool ok;
            switch (*m_p) {
            case '/': ok = endTag(); break;
            case '!': ok = bang(); break;
            case '?':
                ++m_p;
                ok = skipPast("?>", "processing instruction is not closed", q);
                break;
            default: ok = startTag(); break;
            }
            if (!ok) {
                return false;
            }
            p = m_p;
        }
        return finishEarly();
    }

private:
    struct Open {
        uint32_t index;
        uint32_t lastChild;
    };

    bool fail(const char* message, const char* at)
    {
        size_t offset = static_cast<size_t>(std::min<const char*>(at, m_end) - m_begin);
        size_t line = 1 + static_cast<size_t>(std::count(m_begin, m_begin + offset, '\n'));
        const char* lineStart = m_begin + offset;
        while (lineStart > m_begin && lineStart[-1] != '\n') {
            --lineStart;
        }
        m_error->message = message;
        m_error->line = line;
        m_error->column = static_cast<size_t>(m_begin + offset - lineStart) + 1;
        return false;
    }

    // End of input (or a NUL after the root element, as in descriptions read from device memory).
    bool finishEarly()
    {
        if (m_failed) {
            return false;
        }
        if (!m_stack.empty()) {
            return fail("element is not closed", m_end);
        }
        if (m_doc.m_root == 0) {
            return fail("no root element", m_end);
        }
        return true;
    }

    // Text between markup that is not only white space. Outside the root only white space may stand (a
    // NUL ends the document there).
    bool text(char* begin, char* end, bool decode)
    {
        if (m_stack.empty()) {
            for (char* p = begin; p < end; ++p) {
                if (*p == '\0') {
                    m_end = p;
                    return false;
                }
                if (!isSpace(*p)) {
                    m_failed = true;
                    return fail(m_doc.m_root == 0 ? "text before the root element" : "text after the root element", p);
                }
            }
            return true;
        }
        addText(begin, decode ? decodeInPlace(begin, end, Decode::Text) : end);
        return true;
    }

    // Adds a decoded piece of text to the open element.
    void addText(char* begin, char* end)
    {
        XmlDocument::Element& e = m_doc.m_elements[m_stack.back().index];
        auto length = static_cast<uint32_t>(end - begin);
        if (e.text == nullptr) {
            e.text = begin;
            e.textLength = length;
            return;
        }
        // A second piece (text around CDATA, comments): join both in a buffer of their own.
        std::unique_ptr<char[]> joined(new char[e.textLength + length]);
        std::memcpy(joined.get(), e.text, e.textLength);
        std::memcpy(joined.get() + e.textLength, begin, length);
        e.text = joined.get();
        e.textLength += length;
        m_doc.m_joined.push_back(std::move(joined));
    }

    // Moves past the next `terminator`; fails with `message` at `start` (the construct's '<') when there is none.
    bool skipPast(std::string_view terminator, const char* message, const char* start)
    {
        const char* found = find(m_p, terminator);
        if (found == nullptr) {
            return fail(message, start);
        }
        m_p = const_cast<char*>(found) + terminator.size();
        return true;
    }

    const char* find(const char* from, std::string_view what) const
    {
        while (from < m_end) {
            const char* c = static_cast<const char*>(std::memchr(from, what[0], static_cast<size_t>(m_end - from)));
            if (c == nullptr || static_cast<size_t>(m_end - c) < what.size()) {
                return nullptr;
            }
            if (std::memcmp(c, what.data(), what.size()) == 0) {
                return c;
            }
            from = c + 1;
        }
        return nullptr;
    }

    bool startsWith(std::string_view s) const
    {
        return static_cast<size_t>(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }

    bool bang()
    {
        const char* start = m_p - 1;
        if (startsWith("!--")) {
            m_p += 3;
            return skipPast("-->", "comment is not closed", start);
        }
        if (startsWith("![CDATA[")) {
            if (m_stack.empty()) {
                return fail("CDATA outside the root element", start);
            }
            char* begin = m_p + 8;
            const char* close = find(begin, "]]>");
            if (close == nullptr) {
                return fail("CDATA section is not closed", start);
            }
            char* end = const_cast<char*>(close);
            if (end > begin) {
                addText(begin, needsDecoding(begin, end, Decode::Cdata) ? decodeInPlace(begin, end, Decode::Cdata) : end);
            }
            m_p = end + 3;
            return true;
        }
        if (startsWith("!DOCTYPE") && m_doc.m_root == 0) {
            // Skip to the '>' that ends the declaration, past an internal subset in brackets and quotes.
            int brackets = 0;
            char quote = 0;
            for (m_p += 8; m_p < m_end; ++m_p) {
                char c = *m_p;
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    ++m_p;
                    return true;
                }
            }
            return fail("DOCTYPE is not closed", start);
        }
        return fail("unexpected '<!'", start);
    }

    bool startTag()
    {
        const char* start = m_p - 1;
        if (!startsName(*m_p)) {
            return fail("invalid element name", m_p);
        }
        if (m_stack.empty() && m_doc.m_root != 0) {
            return fail("second root element", start);
        }
        char* name = m_p;
        m_p = skipName(name);
        if (m_p - name > UINT16_MAX) {
            return fail("element name too long", name);
        }
        auto index = static_cast<uint32_t>(m_doc.m_elements.size());
        auto attributes = static_cast<uint32_t>(m_doc.m_attributes.size());
        // Filled in place: building it on the stack and copying it in made the copy's wide loads wait for
        // the narrow stores (a fifth of the parse).
        XmlDocument::Element& element = m_doc.m_elements.emplace_back();
        element.name = offset(name);
        element.nameLength = static_cast<uint16_t>(m_p - name);
        element.attributeBegin = attributes;
        if (m_classify != nullptr) {
            element.tag = m_classify(std::string_view(name, element.nameLength));
        }
        if (m_stack.empty()) {
            m_doc.m_root = index;
        } else {
            Open& parent = m_stack.back();
            if (parent.lastChild != 0) {
                m_doc.m_elements[parent.lastChild].nextSibling = index;
            } else {
                m_doc.m_elements[parent.index].firstChild = index;
            }
            parent.lastChild = index;
        }
        char* p = m_p;
        for (;;) {
            bool spaced = isSpace(*p);
            while (isSpace(*p)) {
                ++p;
            }
            if (p >= m_end) {
                return fail("tag is not closed", start);
            }
            char c = *p;
            if (c == '>') {
                ++p;
                m_stack.push_back({index, 0});
                break;
            }
            if (c == '/') {
                if (p[1] != '>') {
                    return fail("'>' expected after '/'", p);
                }
                p += 2;
                break;
            }
            if (!spaced || !startsName(c)) {
                return fail("invalid attribute", p);
            }
            p = attribute(p);
            if (p == nullptr) {
                return false;
            }
        }
        m_p = p;
        size_t count = m_doc.m_attributes.size() - attributes;
        if (count > UINT8_MAX) {
            return fail("more than 255 attributes", start);
        }
        m_doc.m_elements[index].attributeCount = static_cast<uint8_t>(count);
        return true;
    }

    uint32_t offset(const char* p) const { return static_cast<uint32_t>(p - m_begin); }

    // The attribute at `p`; returns the position after it, or null after a failure.
    char* attribute(char* p)
    {
        char* name = p;
        p = skipName(p);
        auto nameLength = static_cast<uint32_t>(p - name);
        while (isSpace(*p)) {
            ++p;
        }
        if (*p != '=') {
            fail("'=' expected after an attribute name", p);
            return nullptr;
        }
        ++p;
        while (isSpace(*p)) {
            ++p;
        }
        if (*p != '"' && *p != '\'') {
            fail("attribute value must be quoted", p);
            return nullptr;
        }
        char quote = *p++;
        char* value = p;
        // Values are short (node names): one byte loop finds the quote and what needs checking or decoding.
        bool decode = false;
        char* close = p;
        for (; *close != quote; ++close) {
            char c = *close;
            if (c == '<' || c == '\0') {
                if (close >= m_end) {
                    fail("attribute value is not closed", value - 1);
                } else {
                    fail(c == '<' ? "'<' in an attribute value" : "NUL in an attribute value", close);
                }
                return nullptr;
            }
            decode = decode || kClasses.attributeSpecial[static_cast<unsigned char>(c)];
        }
        char* end = decode ? decodeInPlace(value, close, Decode::Attribute) : close;
        XmlDocument::Attribute& attribute = m_doc.m_attributes.emplace_back();
        attribute.name = offset(name);
        attribute.value = offset(value);
        attribute.nameLength = nameLength;
        attribute.valueLength = static_cast<uint32_t>(end - value);
        return close + 1;
    }

    bool endTag()
    {
        const char* start = m_p - 1;
        char* name = m_p + 1;
        if (m_stack.empty()) {
            return fail("end tag without a start tag", start);
        }
        // Compared with the open element's name where it stands, instead of scanning the name first.
        const XmlDocument::Element& open = m_doc.m_elements[m_stack.back().index];
        size_t length = open.nameLength;
        if (static_cast<size_t>(m_end - name) < length || !sameName(m_begin + open.name, name, length) ||
            !endsName(name[length])) {
            return fail("end tag does not match the start tag", start);
        }
        char* p = name + length;
        while (isSpace(*p)) {
            ++p;
        }
        if (*p != '>') {
            return fail("'>' expected", p);
        }
        m_p = p + 1;
        m_stack.pop_back();
        return true;
    }

    XmlDocument& m_doc;
    char* m_begin;
    char* m_p;
    char* m_end; // a NUL byte stands here, so name scans stop at the end
    std::vector<Open> m_stack;
    XmlTagClassifier m_classify;
    XmlError* m_error = nullptr;
    bool m_failed = false;
};

bool XmlDocument::parse(std::string_view input, XmlError& error, XmlTagClassifier classify)
{
    std::string converted;
    std::string_view text = input;
    auto byte = [&text](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0x100U; };
    if (byte(0) == 0xFF && byte(1) == 0xFE) {
        converted = fromUtf16(text, false, 2);
        text = converted;
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        converted = fromUtf16(text, true, 2);
        text = converted;
    } else if (byte(0) == '<' && byte(1) == 0 && byte(2) != 0x100U) {
        converted = fromUtf16(text, false, 0); // UTF-16 without a byte-order mark: "<" then a zero byte
        text = converted;
    } else if (byte(0) == 0 && byte(1) == '<') {
        converted = fromUtf16(text, true, 0);
        text = converted;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    } else if (declaresLatin1(text)) {
        converted = fromLatin1(text);
        text = converted;
    }
    m_joined.clear();
    m_root = 0;
    if (text.size() > UINT32_MAX - kPadding) {
        error = {"description larger than 4 GB", 1, 1};
        return false;
    }
    m_buffer.reset(new char[text.size() + kPadding]);
    std::memcpy(m_buffer.get(), text.data(), text.size());
    std::memset(m_buffer.get() + text.size(), 0, kPadding);
    XmlParser parser(*this, m_buffer.get(), m_buffer.get() + text.size(), classify);
    return parser.run(error);
}

void XmlDocument::releaseTree()
{
    m_elements = {};
    m_attributes = {};
    m_root = 0;
}

// Attribute names are short: compared inline rather than through a library call.
int64_t XmlElement::findAttribute(std::string_view name) const
{
    const auto& e = m_doc->m_elements[m_index];
    const char* buffer = m_doc->m_buffer.get();
    for (uint32_t i = e.attributeBegin; i < e.attributeBegin + e.attributeCount; ++i) {
        const auto& a = m_doc->m_attributes[i];
        if (a.nameLength == name.size() && sameName(buffer + a.name, name.data(), name.size())) {
            return i;
        }
    }
    return -1;
}

std::string_view XmlElement::attribute(std::string_view name) const
{
    int64_t i = findAttribute(name);
    if (i < 0) {
        return {};
    }
    const auto& a = m_doc->m_attributes[static_cast<size_t>(i)];
    return {m_doc->m_buffer.get() + a.value, a.valueLength};
}

bool XmlElement::hasAttribute(std::string_view name) const { return findAttribute(name) >= 0; }

XmlElement XmlElement::child(std::string_view name) const
{
    for (XmlElement c = firstChild(); c; c = c.nextSibling()) {
        if (c.name() == name) {
            return c;
        }
    }
    return {};
}

} // namespace ZvGenICam
