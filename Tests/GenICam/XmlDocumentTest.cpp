// The engine's XML reader: what a description's elements, attributes and texts read as, and where it
// reports text that is not well-formed.
#include "GenICam/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZvGenICam;

namespace {

// Flattens a failed parse into "line:column message" so the case table can compare a single
// string. A successful parse gives "".
std::string describeError(const std::string& text)
{
    XmlDocument doc;
    XmlError error;
    if (doc.parse(text, error)) {
        return "";
    }
    // Line and column come from the XmlError filled by the failed parse. For example, "<R>"
    // reports 1:4, the place just past its input.
    return std::to_string(error.line) + ":" + std::to_string(error.column) + " " + error.message;
}

} // namespace

TEST(XmlDocument, ReadsElementsAttributesAndText)
{
    // The document packs one quirk per element: a DOCTYPE whose quoted entity value holds "]>", a
    // comment containing tags, a processing instruction between children, references, CDATA and
    // the three line-end forms. Each check below reads back one of them.
    const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                             "<!DOCTYPE R [ <!ENTITY x \"]>\"> ]>\n"
                             "<!-- a comment with <tags> -->\n"
                             "<R a='1' b = \"two words\" tab=\"x\ty\r\nz\">\n"
                             "  <A>  5 </A>\n"
                             "  <?pi ignored?>\n"
                             "  <B Name=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x20AC;\"/>\n"
                             "  <C>x &lt; y<!-- gone --> and <![CDATA[a<b && c]]> end</C>\n"
                             "  <D>line1\r\nline2\rline3</D>\n"
                             "  <E> <![CDATA[kept]]> </E>\n"
                             "  <F>&unknown; &#0; &#xZZ; &amp</F>\n"
                             "  <G><![CDATA[&amp;\r\n]]></G>\n"
                             "</R>\n";
    XmlDocument doc;
    XmlError error;
    ASSERT_TRUE(doc.parse(text, error)) << error.message;
    // root() is taken only after parse has returned true.
    XmlElement root = doc.root();
    EXPECT_EQ(root.name(), "R");
    EXPECT_EQ(root.attribute("a"), "1");
    EXPECT_EQ(root.attribute("b"), "two words");
    // The CR LF pair in the attribute gives one space, not two, so the value is exactly "x y z".
    EXPECT_EQ(root.attribute("tab"), "x y z"); // white space in attribute values reads as spaces
    EXPECT_TRUE(root.hasAttribute("a"));
    EXPECT_FALSE(root.hasAttribute("missing"));
    // A missing attribute reads as "", so hasAttribute is what tells it apart from an attribute
    // whose value is empty.
    EXPECT_EQ(root.attribute("missing"), "");

    std::vector<std::string> names;
    // children() yields only elements. The comment, the processing instruction and the white-space
    // text between children never show up in names.
    for (XmlElement child : root.children()) {
        names.emplace_back(child.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G"}));
    // Element text keeps its leading and trailing spaces; "  5 " is not trimmed.
    EXPECT_EQ(root.child("A").text(), "  5 ");
    // Predefined entities and numeric references are decoded, both decimal (&#65; gives A) and hex
    // (&#x42; gives B). &#x20AC; lies above U+07FF, so it becomes three UTF-8 bytes.
    EXPECT_EQ(root.child("B").attribute("Name"), "<&>\"'AB\xE2\x82\xAC");
    // Text on either side of a comment joins without it. CDATA content is taken raw, so its "<"
    // and "&&" survive unescaped.
    EXPECT_EQ(root.child("C").text(), "x < y and a<b && c end");
    // Both CR LF and a lone CR become one LF.
    EXPECT_EQ(root.child("D").text(), "line1\nline2\nline3");
    EXPECT_EQ(root.child("E").text(), "kept"); // white-space pieces beside CDATA are left out
    EXPECT_EQ(root.child("F").text(), "&unknown; &#0; &#xZZ; &amp"); // not references: kept as written
    EXPECT_EQ(root.child("G").text(), "&amp;\n"); // CDATA keeps references as written
    // The root holds only white space between its children, and that reads as "".
    EXPECT_EQ(root.text(), "");
    // A missing child tests false, as does firstChild of an element that holds only text.
    EXPECT_FALSE(root.child("Z"));
    EXPECT_FALSE(root.child("A").firstChild());
}

TEST(XmlDocument, NestedElementsKeepTheirOrder)
{
    XmlDocument doc;
    XmlError error;
    // The inner G has its parent's name, so lookups must stay at one level. g.children() lists A,
    // G and C but not B, and g.child("G") reaches the nested one.
    ASSERT_TRUE(doc.parse("<R><G><A/><G><B>1</B></G><C/></G><D/></R>", error)) << error.message;
    XmlElement g = doc.root().firstChild();
    ASSERT_EQ(g.name(), "G");
    std::string order;
    for (XmlElement c : g.children()) {
        order += std::string(c.name()) + ",";
    }
    EXPECT_EQ(order, "A,G,C,");
    EXPECT_EQ(g.child("G").child("B").text(), "1");
    // nextSibling steps over all of G's nested content to D. After D it gives an element that
    // tests false.
    EXPECT_EQ(g.nextSibling().name(), "D");
    EXPECT_FALSE(g.nextSibling().nextSibling());
}

TEST(XmlDocument, EncodingsAndPadding)
{
    struct Case {
        const char* what;
        std::string text;
        const char* name;
    };
    // The byte-order marks go first. Each UTF-16 unit of the sample is then appended low byte
    // first to the little-endian string and high byte first to the big-endian one.
    std::string utf16le("\xFF\xFE", 2);
    std::string utf16be("\xFE\xFF", 2);
    // "<R N="é"/>" in UTF-16 (é is U+00E9).
    for (uint16_t u : {u'<', u'R', u' ', u'N', u'=', u'"', u'\u00E9', u'"', u'/', u'>'}) {
        utf16le += static_cast<char>(u & 0xFF);
        utf16le += static_cast<char>(u >> 8);
        utf16be += static_cast<char>(u >> 8);
        utf16be += static_cast<char>(u & 0xFF);
    }
    // Every case expects the attribute back as UTF-8 whatever the input encoding, so é comes out
    // as its two UTF-8 bytes. substr(2) drops the two-byte mark, so those cases must be recognized
    // from the content alone. In the Latin-1 case the single byte is widened to two. In the
    // padding case nothing after the NUL bytes may count as text after the root element.
    const Case cases[] = {
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF<R N=\"\xC3\xA9\"/>", "\xC3\xA9"},
        {"UTF-16 little endian", utf16le, "\xC3\xA9"},
        {"UTF-16 big endian", utf16be, "\xC3\xA9"},
        {"UTF-16 little endian without a byte-order mark", utf16le.substr(2), "\xC3\xA9"},
        {"UTF-16 big endian without a byte-order mark", utf16be.substr(2), "\xC3\xA9"},
        {"declared Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R N=\"\xE9\"/>", "\xC3\xA9"},
        {"NUL padding after the root, as read from device memory", std::string("<R N=\"x\"/>\n") + std::string(3, '\0') + "garbage", "x"},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        XmlError error;
        ASSERT_TRUE(doc.parse(c.text, error)) << c.what << ": " << error.message;
        EXPECT_EQ(doc.root().attribute("N"), c.name) << c.what;
    }
}

TEST(XmlDocument, MalformedTextIsReportedWithItsPlace)
{
    struct Case {
        std::string text;
        const char* expected; // "line:column message" (prefix)
    };
    // Columns count from 1. In "<R a=1/>" column 6 is the unquoted 1, and in "<R/><S/>" column 5
    // is the second '<'. Unclosed constructs report where they start: "<R><!-- open" gives 1:4. An
    // input that simply ends reports the place just past its last character: "<R>" gives 1:4 and "
    // \n  " gives 2:3. In "<R><A></A ></R x>" the space in "</A >" is accepted and column 16 is
    // the x.
    const Case cases[] = {
        {"", "1:1 no root element"},
        {"   \n  ", "2:3 no root element"},
        {"hello", "1:1 text before the root element"},
        {"<R>", "1:4 element is not closed"},
        {"<R>\n<A>\n</R>", "3:1 end tag does not match"},
        {"<R></R>\n</X>", "2:1 end tag without a start tag"},
        {"<R/><S/>", "1:5 second root element"},
        {"<R/>x", "1:5 text after the root element"},
        {"<R a=1/>", "1:6 attribute value must be quoted"},
        {"<R a/>", "1:5 '=' expected"},
        {"<R a=\"1\"b=\"2\"/>", "1:9 invalid attribute"},
        {"<R a=\"<\"/>", "1:7 '<' in an attribute value"},
        {"<R a=\"1/>", "1:6 attribute value is not closed"},
        {"<R><!-- open </R>", "1:4 comment is not closed"},
        {"<R><![CDATA[ x </R>", "1:4 CDATA section is not closed"},
        {"<![CDATA[x]]><R/>", "1:1 CDATA outside the root element"},
        {"<R><? x </R>", "1:4 processing instruction is not closed"},
        {"<R><!ELEMENT x></R>", "1:4 unexpected '<!'"},
        {"<R>< A/></R>", "1:5 invalid element name"},
        {"<R/ >", "1:3 '>' expected after '/'"},
        {"<R><A></A ></R x>", "1:16 '>' expected"},
        {"<R", "1:1 tag is not closed"},
        {"<", "1:2 invalid element name"},
        {"<!DOCTYPE R [", "1:1 DOCTYPE is not closed"},
    };
    for (const Case& c : cases) {
        std::string got = describeError(c.text);
        // rfind(expected, 0) == 0 holds only when got starts with expected, so a message may carry
        // more detail after the listed prefix. A successful parse yields "", which matches no
        // prefix.
        EXPECT_EQ(got.rfind(c.expected, 0), 0U) << "'" << c.text << "' gave '" << got << "'";
    }
}
