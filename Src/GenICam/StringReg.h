/*
 * Declares StringReg, a register node that exposes the String interface. Its maximum length equals
 * the register length, and toString and fromString use the same paths as getString and setString.
 */
#pragma once
// <StringReg>: a NUL-padded text of the register's length.
#include "GenICam/RegisterBase.h"

namespace ZvGenICam {

class StringReg : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    InterfaceType principalInterfaceType() const override { return InterfaceType::String; }
    std::string_view kindName() const override { return "StringReg"; }

    std::string doGetString(bool ignoreCache) override;
    void doSetString(std::string_view value, bool verify) override;
    int64_t doStringMaxLength() override { return length(); }
    std::string doToString(bool ignoreCache) override { return doGetString(ignoreCache); }
    void doFromString(std::string_view text, bool verify) override { doSetString(text, verify); }
};

} // namespace ZvGenICam
