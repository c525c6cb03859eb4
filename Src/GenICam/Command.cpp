/*
 * Parses, links and runs Command nodes: executing writes the command value to the target behind
 * Value or pValue. The command counts as done once reading the target back gives anything other
 * than that value, or when there is no readable target. Text input accepts 1 or Execute, and text
 * output reports done or busy.
 */
#include "GenICam/Command.h"

#include "GenICam/GenICamException.h"

namespace ZvGenICam {

bool Command::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (m_value.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    case ElementId::CommandValue: m_commandValue.setConst(ctx, e, *this); return true;
    case ElementId::pCommandValue: m_commandValue.ref = ctx.ref(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void Command::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_value.link(ctx, *this);
    // pCommandValue resolves to a node here; a constant CommandValue needs no resolution.
    ctx.resolve(m_commandValue.ref, *this, "pCommandValue");
    if (!m_value.isSet()) {
        LinkContext::fail(*this, "has neither Value nor pValue");
    }
    if (!m_commandValue.isSet()) {
        LinkContext::fail(*this, "has neither CommandValue nor pCommandValue");
    }
}

void Command::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_value.collect(children);
    // Only a referenced command value adds a child; a constant one adds none.
    if (m_commandValue.ref.node != nullptr) {
        children.push_back(m_commandValue.ref.node);
    }
}

AccessMode Command::doAccessMode() { return combineAccess(declaredAccess(), m_value.access()); }

void Command::doExecute(bool verify) { m_value.setInt(m_commandValue.getInt(), verify, *this); }

bool Command::doIsDone()
{
    Node* target = m_value.pointer();
    if (target == nullptr || !ZvGenICam::isReadable(target->resolveAccess())) {
        return true; // nothing to read back: the write completed the command
    }
    // With CommandValue 1, reading 1 back means busy and reading 0 means done.
    return target->numericInt(true) != m_commandValue.getInt();
}

std::string Command::doToString(bool) { return doIsDone() ? "done" : "busy"; }

void Command::doFromString(std::string_view text, bool verify)
{
    // Only these three spellings execute; "EXECUTE" or "0" throws.
    if (text == "1" || text == "Execute" || text == "execute") {
        doExecute(verify);
        return;
    }
    throw InvalidArgumentException("command '" + std::string(name()) + "' takes \"Execute\" or 1 as text");
}

} // namespace ZvGenICam
