/*
 * Keeps the bit range of a register field, read from LSB, MSB or Bit; link checks that it fits the
 * register once IntReg has linked, and fieldBits turns it into positions counted from the least
 * significant bit on each access.
 */
#include "GenICam/MaskedIntReg.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"

#include <algorithm>

namespace ZvGenICam {

bool MaskedIntReg::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::LSB: m_lsb = ctx.parseInt(e, *this); return true;
    case ElementId::MSB: m_msb = ctx.parseInt(e, *this); return true;
    // Bit names a one-bit field, so both ends are the same.
    case ElementId::Bit:
        m_lsb = ctx.parseInt(e, *this);
        m_msb = m_lsb;
        return true;
    default: return IntReg::parseElement(id, e, ctx);
    }
}

void MaskedIntReg::link(LinkContext& ctx)
{
    IntReg::link(ctx);
    if (m_lsb < 0 && m_msb < 0) {
        LinkContext::fail(*this, "has no LSB, MSB or Bit");
    }
    // With only one end given, the field is a single bit.
    if (m_lsb < 0) {
        m_lsb = m_msb;
    }
    if (m_msb < 0) {
        m_msb = m_lsb;
    }
    int64_t len = constLength();
    // A length that is not positive skips the check against the register size.
    if (m_lsb > 63 || m_msb > 63 || (len > 0 && (m_lsb >= len * 8 || m_msb >= len * 8))) {
        LinkContext::fail(*this, "bit field lies outside the register");
    }
}

void MaskedIntReg::fieldBits(int64_t length, int& lsb, int& msb)
{
    int64_t bits = length * 8;
    int64_t a = m_lsb;
    int64_t b = m_msb;
    if (endianness() == Endianness::Big) {
        // Example: in a 4-byte big-endian register, LSB 31 and MSB 24 become bits 0 and 7.
        a = bits - 1 - a;
        b = bits - 1 - b;
    }
    if (a < 0 || b < 0 || a >= bits || b >= bits) {
        throw LogicalErrorException("bit field of '" + std::string(name()) + "' lies outside the register");
    }
    lsb = static_cast<int>(std::min(a, b));
    msb = static_cast<int>(std::max(a, b));
}

} // namespace ZvGenICam
