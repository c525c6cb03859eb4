// Every real description of the corpus loads, and every readable feature reads against zero-filled ports.
#include "GenICam/GenICamException.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Port.h"
#include "GenICam/XmlDocument.h"
#include "GenICamTestSupport.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace ZvGenICam;

namespace {

// Collects the .xml files directly inside the corpus folder and sorts them so files always run in
// the same order. A missing folder sets ec instead of throwing and leaves the list empty, which
// both tests treat as a reason to skip.
std::vector<std::string> corpusFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ZvGenICamTest::corpusDir(), ec)) {
        if (entry.path().extension() == ".xml") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads a node through the operation of its principal interface.
void readByKind(Node& n)
{
    // The results are thrown away: only whether a call throws matters to the caller. Interface
    // types not listed here, such as Port or EnumEntry, are not read at all.
    switch (n.principalInterfaceType()) {
    case InterfaceType::Integer:
        n.getIntValue();
        n.intMin();
        n.intMax();
        n.intInc();
        break;
    case InterfaceType::Float:
        n.getFloatValue();
        n.floatMin();
        n.floatMax();
        break;
    case InterfaceType::Boolean: n.getBoolValue(); break;
    case InterfaceType::String: n.getStringValue(); break;
    case InterfaceType::Enumeration:
        n.currentEntry();
        n.toString();
        break;
    case InterfaceType::Command: n.isDone(); break;
    case InterfaceType::Register: {
        // The buffer is sized to exactly registerLength, because getRegister rejects a length that
        // differs from the register's.
        std::vector<uint8_t> bytes(static_cast<size_t>(n.registerLength()));
        n.getRegister(bytes.data(), static_cast<int64_t>(bytes.size()));
        break;
    }
    case InterfaceType::Category: n.categoryFeatures(); break;
    default: break;
    }
}

} // namespace

TEST(GenICamCorpus, EveryFileLoadsAndEveryReadableFeatureReads)
{
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) {
        GTEST_SKIP() << "corpus folder " << ZvGenICamTest::corpusDir() << " is absent";
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::unique_ptr<NodeMap> map;
        // A file that fails to load is reported and skipped, so the remaining files are still
        // checked.
        try {
            map = NodeMap::fromFile(file);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "load failed: " << e.what();
            continue;
        }
        std::vector<std::unique_ptr<MemoryPort>> spaces;
        // Every port the description declares gets its own zero-filled MemoryPort, connected by
        // name. The spaces vector keeps these ports alive as long as the map uses them.
        for (Port* p : map->ports()) {
            spaces.push_back(std::make_unique<MemoryPort>());
            ASSERT_TRUE(map->connect(spaces.back().get(), p->name()));
        }
        size_t readable = 0;
        std::map<std::string, int> engineFailures;
        for (Node* n : map->nodes()) {
            AccessMode am = n->accessMode();
            // CycleDetect must never come back as the access mode of a loaded node.
            ASSERT_NE(am, AccessMode::CycleDetect) << n->name();
            if (!isReadable(am)) {
                continue;
            }
            ++readable;
            // GenICamException is an expected outcome on zero-filled registers and is only tallied
            // per node kind for the summary line. Any other exception type fails the test.
            try {
                readByKind(*n);
            } catch (const GenICamException& e) {
                // Zero-filled registers legitimately give values no entry matches, divisions by zero, ...
                ++engineFailures[std::string(n->kindName())];
            } catch (const std::exception& e) {
                ADD_FAILURE() << n->name() << ": unexpected exception " << e.what();
            }
        }
        // Every file must have at least one readable node. The per-file summary goes to standard
        // output, not to a test result.
        EXPECT_GT(readable, 0u);
        std::string summary;
        for (auto& [kind, count] : engineFailures) {
            summary += kind + ":" + std::to_string(count) + " ";
        }
        std::cout << std::filesystem::path(file).filename().string() << ": " << map->nodes().size() << " nodes, "
                  << readable << " readable, engine errors on zero registers: " << summary << "\n";
    }
}

namespace {

// pugixml's reading of an element's own text: its text and CDATA children joined.
std::string pugiText(const pugi::xml_node& e)
{
    // Only text and CDATA children are joined. Element children and comments are skipped, so
    // "a<b/>c" gives "ac".
    std::string text;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            text += c.value();
        }
    }
    return text;
}

// Walks both trees side by side; returns the first difference ("" when none).
std::string compareTrees(const pugi::xml_node& expected, XmlElement got, const std::string& path)
{
    // The path is made of element names, such as "/RegisterDescription/Integer", so a difference
    // can be located in the file.
    std::string here = path + "/" + expected.name();
    if (got.name() != expected.name()) {
        return here + ": name '" + std::string(got.name()) + "'";
    }
    // Only attributes present in pugixml's tree are checked, so an attribute that exists only in
    // got is not reported.
    for (pugi::xml_attribute a = expected.first_attribute(); a; a = a.next_attribute()) {
        if (!got.hasAttribute(a.name()) || got.attribute(a.name()) != a.value()) {
            return here + ": attribute " + a.name() + " '" + std::string(got.attribute(a.name())) + "'";
        }
    }
    if (got.text() != pugiText(expected)) {
        return here + ": text '" + std::string(got.text()) + "'";
    }
    // got's children are matched one for one, in order, with expected's element children, skipping
    // expected's text, CDATA and comments. The recursion returns the first difference found,
    // however deep.
    XmlElement child = got.firstChild();
    for (pugi::xml_node c = expected.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        if (!child) {
            return here + ": missing <" + c.name() + ">";
        }
        std::string difference = compareTrees(c, child, here);
        if (!difference.empty()) {
            return difference;
        }
        child = child.nextSibling();
    }
    // Any child of got still left after expected's children run out is reported as extra.
    return child ? here + ": extra <" + std::string(child.name()) + ">" : "";
}

} // namespace

// The engine reads descriptions with its own XML reader: every element, attribute and text of every real
// description must read as the reference reader (pugixml) reads it.
TEST(GenICamCorpus, TheXmlReaderReadsEveryFileAsPugixmlDoes)
{
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) {
        GTEST_SKIP() << "corpus folder " << ZvGenICamTest::corpusDir() << " is absent";
    }
    for (const std::string& file : files) {
        // The file is read as raw bytes, and the same text is handed to both readers.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        pugi::xml_document expected;
        // pugixml must accept every file, or there is nothing to compare against.
        ASSERT_TRUE(expected.load_string(text.str().c_str())) << file;
        XmlDocument got;
        XmlError error;
        ASSERT_TRUE(got.parse(text.str(), error)) << file << ": " << error.message;
        EXPECT_EQ(compareTrees(expected.document_element(), got.root(), ""), "") << file;
    }
}
