/*
 * Declares the floating-point register node. Register access comes from RegisterBase; this class
 * adds the parsed representation, unit and display settings, and the float interface.
 */
#pragma once
// <FloatReg>: an IEEE 754 float (4 bytes) or double (8 bytes) in either byte order.
#include "GenICam/RegisterBase.h"

namespace ZvGenICam {

class FloatReg : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Float; }
    std::string_view kindName() const override { return "FloatReg"; }
    std::string_view unit() const override { return m_unit; }
    DisplayNotation displayNotation() const override { return m_notation; }
    // DisplayPrecision from the XML, 6 when absent; doToString uses it together with the notation.
    int64_t displayPrecision() const override { return m_precision; }

    double doGetFloat(bool ignoreCache) override;
    void doSetFloat(double value, bool verify) override;
    double doFloatMin() override;
    double doFloatMax() override;
    Representation doFloatRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;

private:
    // Only reported through doFloatRepresentation; reads and writes do not use it.
    Representation m_representation = Representation::Undefined;
    DisplayNotation m_notation = DisplayNotation::Automatic;
    int64_t m_precision = 6;
    std::string_view m_unit;
};

} // namespace ZvGenICam
