#pragma once
// Where a value node keeps or finds its value: a constant it owns (Value), another node (pValue), or a
// table selected by an index node (pIndex with ValueIndexed/pValueIndexed and a default).
#include "GenICam/LinkContext.h"
#include "GenICam/Node.h"

#include <cstdint>
#include <vector>

namespace ZvGenICam {

// A number given either as a constant element (Min) or by a pointer element (pMin).
struct NumberRef {
    NodeRef ref;
    int64_t i = 0;
    double d = 0.0;
    bool hasConst = false;

    bool isSet() const { return hasConst || ref.isSet(); }
    void setConst(LinkContext& ctx, const XmlElement& element, const Node& owner);
    int64_t getInt(bool ignoreCache = false) const { return ref.node != nullptr ? ref.node->numericInt(ignoreCache) : i; }
    double getFloat(bool ignoreCache = false) const
    {
        return ref.node != nullptr ? ref.node->numericFloat(ignoreCache) : d;
    }
};

class ValueSource {
public:
    // Takes Value, pValue, pValueCopy, pIndex, ValueIndexed, pValueIndexed, ValueDefault, pValueDefault.
    bool parse(ElementId id, const XmlElement& element, LinkContext& ctx, const Node& owner);
    void link(LinkContext& ctx, Node& owner);
    void collect(std::vector<Node*>& children) const;

    bool isSet() const { return m_value.isSet() || m_index.isSet(); }
    // The node behind pValue (or the selected pValueIndexed), null for constants.
    Node* pointer(bool ignoreCache = false);
    int64_t getInt(bool ignoreCache);
    double getFloat(bool ignoreCache);
    // Writes the value (and every pValueCopy); a constant held here marks `owner` as changed.
    void setInt(int64_t value, bool verify, Node& owner);
    void setFloat(double value, bool verify, Node& owner);
    AccessMode access();

private:
    NumberRef& select(bool ignoreCache);
    void changedConstant(Node& owner);

    struct Indexed {
        int64_t index;
        NumberRef value;
    };
    NumberRef m_value;
    NodeRefList m_copies;
    NodeRef m_index;
    std::vector<Indexed> m_indexed;
    NumberRef m_default;
};

} // namespace ZvGenICam
