#pragma once
// <MaskedIntReg>: an integer bit field (LSB/MSB or Bit) of a register. Bits are numbered from the least
// significant bit for little-endian registers and from the most significant bit for big-endian ones.
#include "GenICam/IntReg.h"

namespace ZvGenICam {

class MaskedIntReg : public IntReg {
public:
    using IntReg::IntReg;
    std::string_view kindName() const override { return "MaskedIntReg"; }

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void setBits(int64_t lsb, int64_t msb)
    {
        m_lsb = lsb;
        m_msb = msb;
    }

protected:
    void fieldBits(int64_t length, int& lsb, int& msb) override;

private:
    int64_t m_lsb = -1;
    int64_t m_msb = -1;
};

} // namespace ZvGenICam
