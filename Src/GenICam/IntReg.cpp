/*
 * Reads and writes an integer register by moving raw bytes through loadUnsigned and storeUnsigned
 * in the node's byte order. It then cuts out the bit field given by fieldBits and sign-extends it
 * when Signed. Here the field is the whole register, and the field arithmetic lets overrides of
 * fieldBits narrow it. Writes then merge the field into the current register contents. The limits
 * follow from the field width and the sign.
 */
#include "GenICam/IntReg.h"

#include "GenICam/GenICamException.h"
#include "GenICam/NumericKind.h"
#include "GenICam/LinkContext.h"
#include "GenICam/ValueText.h"

#include <limits>

namespace ZvGenICam {

namespace {

// Shifting 1ULL by 64 is undefined, so full width is handled separately; a width of 12 gives
// 0xFFF.
uint64_t fieldMask(int width) { return width >= 64 ? ~0ULL : ((1ULL << width) - 1); }

} // namespace

bool IntReg::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    default: return RegisterBase::parseElement(id, e, ctx);
    }
}

void IntReg::link(LinkContext& ctx)
{
    RegisterBase::link(ctx);
    // A constant length above 8 is refused at load time, and the access methods check the length
    // again when they run.
    int64_t len = constLength();
    if (len > 8) {
        LinkContext::fail(*this, "integer register longer than 8 bytes");
    }
}

void IntReg::fieldBits(int64_t length, int& lsb, int& msb)
{
    lsb = 0;
    // A 4-byte register gives bits [0, 31].
    msb = static_cast<int>(length * 8 - 1);
}

int64_t IntReg::doGetInt(bool ignoreCache)
{
    int64_t len = 0;
    const uint8_t* bytes = readBytes(ignoreCache, len);
    if (len > 8) {
        throw LogicalErrorException("integer register '" + std::string(name()) + "' is longer than 8 bytes");
    }
    int lsb = 0;
    int msb = 0;
    fieldBits(len, lsb, msb);
    int width = msb - lsb + 1;
    uint64_t v = (loadUnsigned(bytes, len, endianness()) >> lsb) & fieldMask(width);
    // Sign extension: a 2-byte Signed register holding 0xFFFE has its top bit set, so the upper 48
    // bits are filled and the result is -2.
    if (m_sign == Sign::Signed && width < 64 && (v >> (width - 1)) != 0) {
        v |= ~fieldMask(width);
    }
    return static_cast<int64_t>(v);
}

void IntReg::doSetInt(int64_t value, bool verify)
{
    if (verify) {
        verifyIntValue(*this, value, doIntMin(), doIntMax(), 1);
    }
    int64_t len = length();
    if (len > 8) {
        throw LogicalErrorException("integer register '" + std::string(name()) + "' is longer than 8 bytes");
    }
    int lsb = 0;
    int msb = 0;
    fieldBits(len, lsb, msb);
    int width = msb - lsb + 1;
    // The value is truncated to the field width without complaint; only the verify step rejects
    // values out of range.
    uint64_t field = (static_cast<uint64_t>(value) & fieldMask(width)) << lsb;
    uint64_t whole = field;
    if (width < len * 8) {
        // Keep the bits around the field: read the register as it is now.
        int64_t have = 0;
        const uint8_t* bytes = readBytes(false, have);
        uint64_t old = loadUnsigned(bytes, have, endianness());
        whole = (old & ~(fieldMask(width) << lsb)) | field;
    }
    uint8_t buffer[8];
    storeUnsigned(whole, buffer, len, endianness());
    writeBytes(buffer, len);
}

int64_t IntReg::doIntMin()
{
    int lsb = 0;
    int msb = 0;
    fieldBits(length(), lsb, msb);
    int width = msb - lsb + 1;
    if (m_sign == Sign::Unsigned) {
        return 0;
    }
    // The signed minimum is -2^(w-1), so w = 8 gives -128.
    return width >= 64 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(1ULL << (width - 1));
}

int64_t IntReg::doIntMax()
{
    int lsb = 0;
    int msb = 0;
    fieldBits(length(), lsb, msb);
    int width = msb - lsb + 1;
    if (m_sign == Sign::Signed) {
        return width >= 64 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>((1ULL << (width - 1)) - 1);
    }
    // Unsigned fields of 63 or 64 bits are capped at INT64_MAX because 2^64-1 does not fit the
    // signed result; w = 8 gives 255.
    return width >= 63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(fieldMask(width));
}

std::string IntReg::doToString(bool ignoreCache) { return intToText(doGetInt(ignoreCache), m_representation); }

void IntReg::doFromString(std::string_view text, bool verify) { doSetInt(intFromText(text, name()), verify); }

} // namespace ZvGenICam
