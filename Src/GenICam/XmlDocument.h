#pragma once
// A description's XML read in one pass into a flat, read-only element tree. Names, attribute values and
// texts are views into one decoded copy of the input, so reading them costs no allocation and no strlen.
// Only what a node map reads is kept: elements, their attributes and their text (text and CDATA pieces
// joined); comments, processing instructions and the DOCTYPE are checked for their end and skipped.
// Input is UTF-8 (with or without a byte-order mark); UTF-16 with a byte-order mark and texts declared
// ISO-8859-1 are converted to UTF-8 first.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ZvGenICam {

class XmlDocument;

// Gives tags small numbers while a document is read (0: none of the reader's tags), so that readers
// switch on a number instead of comparing names, and the names are classified while they are in cache.
using XmlTagClassifier = uint8_t (*)(std::string_view name);

// A view of one element of a parsed document; valid while the document's tree is.
class XmlElement {
public:
    XmlElement() = default;
    explicit operator bool() const { return m_doc != nullptr; }

    std::string_view name() const;
    // The classifier's number for this element's name (0 when the document was read without one).
    uint8_t tag() const;
    // The element's own text and CDATA, joined in document order (not trimmed). Pieces of text that are
    // only white space are left out, as between child elements.
    std::string_view text() const;
    // The value of attribute `name`; empty when the element has no such attribute.
    std::string_view attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;

    // Child elements in document order.
    XmlElement firstChild() const;
    XmlElement nextSibling() const;
    XmlElement child(std::string_view name) const;

    class Children;
    // For range-for over the child elements.
    Children children() const;

    uint32_t index() const { return m_index; }

private:
    friend class XmlDocument;
    int64_t findAttribute(std::string_view name) const;
    XmlElement(const XmlDocument* doc, uint32_t index) : m_doc(index != 0 ? doc : nullptr), m_index(index) {}
    const XmlDocument* m_doc = nullptr;
    uint32_t m_index = 0;
};

class XmlElement::Children {
public:
    class Iterator {
    public:
        explicit Iterator(XmlElement e) : m_e(e) {}
        XmlElement operator*() const { return m_e; }
        Iterator& operator++()
        {
            m_e = m_e.nextSibling();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_e.index() != o.m_e.index(); }

    private:
        XmlElement m_e;
    };
    explicit Children(XmlElement first) : m_first(first) {}
    Iterator begin() const { return Iterator(m_first); }
    Iterator end() const { return Iterator(XmlElement()); }

private:
    XmlElement m_first;
};

inline XmlElement::Children XmlElement::children() const { return Children(firstChild()); }

// Why a text is not well-formed XML, and where (1-based line and column of the parsed text).
struct XmlError {
    std::string message;
    size_t line = 0;
    size_t column = 0;
};

class XmlDocument {
public:
    XmlDocument() = default;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // False, with `error` filled, for a text that is not well-formed XML. Never throws for bad input.
    bool parse(std::string_view text, XmlError& error, XmlTagClassifier classify = nullptr);
    XmlElement root() const { return XmlElement(this, m_root); }
    // Frees the element tree; the texts the views point to stay valid until the document is destroyed.
    void releaseTree();

private:
    friend class XmlElement;
    friend class XmlParser;
    // 32 and 16 bytes: a description has tens of thousands of elements, written once and read once.
    struct Element {
        const char* text;
        uint32_t name; // offset in the buffer
        uint32_t textLength;
        uint32_t firstChild;  // 0: none (index 0 is never an element)
        uint32_t nextSibling; // 0: none
        uint32_t attributeBegin;
        uint8_t attributeCount;
        uint8_t tag;
        uint16_t nameLength;
    };
    struct Attribute {
        uint32_t name; // offsets in the buffer
        uint32_t value;
        uint32_t nameLength;
        uint32_t valueLength;
    };
    std::unique_ptr<char[]> m_buffer;
    std::vector<std::unique_ptr<char[]>> m_joined; // texts of elements made of several pieces
    std::vector<Element> m_elements;
    std::vector<Attribute> m_attributes;
    uint32_t m_root = 0;
};

inline std::string_view XmlElement::name() const
{
    const auto& e = m_doc->m_elements[m_index];
    return {m_doc->m_buffer.get() + e.name, e.nameLength};
}

inline uint8_t XmlElement::tag() const { return m_doc->m_elements[m_index].tag; }

inline std::string_view XmlElement::text() const
{
    const auto& e = m_doc->m_elements[m_index];
    return {e.text, e.textLength};
}

inline XmlElement XmlElement::firstChild() const { return XmlElement(m_doc, m_doc->m_elements[m_index].firstChild); }

inline XmlElement XmlElement::nextSibling() const { return XmlElement(m_doc, m_doc->m_elements[m_index].nextSibling); }

} // namespace ZvGenICam
