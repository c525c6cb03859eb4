#include "FeatureValues.h"

#include "CameraSession.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

namespace zvcam {

using nlohmann::json;

namespace {

bool parseInt(const std::string& text, int64_t& value)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || end == nullptr || *end != '\0')
        return false;
    value = v;
    return true;
}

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

json nodeJson(void* handle, const ZV_XML_NODE_BASE* node)
{
    json item{{"name", node->pName ? node->pName : ""},
              {"type", interfaceText(node->enInterfaceType)},
              {"access", accessModeText(node->enAccessMode)}};
    if (node->bIsCategory) {
        const auto* category = reinterpret_cast<const ZV_XML_CATEGORY_NODE*>(node);
        json children = json::array();
        for (int i = 0; i < category->nChildNum; ++i)
            children.push_back(nodeJson(handle, category->pChildren[i]));
        item["children"] = std::move(children);
        return item;
    }
    if (node->enAccessMode == AM_RO || node->enAccessMode == AM_RW) {
        try {
            item["value"] = featureValue(handle, item["name"], node->enInterfaceType);
        } catch (const CommandError& e) {
            item["error"] = e.what();
        }
    }
    return item;
}

void treeText(const json& nodes, int depth, std::string& out)
{
    for (const json& node : nodes) {
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        if (node.contains("children")) {
            out += fmt::format("{}{}\n", indent, node["name"].get<std::string>());
            treeText(node["children"], depth + 1, out);
            continue;
        }
        std::string value = "-";
        if (node.contains("value"))
            value = valueText(node["value"]);
        else if (node.contains("error"))
            value = "(" + node["error"].get<std::string>() + ")";
        out += fmt::format("{}{} [{}, {}] = {}\n", indent, node["name"].get<std::string>(),
                           node["type"].get<std::string>(), node["access"].get<std::string>(), value);
    }
}

} // namespace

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
    if (ZV_XML_GetNodeInterfaceType(handle, name.c_str(), &type) != ZV_OK)
        throw CommandError(kExitNotFound, "no feature '" + name + "'");
    return type;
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
        return static_cast<double>(v.fCurValue);
    }
    case IFT_IEnumeration: {
        ZV_XML_ENUMVALUE_STR v{};
        check(ZV_XML_GetEnumValueStr(handle, key, &v), what);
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
    default:
        return nullptr;
    }
}

std::string valueText(const json& value)
{
    if (value.is_null())
        return "-";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

void setFeature(void* handle, const std::string& name, const std::string& text)
{
    const char* key = name.c_str();
    const std::string what = "set " + name;
    switch (featureType(handle, name)) {
    case IFT_IInteger: {
        int64_t v = 0;
        if (!parseInt(text, v))
            throw CommandError(kExitUsage, "'" + text + "' is no integer");
        check(ZV_XML_SetIntValue(handle, key, v), what);
        return;
    }
    case IFT_IFloat: {
        char* end = nullptr;
        const float v = std::strtof(text.c_str(), &end);
        if (text.empty() || *end != '\0')
            throw CommandError(kExitUsage, "'" + text + "' is no number");
        check(ZV_XML_SetFloatValue(handle, key, v), what);
        return;
    }
    case IFT_IEnumeration: {
        int64_t v = 0;
        if (parseInt(text, v) && v >= 0 && v <= 0xFFFFFFFFLL)
            check(ZV_XML_SetEnumValue(handle, key, static_cast<uint32_t>(v)), what);
        else
            check(ZV_XML_SetEnumValueStr(handle, key, text.c_str()), what);
        return;
    }
    case IFT_IBoolean: {
        bool v = false;
        if (!parseBool(text, v))
            throw CommandError(kExitUsage, "'" + text + "' is no boolean (true/false)");
        check(ZV_XML_SetBoolValue(handle, key, v), what);
        return;
    }
    case IFT_IString:
        check(ZV_XML_SetStringValue(handle, key, text.c_str()), what);
        return;
    default:
        throw CommandError(kExitUsage, name + " takes no value");
    }
}

json featureTree(void* handle)
{
    ZV_XML_NODE_TREE tree{};
    check(ZV_XML_GetNodeTree(handle, &tree), "feature tree");
    json nodes = json::array();
    for (int i = 0; i < tree.nNodeNum; ++i)
        nodes.push_back(nodeJson(handle, tree.pNodeList[i]));
    return nodes;
}

std::string featureTreeText(const json& tree)
{
    std::string out;
    treeText(tree, 0, out);
    return out;
}

} // namespace zvcam
