/*
 * Converts between text and the register's raw bytes, using RegisterBase's cached read and write
 * paths.
 */
#include "GenICam/StringReg.h"

#include "GenICam/GenICamException.h"

#include <cstring>
#include <vector>

namespace ZvGenICam {

std::string StringReg::doGetString(bool ignoreCache)
{
    int64_t len = 0;
    const uint8_t* bytes = readBytes(ignoreCache, len);
    // The text ends at the first NUL; with none, all len bytes are taken, so bytes 'A','B',0,0
    // give "AB".
    const void* nul = std::memchr(bytes, 0, static_cast<size_t>(len));
    size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : static_cast<size_t>(len);
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

void StringReg::doSetString(std::string_view value, bool)
{
    int64_t len = length();
    if (static_cast<int64_t>(value.size()) > len) {
        throw OutOfRangeException("text of " + std::to_string(value.size()) + " characters does not fit the " +
                                  std::to_string(len) + " bytes of '" + std::string(name()) + "'");
    }
    // The buffer is zero-filled to the full length, so the bytes after the text are written as
    // NULs.
    std::vector<uint8_t> buffer(static_cast<size_t>(len), 0);
    std::memcpy(buffer.data(), value.data(), value.size());
    writeBytes(buffer.data(), len);
}

} // namespace ZvGenICam
