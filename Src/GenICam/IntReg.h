#pragma once
// <IntReg>: a signed or unsigned integer of 1 to 8 bytes in either byte order.
#include "GenICam/RegisterBase.h"

namespace ZvGenICam {

class IntReg : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Integer; }
    std::string_view kindName() const override { return "IntReg"; }
    std::string_view unit() const override { return m_unit; }

    int64_t doGetInt(bool ignoreCache) override;
    void doSetInt(int64_t value, bool verify) override;
    int64_t doIntMin() override;
    int64_t doIntMax() override;
    Representation doIntRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;

protected:
    // Value bits [lsb, msb] of the register counted from the least significant bit (whole register here).
    virtual void fieldBits(int64_t length, int& lsb, int& msb);
    Representation m_representation = Representation::Undefined;
    std::string_view m_unit;
};

} // namespace ZvGenICam
