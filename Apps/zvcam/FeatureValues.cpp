/*
 * Reads and writes camera features by their interface type, and renders the feature tree as JSON
 * and as indented text. Reads go through featureValue or putFeatureValue, which pick the library
 * getter by type and turn a failing status into a CommandError through check. Writes go through
 * setFeature, which asks featureType first and parses the user's text to suit the type.
 * featureTree walks the library's node tree recursively into JSON with values, featureNames walks
 * the same tree without reading any value, and featureTreeText turns the JSON back into lines,
 * taking each value's text from itemText.
 */
#include "FeatureValues.h"

#include "CameraSession.h"

#include "GenICam/GenICamException.h"
#include "GenICam/ValueText.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <set>

namespace zvcam {

using nlohmann::json;

namespace {

// Matches are exact and case-sensitive, so "True" or "yes" return false and leave value untouched.
bool parseBool(const std::string& text, bool& value)
{
    if (text == "true" || text == "1" || text == "on") {
        value = true;
        return true;
    }
    if (text == "false" || text == "0" || text == "off") {
        value = false;
        return true;
    }
    return false;
}

// The same forms the description engine reads: decimal, 0x hexadecimal, dotted IPv4, colon-separated MAC.
bool parseInt(const std::string& text, int64_t& value)
{
    // Text the description engine rejects arrives as its exception and becomes false here, so a
    // caller can try another reading, as setFeature does for enumerations.
    try {
        value = ZvGenICam::intFromText(text, "");
        return true;
    } catch (const ZvGenICam::GenICamException&) {
        return false;
    }
}

int64_t intFromUser(const std::string& text)
{
    int64_t v = 0;
    if (!parseInt(text, v))
        throw CommandError(
            kExitUsage, "'" + text + "' is no integer (decimal, 0x hexadecimal, IPv4 a.b.c.d, MAC aa:bb:cc:dd:ee:ff)");
    return v;
}

float floatFromUser(const std::string& text)
{
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // strtof leaves end past the last converted character, so "1.5x" stops at "x" and fails; empty
    // text is tested on its own because nothing converts and end would sit on the terminating
    // null.
    if (text.empty() || *end != '\0')
        throw CommandError(kExitUsage, "'" + text + "' is no number");
    return v;
}

bool boolFromUser(const std::string& text)
{
    bool v = false;
    if (!parseBool(text, v))
        throw CommandError(kExitUsage, "'" + text + "' is no boolean (true/false)");
    return v;
}

json nodeJson(void* handle, const ZV_XML_NODE_BASE* node)
{
    json item{{"name", node->pName ? node->pName : ""},
              {"type", interfaceText(node->enInterfaceType)},
              {"access", accessModeText(node->enAccessMode)}};
    // A category has no value of its own: its children are converted recursively and nested under
    // "children", while its own type and access are still reported.
    if (node->bIsCategory) {
        const auto* category = reinterpret_cast<const ZV_XML_CATEGORY_NODE*>(node);
        json children = json::array();
        for (int i = 0; i < category->nChildNum; ++i)
            children.push_back(nodeJson(handle, category->pChildren[i]));
        item["children"] = std::move(children);
        return item;
    }
    // Only readable nodes are read; write-only and unavailable ones keep just name, type and
    // access. A failed read is stored as "error" on the item, so one bad feature does not abort
    // the whole tree.
    if (node->enAccessMode == AM_RO || node->enAccessMode == AM_RW) {
        try {
            putFeatureValue(item, handle, item["name"], node->enInterfaceType);
        } catch (const CommandError& e) {
            item["error"] = e.what();
        }
    }
    return item;
}

bool nameWanted(const ZV_XML_NODE_BASE* node, NameKind kind)
{
    // Commands are left out of Readable and Writable even when their access mode is RW;
    // NameKind::All takes every node through the default branch.
    const bool command = node->enInterfaceType == IFT_ICommand;
    switch (kind) {
    case NameKind::Readable:
        return !command && (node->enAccessMode == AM_RO || node->enAccessMode == AM_RW);
    case NameKind::Writable:
        return !command && (node->enAccessMode == AM_WO || node->enAccessMode == AM_RW);
    case NameKind::Command:
        return command;
    default:
        return true;
    }
}

void collectNames(const ZV_XML_NODE_BASE* node, NameKind kind, std::set<std::string>& seen,
                  std::vector<std::string>& names)
{
    // Categories contribute only their descendants, never their own name, whatever the kind.
    if (node->bIsCategory) {
        const auto* category = reinterpret_cast<const ZV_XML_CATEGORY_NODE*>(node);
        for (int i = 0; i < category->nChildNum; ++i)
            collectNames(category->pChildren[i], kind, seen, names);
        return;
    }
    // A feature may sit in several categories.
    if (node->pName != nullptr && nameWanted(node, kind) && seen.insert(node->pName).second)
        names.emplace_back(node->pName);
}

void treeText(const json& nodes, int depth, std::string& out)
{
    for (const json& node : nodes) {
        // Each level indents by two spaces, so a feature under two categories prints as "    Width
        // [Integer, RW] = 1920".
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        if (node.contains("children")) {
            out += fmt::format("{}{}\n", indent, node["name"].get<std::string>());
            treeText(node["children"], depth + 1, out);
            continue;
        }
        // A node with neither value nor error, such as a write-only feature, prints "-"; an error
        // prints in parentheses.
        std::string value = "-";
        if (node.contains("value"))
            value = itemText(node);
        else if (node.contains("error"))
            value = "(" + node["error"].get<std::string>() + ")";
        out += fmt::format("{}{} [{}, {}] = {}\n", indent, node["name"].get<std::string>(),
                           node["type"].get<std::string>(), node["access"].get<std::string>(), value);
    }
}

} // namespace

// Types outside this list, IFT_Undefined among them, print as "Value".
const char* interfaceText(_ZV_XML_INTERFACE_TYPE_ type)
{
    switch (type) {
    case IFT_IInteger:
        return "Integer";
    case IFT_IBoolean:
        return "Boolean";
    case IFT_ICommand:
        return "Command";
    case IFT_IFloat:
        return "Float";
    case IFT_IString:
        return "String";
    case IFT_IRegister:
        return "Register";
    case IFT_ICategory:
        return "Category";
    case IFT_IEnumeration:
        return "Enumeration";
    case IFT_IEnumEntry:
        return "EnumEntry";
    case IFT_IPort:
        return "Port";
    default:
        return "Value";
    }
}

const char* accessModeText(_ZV_XML_ACCESS_MODE_ mode)
{
    switch (mode) {
    case AM_NI:
        return "NI";
    case AM_NA:
        return "NA";
    case AM_WO:
        return "WO";
    case AM_RO:
        return "RO";
    case AM_RW:
        return "RW";
    default:
        return "undefined";
    }
}

_ZV_XML_INTERFACE_TYPE_ featureType(void* handle, const std::string& name)
{
    _ZV_XML_INTERFACE_TYPE_ type = IFT_Undefined;
    // Every failing status is reported as a missing feature, whatever the library's reason.
    if (ZV_XML_GetNodeInterfaceType(handle, name.c_str(), &type) != ZV_OK)
        throw CommandError(kExitNotFound, "no feature '" + name + "'");
    return type;
}

std::string representationText(int64_t value, uint32_t representation)
{
    // Other representations give empty text, which tells putFeatureValue to add no "text" key.
    switch (representation) {
    case ZV_REPRESENTATION_HEX_NUMBER:
    case ZV_REPRESENTATION_IPV4_ADDRESS:
    case ZV_REPRESENTATION_MAC_ADDRESS:
        // The enumerations share their numbering.
        return ZvGenICam::intToText(value, static_cast<ZvGenICam::Representation>(representation));
    default:
        return {};
    }
}

void putFeatureValue(json& item, void* handle, const std::string& name, _ZV_XML_INTERFACE_TYPE_ type)
{
    // Integers are read here rather than through featureValue because the same read also yields
    // the representation; an IPv4-represented value gets "value" as a number and "text" as a
    // dotted quad.
    if (type == IFT_IInteger) {
        ZV_XML_INTVALUE v{};
        check(ZV_XML_GetIntValue(handle, name.c_str(), &v), "read " + name);
        item["value"] = v.nCurValue;
        const std::string text = representationText(v.nCurValue, v.enRepresentation);
        if (!text.empty())
            item["text"] = text;
        return;
    }
    item["value"] = featureValue(handle, name, type);
}

json featureValue(void* handle, const std::string& name, _ZV_XML_INTERFACE_TYPE_ type)
{
    const char* key = name.c_str();
    const std::string what = "read " + name;
    switch (type) {
    case IFT_IInteger: {
        ZV_XML_INTVALUE v{};
        check(ZV_XML_GetIntValue(handle, key, &v), what);
        return v.nCurValue;
    }
    case IFT_IFloat: {
        ZV_XML_FLOATVALUE v{};
        check(ZV_XML_GetFloatValue(handle, key, &v), what);
        // The single-precision value is widened for JSON, so it may print with extra digits: 0.1f
        // becomes 0.10000000149011612.
        return static_cast<double>(v.fCurValue);
    }
    case IFT_IEnumeration: {
        ZV_XML_ENUMVALUE_STR v{};
        check(ZV_XML_GetEnumValueStr(handle, key, &v), what);
        // Enumerations are reported by the name of the current entry, not by its number.
        return std::string(v.chCurValue);
    }
    case IFT_IBoolean: {
        bool v = false;
        check(ZV_XML_GetBoolValue(handle, key, &v), what);
        return v;
    }
    case IFT_IString: {
        ZV_XML_STRINGVALUE v{};
        check(ZV_XML_GetStringValue(handle, key, &v), what);
        return std::string(v.chCurValue);
    }
    // Commands, categories, registers and any other types read as JSON null.
    default:
        return nullptr;
    }
}

std::string valueText(const json& value)
{
    // Strings come back bare because dump would wrap them in quotes; numbers and booleans use
    // dump, so true prints as "true".
    if (value.is_null())
        return "-";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string itemText(const json& item)
{
    // The representation text wins over the raw number, so an IPv4-represented integer prints
    // dotted rather than decimal.
    if (item.contains("text"))
        return item["text"].get<std::string>();
    return item.contains("value") ? valueText(item["value"]) : "-";
}

void checkFeatureText(void* handle, const std::string& name, const std::string& text)
{
    // Uses the same parsers as setFeature and discards the result, so text that passes here passes
    // setFeature's parsing; enumeration and string texts are taken as they are and left to the
    // camera.
    switch (featureType(handle, name)) {
    case IFT_IInteger:
        intFromUser(text);
        return;
    case IFT_IFloat:
        floatFromUser(text);
        return;
    case IFT_IBoolean:
        boolFromUser(text);
        return;
    case IFT_IEnumeration:
    case IFT_IString:
        return;
    default:
        throw CommandError(kExitUsage, name + " takes no value");
    }
}

void setFeature(void* handle, const std::string& name, const std::string& text)
{
    const char* key = name.c_str();
    const std::string what = "set " + name;
    switch (featureType(handle, name)) {
    case IFT_IInteger:
        check(ZV_XML_SetIntValue(handle, key, intFromUser(text)), what);
        return;
    case IFT_IFloat:
        check(ZV_XML_SetFloatValue(handle, key, floatFromUser(text)), what);
        return;
    case IFT_IEnumeration: {
        int64_t v = 0;
        // A number from 0 to 0xFFFFFFFF selects the entry by value, as "3" or "0x10" (16) do;
        // anything else, such as "Continuous", a negative or a larger number, goes by entry name.
        if (parseInt(text, v) && v >= 0 && v <= 0xFFFFFFFFLL)
            check(ZV_XML_SetEnumValue(handle, key, static_cast<uint32_t>(v)), what);
        else
            check(ZV_XML_SetEnumValueStr(handle, key, text.c_str()), what);
        return;
    }
    case IFT_IBoolean:
        check(ZV_XML_SetBoolValue(handle, key, boolFromUser(text)), what);
        return;
    case IFT_IString:
        check(ZV_XML_SetStringValue(handle, key, text.c_str()), what);
        return;
    // Commands, registers and other types are refused as usage errors before anything is written.
    default:
        throw CommandError(kExitUsage, name + " takes no value");
    }
}

json featureTree(void* handle)
{
    ZV_XML_NODE_TREE tree{};
    // The node list holds the tree's roots; each one is converted together with its descendants.
    check(ZV_XML_GetNodeTree(handle, &tree), "feature tree");
    json nodes = json::array();
    for (int i = 0; i < tree.nNodeNum; ++i)
        nodes.push_back(nodeJson(handle, tree.pNodeList[i]));
    return nodes;
}

std::vector<std::string> featureNames(void* handle, NameKind kind)
{
    ZV_XML_NODE_TREE tree{};
    check(ZV_XML_GetNodeTree(handle, &tree), "feature tree");
    // One set serves all roots, so a feature listed under several categories keeps only the
    // position of its first appearance.
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (int i = 0; i < tree.nNodeNum; ++i)
        collectNames(tree.pNodeList[i], kind, seen, names);
    return names;
}

std::string featureTreeText(const json& tree)
{
    std::string out;
    // Top-level nodes start without indentation.
    treeText(tree, 0, out);
    return out;
}

} // namespace zvcam
