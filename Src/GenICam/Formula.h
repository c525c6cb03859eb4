#pragma once
// The GenICam expression language. A text is compiled once into a small postfix program; evaluating it
// walks that program over a fixed stack and never allocates.
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace ZvGenICam {

// Which property of a variable a name refers to ("X", "X.Min", "X.Max", "X.Inc", "X.Value").
enum class VarField : uint8_t { Value, Min, Max, Inc };

// What an identifier of a formula means, decided when the formula is compiled.
struct FormulaSymbol {
    enum class Kind : uint8_t { Variable, Constant } kind = Kind::Constant;
    uint32_t index = 0;
    VarField field = VarField::Value;
    int64_t intValue = 0;
    double floatValue = 0.0;
};

// Resolves the identifiers of a formula at compile time.
class FormulaSymbols {
public:
    virtual ~FormulaSymbols() = default;
    virtual bool lookup(std::string_view name, FormulaSymbol& symbol) const = 0;
};

// Supplies variable values while a formula runs.
class FormulaContext {
public:
    virtual ~FormulaContext() = default;
    virtual int64_t intVariable(uint32_t index, VarField field) = 0;
    virtual double floatVariable(uint32_t index, VarField field) = 0;
};

class Formula {
public:
    // Nesting and stack limits keep compile recursion and evaluation bounded for any input.
    static constexpr int kMaxNesting = 256;
    static constexpr int kMaxStack = 128;

    // `memory` holds the compiled code (node maps give their arena).
    explicit Formula(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : m_code(memory) {}
    // Throws InvalidArgumentException with the column of the fault. The formula keeps a view of `text`
    // (for its run-time messages), so the text must outlive it: node maps keep their document.
    static Formula compile(std::string_view text, const FormulaSymbols& symbols,
                           std::pmr::memory_resource* memory = std::pmr::get_default_resource());

    // 64-bit integer semantics (signed, wrapping; division truncates towards zero).
    int64_t evaluateInt(FormulaContext& context) const;
    // Double semantics; bit operators work on the values converted to 64-bit integers.
    double evaluateFloat(FormulaContext& context) const;

    bool empty() const { return m_code.empty(); }
    // The same code for another node whose formula reads the same (its own `text`, same meaning).
    Formula copy(std::string_view text, std::pmr::memory_resource* memory) const
    {
        Formula f(memory);
        f.m_code.assign(m_code.begin(), m_code.end());
        f.m_text = text;
        return f;
    }
    std::string_view text() const { return m_text; }

    enum class Op : uint8_t;
    struct Instr {
        Op op;
        VarField field;
        uint32_t arg;
        int64_t i;
        double d;
    };

private:
    friend class FormulaCompiler;
    std::pmr::vector<Instr> m_code;
    std::string_view m_text;
};

// Saturating conversion used wherever a double becomes a 64-bit integer (NaN becomes 0).
int64_t toInt64(double value);

} // namespace ZvGenICam
