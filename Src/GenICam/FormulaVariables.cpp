/*
 * Holds a formula node's named variables in one ordered list: referenced nodes, numeric constants,
 * sub-expressions and caller-filled slots. It serves both sides of a formula: at compile time it
 * resolves names to list indexes or inlined constants, and at run time it returns the values
 * behind those indexes. parse and addSlot fill the list. link then resolves the node references
 * and compiles each Expression, letting it see only the names declared before it. compile shares
 * compiled code across the node map, keyed by a hash of the text, and reuses it only when another
 * list gives every name the same meaning.
 */
#include "GenICam/FormulaVariables.h"

#include "GenICam/EnumEntry.h"
#include "GenICam/Enumeration.h"
#include "GenICam/GenICamException.h"
#include "GenICam/NodeMap.h"
#include "GenICam/XmlDocument.h"

#include <cstring>
#include <functional>

namespace ZvGenICam {

bool FormulaVariables::parse(ElementId id, const XmlElement& e, LinkContext& ctx, const Node& owner)
{
    // Other elements are not consumed; returning false leaves them to the caller.
    if (id != ElementId::pVariable && id != ElementId::Constant && id != ElementId::Expression) {
        return false;
    }
    Entry entry;
    entry.name = e.attribute("Name");
    if (entry.name.empty()) {
        LinkContext::fail(owner, "<" + std::string(e.name()) + "> without a Name");
    }
    if (id == ElementId::pVariable) {
        entry.kind = Kind::Node;
        entry.ref = ctx.ref(e, owner);
    } else if (id == ElementId::Constant) {
        entry.kind = Kind::Constant;
        std::string_view text = ctx.text(e);
        // A constant keeps both forms: integer text stores its exact value plus the matching
        // double, while text such as "2.5" stores d as 2.5 and i as its saturating conversion.
        if (parseInt64(text, entry.i)) {
            entry.d = static_cast<double>(entry.i);
        } else if (parseDouble(text, entry.d)) {
            entry.i = toInt64(entry.d);
        } else {
            LinkContext::fail(owner, "Constant '" + std::string(entry.name) + "' is not a number");
        }
    } else {
        entry.kind = Kind::Expression;
        entry.text = ctx.text(e);
    }
    if (m_entries.empty()) {
        m_entries.reserve(4); // formula nodes name a few variables; one allocation instead of three
    }
    m_entries.push_back(std::move(entry));
    return true;
}

uint32_t FormulaVariables::addSlot(std::string_view name)
{
    Entry entry;
    entry.kind = Kind::Slot;
    entry.name = name;
    m_entries.push_back(std::move(entry));
    // The returned slot is the entry's position in the list, the same index lookup reports and
    // setSlot takes.
    return static_cast<uint32_t>(m_entries.size() - 1);
}

void FormulaVariables::link(LinkContext& ctx, Node& owner)
{
    for (Entry& e : m_entries) {
        if (e.kind == Kind::Node) {
            ctx.resolve(e.ref, owner, "pVariable");
        }
    }
    // Setting m_visible to i before compiling entry i hides that entry and every later one from
    // lookup. An expression therefore cannot name itself or a later expression, which keeps
    // evaluation from recursing into a cycle.
    m_visible = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        m_visible = i;
        if (m_entries[i].kind == Kind::Expression) {
            m_entries[i].expression = compile(m_entries[i].text, owner);
        }
    }
    // From here on all names are visible, which is what lets compile treat the node's main
    // formulas as reusable.
    m_visible = m_entries.size();
}

