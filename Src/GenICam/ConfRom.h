#pragma once
// <ConfRom>: a read-only integer of the configuration ROM (legacy kind), read like <IntReg>.
#include "GenICam/IntReg.h"

namespace ZvGenICam {

class ConfRom : public IntReg {
public:
    ConfRom(NodeMap& map, std::string_view name) : IntReg(map, name)
    {
        setDefaultAccess(AccessMode::RO);
    }
    std::string_view kindName() const override { return "ConfRom"; }
};

} // namespace ZvGenICam
