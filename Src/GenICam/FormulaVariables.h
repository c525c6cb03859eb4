#pragma once
// The names a formula node gives its formulas: pVariable (a node, or "Var.Min" / "Var.Entry.Name"), Constant
// and Expression elements, plus the converter's FROM and TO. Compiles the node's formulas and feeds them
// values while they run.
#include "GenICam/Formula.h"
#include "GenICam/LinkContext.h"
#include "GenICam/Node.h"

#include <string_view>
#include <vector>

namespace ZvGenICam {

class FormulaVariables : public FormulaSymbols, public FormulaContext {
public:
    // `memory` holds the variable list and the compiled formulas (node maps give their arena).
    explicit FormulaVariables(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : m_entries(memory) {}
    // Takes pVariable, Constant and Expression.
    bool parse(ElementId id, const XmlElement& element, LinkContext& ctx, const Node& owner);
    // A value given by the caller of the formula (FROM, TO); returns its slot.
    uint32_t addSlot(std::string_view name);
    void link(LinkContext& ctx, Node& owner);
    // A formula that does not compile makes `owner` unusable, with the compiler's message as the reason.
    Formula compile(std::string_view text, Node& owner) const;
    void collect(std::vector<Node*>& children) const;

    void setSlot(uint32_t slot, int64_t intValue, double floatValue);
    void setIgnoreCache(bool ignoreCache) { m_ignoreCache = ignoreCache; }

    bool lookup(std::string_view name, FormulaSymbol& symbol) const override;
    int64_t intVariable(uint32_t index, VarField field) override;
    double floatVariable(uint32_t index, VarField field) override;

private:
    // True when `other` gives every name of a formula the same meaning as this one does.
    bool sameMeaning(const FormulaVariables& other) const;
    static bool entryConstant(const Node* node, std::string_view symbolic, FormulaSymbol& symbol);
    enum class Kind : uint8_t { Node, Constant, Expression, Slot };
    struct Entry {
        Kind kind;
        std::string_view name;
        NodeRef ref;
        std::string_view text;
        int64_t i = 0;
        double d = 0.0;
        Formula expression;
    };
    std::pmr::vector<Entry> m_entries;
    size_t m_visible = 0; // while expressions compile, only earlier names are visible
    bool m_ignoreCache = false;
};

} // namespace ZvGenICam
