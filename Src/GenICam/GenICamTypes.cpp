/*
 * Converts the shared enumerations to and from their description texts and merges two access
 * constraints into one. combineAccess ranks the modes by how much they block: CycleDetect first,
 * then NI, then NA. An Undefined side defers to the other side, and RW yields to the more
 * restrictive RO or WO. The parse functions map unknown text to a fallback value instead of
 * failing, and the toText functions map unlisted values to "Undefined".
 */
#include "GenICam/GenICamTypes.h"

namespace ZvGenICam {

AccessMode combineAccess(AccessMode a, AccessMode b)
{
    // Precedence comes from the order of the tests: RO with NI gives NI, and NA with CycleDetect
    // gives CycleDetect, because each test runs before the weaker ones.
    if (a == AccessMode::CycleDetect || b == AccessMode::CycleDetect) {
        return AccessMode::CycleDetect;
    }
    if (a == AccessMode::NI || b == AccessMode::NI) {
        return AccessMode::NI;
    }
    if (a == AccessMode::NA || b == AccessMode::NA) {
        return AccessMode::NA;
    }
    // Undefined means no constraint: Undefined with RO gives RO, and two Undefined sides stay
    // Undefined.
    if (a == AccessMode::Undefined) {
        return b;
    }
    if (b == AccessMode::Undefined || a == b) {
        return a;
    }
    // Only mixed pairs of RO, WO and RW reach here, so RW with RO gives RO and RW with WO gives
    // WO.
    if (a == AccessMode::RW) {
        return b;
    }
    if (b == AccessMode::RW) {
        return a;
    }
    return AccessMode::NA; // RO against WO: neither direction works
}

Representation parseRepresentation(std::string_view text)
{
    if (text == "Linear") return Representation::Linear;
    if (text == "Logarithmic") return Representation::Logarithmic;
    if (text == "Boolean") return Representation::Boolean;
    if (text == "PureNumber") return Representation::PureNumber;
    if (text == "HexNumber") return Representation::HexNumber;
    if (text == "IPV4Address") return Representation::IPV4Address;
    if (text == "MACAddress") return Representation::MACAddress;
    // Any other text, including an empty one, maps to Undefined rather than throwing.
    return Representation::Undefined;
}

DisplayNotation parseDisplayNotation(std::string_view text)
{
    if (text == "Fixed") return DisplayNotation::Fixed;
    if (text == "Scientific") return DisplayNotation::Scientific;
    // Unknown text and "Automatic" both give Automatic.
    return DisplayNotation::Automatic;
}

std::string_view toText(AccessMode am)
{
    switch (am) {
    case AccessMode::NI: return "NI";
    case AccessMode::NA: return "NA";
    case AccessMode::WO: return "WO";
    case AccessMode::RO: return "RO";
    case AccessMode::RW: return "RW";
    case AccessMode::CycleDetect: return "CycleDetect";
    default: return "Undefined";
    }
}

std::string_view toText(Representation representation)
{
    switch (representation) {
    case Representation::Linear: return "Linear";
    case Representation::Logarithmic: return "Logarithmic";
    case Representation::Boolean: return "Boolean";
    case Representation::PureNumber: return "PureNumber";
    case Representation::HexNumber: return "HexNumber";
    case Representation::IPV4Address: return "IPV4Address";
    case Representation::MACAddress: return "MACAddress";
    default: return "Undefined";
    }
}

std::string_view toText(InterfaceType type)
{
    switch (type) {
    case InterfaceType::Value: return "IValue";
    case InterfaceType::Base: return "IBase";
    case InterfaceType::Integer: return "IInteger";
    case InterfaceType::Boolean: return "IBoolean";
    case InterfaceType::Command: return "ICommand";
    case InterfaceType::Float: return "IFloat";
    case InterfaceType::String: return "IString";
    case InterfaceType::Register: return "IRegister";
    case InterfaceType::Category: return "ICategory";
    case InterfaceType::Enumeration: return "IEnumeration";
    case InterfaceType::EnumEntry: return "IEnumEntry";
    case InterfaceType::Port: return "IPort";
    default: return "Undefined";
    }
}

std::string_view toText(Visibility visibility)
{
    switch (visibility) {
    case Visibility::Beginner: return "Beginner";
    case Visibility::Expert: return "Expert";
    case Visibility::Guru: return "Guru";
    case Visibility::Invisible: return "Invisible";
    default: return "Undefined";
    }
}

} // namespace ZvGenICam
