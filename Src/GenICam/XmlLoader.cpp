/*
 * Walks the children of a description's root, going down into every Group element, and turns each
 * element it knows into a node of the map held by a LinkContext. A table pairs element ids with
 * factories that create a node of the matching type through the map. StructReg elements go to
 * their own loader, and any other element is logged at debug level and skipped. Each node reads
 * its attributes first, then is offered each child element, and it is added to the map only after
 * all its children are read.
 */
#include "GenICam/XmlLoader.h"

#include "GenICam/AdvFeatureLock.h"
#include "GenICam/Boolean.h"
#include "GenICam/Category.h"
#include "GenICam/Command.h"
#include "GenICam/ConfRom.h"
#include "GenICam/Converter.h"
#include "GenICam/Enumeration.h"
#include "GenICam/FloatReg.h"
#include "GenICam/GenICamException.h"
#include "GenICam/IntKey.h"
#include "GenICam/IntReg.h"
#include "GenICam/LinkContext.h"
#include "GenICam/MaskedIntReg.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Number.h"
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
    ElementId tag;
    Factory factory;
};

// Searched front to back by factoryFor; an id not listed here gives no factory.
constexpr Kind kKinds[] = {
    {ElementId::KindIntReg, make<IntReg>},
    {ElementId::KindMaskedIntReg, make<MaskedIntReg>},
    {ElementId::KindInteger, make<Integer>},
    {ElementId::IntSwissKnife, make<IntSwissKnife>},
    {ElementId::KindEnumeration, make<Enumeration>},
    {ElementId::KindCategory, make<Category>},
    {ElementId::KindBoolean, make<Boolean>},
    {ElementId::KindFloat, make<Float>},
    {ElementId::KindSwissKnife, make<SwissKnife>},
    {ElementId::KindConverter, make<Converter>},
    {ElementId::KindIntConverter, make<IntConverter>},
    {ElementId::KindCommand, make<Command>},
    {ElementId::KindStringReg, make<StringReg>},
    {ElementId::KindFloatReg, make<FloatReg>},
    {ElementId::KindString, make<String>},
    {ElementId::KindRegister, make<Register>},
    {ElementId::KindPort, make<Port>},
    {ElementId::KindNode, make<Node>},
    {ElementId::KindConfRom, make<ConfRom>},
    {ElementId::KindTextDesc, make<TextDesc>},
    {ElementId::KindIntKey, make<IntKey>},
    {ElementId::KindAdvFeatureLock, make<AdvFeatureLock>},
    {ElementId::KindSmartFeature, make<SmartFeature>},
};

Factory factoryFor(ElementId tag)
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
    // attribute() returns empty both when Name is missing and when it is Name="", so both cases
    // throw.
    if (name.empty()) {
        throw InvalidArgumentException("<" + std::string(element.name()) + "> without a Name attribute");
    }
    Node* node = factory(ctx.map(), name);
    node->parseAttributes(element);
    for (XmlElement child : element.children()) {
        // A false return means the node did not take this child, so the context is told which
        // child of which node went unused.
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
    // Each stack entry is the next element still to visit at one level of Group nesting.
    pending.push_back(root.firstChild());
    while (!pending.empty()) {
        XmlElement element = pending.back();
        // A null entry means that level is finished; popping it resumes the enclosing level after
        // its group.
        if (!element) {
            pending.pop_back();
            continue;
        }
        // The top is moved to the sibling before a group's children are pushed. With root children
        // A, G(B, C), D the visit order is A, G, B, C, D.
        pending.back() = element.nextSibling();
        ElementId tag = elementId(element);
        if (tag == ElementId::KindGroup) {
            pending.push_back(element.firstChild());
        } else if (tag == ElementId::KindStructReg) {
            loadStructReg(element, ctx);
        } else if (Factory factory = factoryFor(tag)) {
            loadNode(element, factory, ctx);
        } else {
            spdlog::debug("func:{} element <{}> skipped", "loadNodeMap", element.name());
        }
    }
}

} // namespace ZvGenICam
