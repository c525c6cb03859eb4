#pragma once
// <Register>: a block of raw bytes.
#include "GenICam/RegisterBase.h"

namespace ZvGenICam {

class Register : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    std::string_view kindName() const override { return "Register"; }
};

} // namespace ZvGenICam