Formula FormulaVariables::compile(std::string_view text, Node& owner) const
{
    // The compiled code is allocated from the same resource as the variable list.
    std::pmr::memory_resource* memory = m_entries.get_allocator().resource();
    // A node's main formula (all names visible) may repeat one compiled before: copy that code. The
    // variables' nodes do not enter the code, except through "Var.Entry.Name" constants.
    const bool reusable = m_visible >= m_entries.size() && text.find(".Entry.") == std::string_view::npos;
    auto& compiled = owner.nodeMap().compiledFormulas();
    // The key mixes the text hash with the entry count; collisions are harmless because the text
    // and sameMeaning are both checked below.
    const uint64_t key = reusable ? std::hash<std::string_view>{}(text) ^ m_entries.size() : 0;
    if (reusable) {
        auto [first, last] = compiled.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (it->second.formula.text() == text && sameMeaning(*it->second.variables)) {
                // copy points the reused code at this node's own text, so run-time messages quote
                // this node's formula.
                return it->second.formula.copy(text, memory);
            }
        }
    }
    try {
        Formula formula = Formula::compile(text, *this, memory);
        if (reusable) {
            // The cache holds its own copy together with this variable list, which later lookups
            // compare against through sameMeaning.
            compiled.emplace(key, NodeMap::CompiledFormula{this, formula.copy(text, memory)});
        }
        return formula;
    } catch (const InvalidArgumentException& e) {
        // Compile errors do not propagate: the owner is marked broken and an empty Formula is
        // returned, which empty() reports.
        owner.markBroken(e.what());
        return Formula(memory);
    }
}

bool FormulaVariables::sameMeaning(const FormulaVariables& other) const
{
    // A list that is still partway through link resolves names differently, so only fully visible
    // lists are compared.
    if (other.m_entries.size() != m_entries.size() || other.m_visible < other.m_entries.size()) {
        return false;
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& a = m_entries[i];
        const Entry& b = other.m_entries[i];
        if (a.kind != b.kind || a.name != b.name) {
            return false;
        }
        bool same = true;
        switch (a.kind) {
        // Compiled code refers to a node variable by its index and reads the node at run time, so
        // only whether the reference resolved matters, not which node it names.
        case Kind::Node: same = (a.ref.node == nullptr) == (b.ref.node == nullptr); break;
        // Comparing bits means a NaN constant matches itself, while 0.0 and -0.0 count as
        // different.
        case Kind::Constant: same = a.i == b.i && std::memcmp(&a.d, &b.d, sizeof a.d) == 0; break;
        case Kind::Expression: same = a.text == b.text; break;
        // Slot values arrive at run time, so the name check above is enough.
        case Kind::Slot: break;
        }
        if (!same) {
            return false;
        }
    }
    return true;
}

void FormulaVariables::collect(std::vector<Node*>& children) const
{
    for (const Entry& e : m_entries) {
        // References that did not resolve are skipped.
        if (e.kind == Kind::Node && e.ref.node != nullptr) {
            children.push_back(e.ref.node);
        }
    }
}

void FormulaVariables::setSlot(uint32_t slot, int64_t intValue, double floatValue)
{
    // Both forms are stored because the formula may then be evaluated as either int or float.
    m_entries[slot].i = intValue;
    m_entries[slot].d = floatValue;
}

bool FormulaVariables::entryConstant(const Node* node, std::string_view symbolic, FormulaSymbol& symbol)
{
    const auto* enumeration = dynamic_cast<const Enumeration*>(node);
    // A node that is not an Enumeration, or a symbolic name it lacks, makes the lookup fail.
    const EnumEntry* entry = enumeration != nullptr ? enumeration->entryBySymbolic(symbolic) : nullptr;
    if (entry == nullptr) {
        return false;
    }
    symbol.kind = FormulaSymbol::Kind::Constant;
    symbol.intValue = entry->value();
    symbol.floatValue = static_cast<double>(entry->value());
    return true;
}

