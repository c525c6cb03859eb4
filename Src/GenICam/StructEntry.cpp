/*
 * Expands one StructReg element into separate StructEntry nodes, each starting from the
 * StructReg's shared register elements.
 */
#include "GenICam/StructEntry.h"

#include "GenICam/LinkContext.h"
#include "GenICam/NodeMap.h"
#include "GenICam/XmlDocument.h"

#include <memory>

namespace ZvGenICam {

void loadStructReg(const XmlElement& element, LinkContext& ctx)
{
    // The StructReg's own elements are read into a template that is never part of the map.
    StructEntry shared(ctx.map(), "StructReg");
    shared.parseAttributes(element);
    // In the first pass every non-entry child goes into the template; an element it does not take
    // is reported as skipped rather than failing the load.
    for (XmlElement child : element.children()) {
        ElementId id = elementId(child);
        if (id != ElementId::StructEntry && !shared.parseElement(id, child, ctx)) {
            ctx.skipped(shared, child);
        }
    }
    for (XmlElement child : element.children()) {
        if (elementId(child) != ElementId::StructEntry) {
            continue;
        }
        std::string_view name = child.attribute("Name");
        if (name.empty()) {
            LinkContext::fail(shared, "StructEntry without a Name");
        }
        StructEntry* entry = ctx.map().makeNode<StructEntry>(name);
        // The shared elements are copied before the entry's own children are parsed, so an element
        // given on the entry overrides the StructReg's.
        entry->copyRegisterElements(shared);
        entry->parseAttributes(child);
        for (XmlElement e : child.children()) {
            if (!entry->parseElement(elementId(e), e, ctx)) {
                ctx.skipped(*entry, e);
            }
        }
        ctx.map().addNode(entry, true);
    }
}

} // namespace ZvGenICam
