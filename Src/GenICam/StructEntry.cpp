#include "GenICam/StructEntry.h"

#include "GenICam/LinkContext.h"
#include "GenICam/NodeMap.h"

#include <pugixml.hpp>

#include <memory>

namespace ZvGenICam {

void loadStructReg(const pugi::xml_node& element, LinkContext& ctx)
{
    // The StructReg's own elements are read into a template that is never part of the map.
    StructEntry shared(ctx.map(), "StructReg");
    shared.parseAttributes(element);
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        ElementId id = elementId(child.name());
        if (id != ElementId::StructEntry && !shared.parseElement(id, child, ctx)) {
            ctx.skipped(shared, child);
        }
    }
    for (pugi::xml_node child = element.child("StructEntry"); child; child = child.next_sibling("StructEntry")) {
        std::string_view name = child.attribute("Name").value();
        if (name.empty()) {
            LinkContext::fail(shared, "StructEntry without a Name");
        }
        StructEntry* entry = ctx.map().makeNode<StructEntry>(name);
        entry->copyRegisterElements(shared);
        entry->parseAttributes(child);
        for (pugi::xml_node e = child.first_child(); e; e = e.next_sibling()) {
            if (e.type() == pugi::node_element && !entry->parseElement(elementId(e.name()), e, ctx)) {
                ctx.skipped(*entry, e);
            }
        }
        ctx.map().addNode(entry, true);
    }
}

} // namespace ZvGenICam
