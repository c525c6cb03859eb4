#pragma once
// <AdvFeatureLock>: a key register that unlocks advanced features (legacy kind), read like <IntReg>.
#include "GenICam/IntReg.h"

namespace ZvGenICam {

class AdvFeatureLock : public IntReg {
public:
    using IntReg::IntReg;
    std::string_view kindName() const override { return "AdvFeatureLock"; }
};

} // namespace ZvGenICam
