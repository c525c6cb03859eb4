/*
 * Reads the FeatureID element into the node; any other element goes to the integer register
 * parsing it inherits.
 */
#include "GenICam/SmartFeature.h"

#include "GenICam/LinkContext.h"

namespace ZvGenICam {

bool SmartFeature::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (id == ElementId::FeatureID) {
        m_featureId = ctx.text(e);
        return true;
    }
    return IntReg::parseElement(id, e, ctx);
}

} // namespace ZvGenICam
