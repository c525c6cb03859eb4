#include "GenICam/XmlLoader.h"

#include "GenICam/AdvFeatureLock.h"
#include "GenICam/Boolean.h"
#include "GenICam/Category.h"
#include "GenICam/Command.h"
#include "GenICam/ConfRom.h"
#include "GenICam/Converter.h"
#include "GenICam/Enumeration.h"
#include "GenICam/Float.h"
#include "GenICam/FloatReg.h"
#include "GenICam/GenICamException.h"
#include "GenICam/IntConverter.h"
#include "GenICam/IntKey.h"
#include "GenICam/IntReg.h"
#include "GenICam/IntSwissKnife.h"
#include "GenICam/Integer.h"
#include "GenICam/LinkContext.h"
#include "GenICam/MaskedIntReg.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Port.h"
#include "GenICam/Register.h"
#include "GenICam/SmartFeature.h"
#include "GenICam/String.h"
#include "GenICam/StringReg.h"
#include "GenICam/StructEntry.h"
#include "GenICam/SwissKnife.h"
#include "GenICam/TextDesc.h"

#include "GenICam/XmlDocument.h"
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>
#include <vector>

namespace ZvGenICam {

namespace {

using Factory = Node* (*)(NodeMap&, std::string_view);

template <class T> Node* make(NodeMap& map, std::string_view name)
{
    return map.makeNode<T>(name);
}

struct Kind {
    std::string_view tag;
    Factory factory;
};

constexpr Kind kKinds[] = {
    {"IntReg", make<IntReg>},
    {"MaskedIntReg", make<MaskedIntReg>},
    {"Integer", make<Integer>},
    {"IntSwissKnife", make<IntSwissKnife>},
    {"Enumeration", make<Enumeration>},
    {"Category", make<Category>},
    {"Boolean", make<Boolean>},
    {"Float", make<Float>},
    {"SwissKnife", make<SwissKnife>},
    {"Converter", make<Converter>},
    {"IntConverter", make<IntConverter>},
    {"Command", make<Command>},
    {"StringReg", make<StringReg>},
    {"FloatReg", make<FloatReg>},
    {"String", make<String>},
    {"Register", make<Register>},
    {"Port", make<Port>},
    {"Node", make<Node>},
    {"ConfRom", make<ConfRom>},
    {"TextDesc", make<TextDesc>},
    {"IntKey", make<IntKey>},
    {"AdvFeatureLock", make<AdvFeatureLock>},
    {"SmartFeature", make<SmartFeature>},
};

Factory factoryFor(std::string_view tag)
{
    for (const Kind& k : kKinds) {
        if (k.tag == tag) {
            return k.factory;
        }
    }
    return nullptr;
}

void loadNode(const XmlElement& element, Factory factory, LinkContext& ctx)
{
    std::string_view name = element.attribute("Name");
    if (name.empty()) {
        throw InvalidArgumentException("<" + std::string(element.name()) + "> without a Name attribute");
    }
    Node* node = factory(ctx.map(), name);
    node->parseAttributes(element);
    for (XmlElement child : element.children()) {
        if (!node->parseElement(elementId(child), child, ctx)) {
            ctx.skipped(*node, child);
        }
    }
    ctx.map().addNode(node, true);
}

} // namespace

void loadNodes(const XmlElement& root, LinkContext& ctx)
{
    // Groups may nest; walk them with an explicit stack so that no input can exhaust the call stack.
    std::vector<XmlElement> pending;
    pending.push_back(root.firstChild());
    while (!pending.empty()) {
        XmlElement element = pending.back();
        if (!element) {
            pending.pop_back();
            continue;
        }
        pending.back() = element.nextSibling();
        std::string_view tag = element.name();
        if (tag == "Group") {
            pending.push_back(element.firstChild());
        } else if (tag == "StructReg") {
            loadStructReg(element, ctx);
        } else if (Factory factory = factoryFor(tag)) {
            loadNode(element, factory, ctx);
        } else {
            spdlog::debug("func:{} element <{}> skipped", "loadNodeMap", tag);
        }
    }
}

} // namespace ZvGenICam
