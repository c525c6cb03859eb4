#pragma once
// <TextDesc>: a read-only text register (legacy kind), read like <StringReg>.
#include "GenICam/StringReg.h"

namespace ZvGenICam {

class TextDesc : public StringReg {
public:
    TextDesc(NodeMap& map, std::string_view name) : StringReg(map, name)
    {
        setDefaultAccess(AccessMode::RO);
    }
    std::string_view kindName() const override { return "TextDesc"; }
};

} // namespace ZvGenICam
