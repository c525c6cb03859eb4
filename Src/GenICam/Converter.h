#pragma once
// <Converter>: a float feature whose value is another node's value converted by formulas (double arithmetic):
// FormulaFrom computes the feature from TO (the pValue node's value), FormulaTo computes the value to write
// to pValue from FROM (the feature value being set).
#include "GenICam/ConverterBase.h"

namespace ZvGenICam {

class Converter : public ConverterBase {
public:
    Converter(NodeMap& map, std::string_view name);
    InterfaceType principalInterfaceType() const override { return InterfaceType::Float; }
    std::string_view kindName() const override { return "Converter"; }
    DisplayNotation displayNotation() const override { return m_notation; }
    int64_t displayPrecision() const override { return m_precision; }

    double doGetFloat(bool ignoreCache) override;
    void doSetFloat(double value, bool verify) override;
    double doFloatMin() override;
    double doFloatMax() override;
    Representation doFloatRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

private:
    // The feature value for a given pValue value.
    double convertFrom(double raw);
    double limit(bool wantMax);
};

} // namespace ZvGenICam
