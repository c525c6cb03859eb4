#pragma once
// <IntKey>: an integer key register (legacy kind), read like <IntReg>.
#include "GenICam/IntReg.h"

namespace ZvGenICam {

class IntKey : public IntReg {
public:
    using IntReg::IntReg;
    std::string_view kindName() const override { return "IntKey"; }
};

} // namespace ZvGenICam
