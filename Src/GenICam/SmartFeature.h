#pragma once
// <SmartFeature>: a legacy Boolean that tells whether a feature is present; true when its register is non-zero.
#include "GenICam/IntReg.h"

namespace ZvGenICam {

class SmartFeature : public IntReg {
public:
    SmartFeature(NodeMap& map, std::string_view name) : IntReg(map, name) { setDefaultAccess(AccessMode::RO); }
    InterfaceType principalInterfaceType() const override { return InterfaceType::Boolean; }
    std::string_view kindName() const override { return "SmartFeature"; }

    bool doGetBool(bool ignoreCache) override { return IntReg::doGetInt(ignoreCache) != 0; }
    std::string doToString(bool ignoreCache) override { return doGetBool(ignoreCache) ? "true" : "false"; }
    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;

private:
    std::string_view m_featureId;
};

} // namespace ZvGenICam
