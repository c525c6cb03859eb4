/*
 * Reads and writes a floating-point register. The register bytes are gathered into an unsigned
 * integer in the register's byte order, and that bit pattern is reinterpreted as a float for 4
 * bytes or a double for 8. Limits are the whole double range, and text uses the same display
 * formatting as <Float>.
 */
#include "GenICam/FloatReg.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"
#include "GenICam/NumericKind.h"
#include "GenICam/ValueText.h"

#include <cstring>
#include <limits>

namespace ZvGenICam {

bool FloatReg::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    case ElementId::DisplayNotation: m_notation = parseDisplayNotation(ctx.text(e)); return true;
    case ElementId::DisplayPrecision: m_precision = ctx.parseInt(e, *this); return true;
    default: return RegisterBase::parseElement(id, e, ctx);
    }
}

void FloatReg::link(LinkContext& ctx)
{
    RegisterBase::link(ctx);
    int64_t len = constLength();
    // A length of 0 passes here, and any other size except 4 or 8 is refused. Reads and writes
    // check the actual length again.
    if (len != 0 && len != 4 && len != 8) {
        LinkContext::fail(*this, "float register length must be 4 or 8");
    }
}

double FloatReg::doGetFloat(bool ignoreCache)
{
    int64_t len = 0;
    const uint8_t* bytes = readBytes(ignoreCache, len);
    uint64_t bits = loadUnsigned(bytes, len, endianness());
    if (len == 4) {
        uint32_t b32 = static_cast<uint32_t>(bits);
        // memcpy reinterprets the bits without aliasing the integer as a float. The float is then
        // widened to double exactly.
        float f;
        std::memcpy(&f, &b32, 4);
        return f;
    }
    if (len == 8) {
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    throw LogicalErrorException("float register '" + std::string(name()) + "' must have 4 or 8 bytes");
}

void FloatReg::doSetFloat(double value, bool verify)
{
    if (verify) {
        verifyFloatValue(*this, value, doFloatMin(), doFloatMax());
    }
    int64_t len = length();
    uint64_t bits = 0;
    if (len == 4) {
        // Narrowing rounds to the nearest float, so 0.1 is stored as about 0.100000001.
        float f = static_cast<float>(value);
        uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else if (len == 8) {
        std::memcpy(&bits, &value, 8);
    } else {
        throw LogicalErrorException("float register '" + std::string(name()) + "' must have 4 or 8 bytes");
    }
    // Eight bytes hold either size; only len of them are filled and written.
    uint8_t buffer[8];
    storeUnsigned(bits, buffer, len, endianness());
    writeBytes(buffer, len);
}

// With unbounded limits, verify rejects only NaN.
double FloatReg::doFloatMin() { return std::numeric_limits<double>::lowest(); }

double FloatReg::doFloatMax() { return std::numeric_limits<double>::max(); }

std::string FloatReg::doToString(bool ignoreCache)
{
    return floatToText(doGetFloat(ignoreCache), m_notation, m_precision);
}

void FloatReg::doFromString(std::string_view text, bool verify) { doSetFloat(floatFromText(text, name()), verify); }

} // namespace ZvGenICam
