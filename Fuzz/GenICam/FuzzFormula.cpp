// libFuzzer harness: formula text -> compile -> evaluate with integer and double semantics.
#include "GenICam/Formula.h"
#include "GenICam/GenICamException.h"

#include <cstdint>
#include <string_view>

namespace {

// One object serves as both the symbol table for compile and the variable source for evaluation,
// so the indices lookup hands out are the ones intVariable and floatVariable are later asked for.
class Variables : public ZvGenICam::FormulaSymbols, public ZvGenICam::FormulaContext {
public:
    bool lookup(std::string_view name, ZvGenICam::FormulaSymbol& symbol) const override
    {
        // Only the single letters A, B and C resolve; any other name returns false.
        if (name.size() != 1 || name[0] < 'A' || name[0] > 'C') {
            return false;
        }
        symbol.kind = ZvGenICam::FormulaSymbol::Kind::Variable;
        // 'A' to 'C' become 0 to 2, so every index handed out lies inside kValues.
        symbol.index = static_cast<uint32_t>(name[0] - 'A');
        return true;
    }
    // The VarField argument is ignored: every field of a variable reads the same value.
    int64_t intVariable(uint32_t index, ZvGenICam::VarField) override { return kValues[index]; }
    double floatVariable(uint32_t index, ZvGenICam::VarField) override { return static_cast<double>(kValues[index]); }

private:
    // INT64_MIN lets formulas reach the edge of int64 arithmetic, for example by negating C or
    // dividing it by B.
    static constexpr int64_t kValues[3] = {7, -3, INT64_MIN};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Variables variables;
    try {
        ZvGenICam::Formula f =
            ZvGenICam::Formula::compile(std::string_view(reinterpret_cast<const char*>(data), size), variables);
        // Each evaluation has its own try, so an exception from the integer run still lets the
        // float run happen.
        try {
            f.evaluateInt(variables);
        } catch (const ZvGenICam::GenICamException&) {
        }
        try {
            f.evaluateFloat(variables);
        } catch (const ZvGenICam::GenICamException&) {
        }
    } catch (const ZvGenICam::GenICamException&) {
    }
    return 0;
}
