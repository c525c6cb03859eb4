#pragma once
// Value types shared by every node kind. Numeric values match the enumerations of the public C interface.
#include <cstdint>
#include <string_view>

namespace ZvGenICam {

enum class InterfaceType : int32_t {
    Value = 0, Base = 1, Integer = 2, Boolean = 3, Command = 4, Float = 5, String = 6,
    Register = 7, Category = 8, Enumeration = 9, EnumEntry = 10, Port = 11, Undefined = 12
};

enum class AccessMode : int32_t { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, Undefined = 5, CycleDetect = 6 };

enum class Visibility : int32_t { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, Undefined = 99 };

enum class Representation : int32_t {
    Linear = 0, Logarithmic = 1, Boolean = 2, PureNumber = 3, HexNumber = 4, IPV4Address = 5, MACAddress = 6,
    Undefined = 7
};

enum class CachingMode : int32_t { NoCache, WriteThrough, WriteAround };
enum class Endianness : int32_t { Little, Big };
enum class Sign : int32_t { Unsigned, Signed };
enum class DisplayNotation : int32_t { Automatic, Fixed, Scientific };
enum class NameSpace : int32_t { Custom, Standard };
enum class Slope : int32_t { Automatic, Increasing, Decreasing, Varying };

inline bool isReadable(AccessMode am) { return am == AccessMode::RO || am == AccessMode::RW; }
inline bool isWritable(AccessMode am) { return am == AccessMode::WO || am == AccessMode::RW; }

// The mode a node has when two constraints apply to it (its own and the one of what it reads or writes).
AccessMode combineAccess(AccessMode a, AccessMode b);

Representation parseRepresentation(std::string_view text);
DisplayNotation parseDisplayNotation(std::string_view text);

std::string_view toText(AccessMode am);
std::string_view toText(Representation representation);
std::string_view toText(InterfaceType type);
std::string_view toText(Visibility visibility);

} // namespace ZvGenICam
