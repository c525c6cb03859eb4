/*
 * Reads an <EnumEntry>'s own elements: integer Value, NumericValue, Symbolic and IsSelfClearing.
 * Any other element is passed to Node.
 */
#include "GenICam/EnumEntry.h"

#include "GenICam/LinkContext.h"

namespace ZvGenICam {

bool EnumEntry::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::Value: m_value = ctx.parseInt(e, *this); return true;
    case ElementId::NumericValue:
        m_numericValue = ctx.parseFloat(e, *this);
        // Marks NumericValue as present, so numericValue() stops falling back to the integer
        // value.
        m_hasNumeric = true;
        return true;
    case ElementId::Symbolic: m_symbolic = ctx.text(e); return true;
    case ElementId::IsSelfClearing: m_selfClearing = ctx.parseYesNo(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

} // namespace ZvGenICam
