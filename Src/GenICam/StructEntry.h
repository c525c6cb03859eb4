#pragma once
// <StructReg>/<StructEntry>: a register split into named bit fields. Each entry becomes an integer bit field
// that takes the StructReg's elements (address, length, port, byte order, ...) and adds or overrides its own.
#include "GenICam/MaskedIntReg.h"

namespace ZvGenICam {

class StructEntry : public MaskedIntReg {
public:
    using MaskedIntReg::MaskedIntReg;
    std::string_view kindName() const override { return "StructEntry"; }
};

// Reads one <StructReg> element and adds a StructEntry node per entry to the map.
void loadStructReg(const XmlElement& element, LinkContext& context);

} // namespace ZvGenICam