bool FormulaVariables::lookup(std::string_view name, FormulaSymbol& symbol) const
{
    // A variable may itself be named "Var.Entry.Name": the value of that entry of the enumeration it names.
    // Most names have no dot at all; only they skip the searches below.
    const size_t dot = name.find('.');
    // This first handles a pVariable whose Name itself contains ".Entry.". For example, for
    // "Mode.Entry.On", entryAt is 4 and substr(11) gives "On". This search ignores m_visible.
    size_t entryAt = dot == std::string_view::npos ? dot : name.find(".Entry.", dot);
    if (entryAt != std::string_view::npos) {
        for (size_t i = m_entries.size(); i-- > 0;) {
            const Entry& e = m_entries[i];
            if (e.kind == Kind::Node && e.name == name) {
                return entryConstant(e.ref.node, name.substr(entryAt + 7), symbol);
            }
        }
    }
    // "Gain.Max" splits at the first dot into base "Gain" and suffix "Max"; a name without a dot
    // gives an empty suffix.
    std::string_view base = name.substr(0, dot);
    std::string_view suffix = base.size() < name.size() ? name.substr(base.size() + 1) : std::string_view{};
    for (size_t i = m_entries.size(); i-- > 0;) {
        const Entry& e = m_entries[i];
        // Searching from the end lets a later duplicate name shadow an earlier one; hidden entries
        // are skipped, except slots, which are always visible.
        if (e.name != base || (i >= m_visible && e.kind != Kind::Slot)) {
            continue;
        }
        symbol.index = static_cast<uint32_t>(i);
        // A bare constant is inlined as a value; its index is still set.
        if (e.kind == Kind::Constant && suffix.empty()) {
            symbol.kind = FormulaSymbol::Kind::Constant;
            symbol.intValue = e.i;
            symbol.floatValue = e.d;
            return true;
        }
        // Expressions and slots have only a value, so any suffix is rejected.
        if (e.kind != Kind::Node) {
            if (!suffix.empty()) {
                return false;
            }
            symbol.kind = FormulaSymbol::Kind::Variable;
            symbol.field = VarField::Value;
            return true;
        }
        if (suffix.rfind("Entry.", 0) == 0) {
            // "Var.Entry.Name" is the value of that entry of the enumeration Var: a constant.
            return entryConstant(e.ref.node, suffix.substr(6), symbol);
        }
        symbol.kind = FormulaSymbol::Kind::Variable;
        if (suffix.empty() || suffix == "Value") {
            symbol.field = VarField::Value;
        } else if (suffix == "Min") {
            symbol.field = VarField::Min;
        } else if (suffix == "Max") {
            symbol.field = VarField::Max;
        } else if (suffix == "Inc") {
            symbol.field = VarField::Inc;
        } else {
            return false;
        }
        return true;
    }
    return false;
}

int64_t FormulaVariables::intVariable(uint32_t index, VarField field)
{
    Entry& e = m_entries[index];
    switch (e.kind) {
    case Kind::Node:
        switch (field) {
        case VarField::Min: return e.ref.node->numericIntMin();
        case VarField::Max: return e.ref.node->numericIntMax();
        case VarField::Inc: return e.ref.node->doIntInc();
        // Only the value read honors the ignore-cache flag; Min, Max and Inc do not take it.
        default: return e.ref.node->numericInt(m_ignoreCache);
        }
    // The sub-expression runs with this object as its context, so its own variables resolve
    // against the same list.
    case Kind::Expression: return e.expression.evaluateInt(*this);
    default: return e.i;
    }
}

double FormulaVariables::floatVariable(uint32_t index, VarField field)
{
    Entry& e = m_entries[index];
    switch (e.kind) {
    case Kind::Node:
        switch (field) {
        case VarField::Min: return e.ref.node->numericFloatMin();
        case VarField::Max: return e.ref.node->numericFloatMax();
        case VarField::Inc:
            // A node whose principal interface is not Float reports its integer increment
            // converted to double.
            return e.ref.node->principalInterfaceType() == InterfaceType::Float ? e.ref.node->doFloatInc()
                                                                                : static_cast<double>(e.ref.node->doIntInc());
        default: return e.ref.node->numericFloat(m_ignoreCache);
        }
    case Kind::Expression: return e.expression.evaluateFloat(*this);
    default: return e.d;
    }
}

} // namespace ZvGenICam
