#pragma once
// <IntConverter>: an integer feature whose value is another node's value converted by formulas (64-bit integer arithmetic):
// FormulaFrom computes the feature from TO (the pValue node's value), FormulaTo computes the value to write
// to pValue from FROM (the feature value being set).
#include "GenICam/ConverterBase.h"

namespace ZvGenICam {

class IntConverter : public ConverterBase {
public:
    IntConverter(NodeMap& map, std::string_view name);
    InterfaceType principalInterfaceType() const override { return InterfaceType::Integer; }
    std::string_view kindName() const override { return "IntConverter"; }

    int64_t doGetInt(bool ignoreCache) override;
    void doSetInt(int64_t value, bool verify) override;
    int64_t doIntMin() override;
    int64_t doIntMax() override;
    Representation doIntRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

private:
    // The feature value for a given pValue value.
    int64_t convertFrom(int64_t raw);
    int64_t limit(bool wantMax);
};

} // namespace ZvGenICam
