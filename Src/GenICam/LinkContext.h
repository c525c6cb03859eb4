#pragma once
// Helpers used while a description is read: element identification, value parsing, pointer resolution.
#include "GenICam/GenICamTypes.h"
#include "GenICam/Node.h"
#include "GenICam/XmlDocument.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace ZvGenICam {

enum class ElementId : uint16_t {
    Unknown,
    // common
    DisplayName, ToolTip, Description, Visibility, Streamable, AccessMode, ImposedAccessMode, pIsImplemented,
    pIsAvailable, pIsLocked, pInvalidator, pAlias, pCastAlias, pSelected, EventID, IsDeprecated, Extension,
    PollingTime, pError, pBlockPolling,
    // values
    Value, pValue, pValueCopy, Min, pMin, Max, pMax, Inc, pInc, ValueIndexed, pValueIndexed, pIndex, ValueDefault,
    pValueDefault, Representation, Unit, DisplayNotation, DisplayPrecision, OnValue, OffValue, CommandValue,
    pCommandValue, NumericValue, Symbolic, IsSelfClearing, EnumEntry, pFeature,
    // registers
    Address, pAddress, IntSwissKnife, Length, pLength, pPort, Endianess, Sign, LSB, MSB, Bit, Cachable, StructEntry,
    // formulas
    Formula, FormulaTo, FormulaFrom, pVariable, Constant, Expression, Slope, IsLinear,
    // ports and legacy kinds
    ChunkID, SwapEndianess, CacheChunkData, FeatureID, Key, pKey,
    // the elements that make nodes (IntSwissKnife above also does), and their grouping
    KindIntReg, KindMaskedIntReg, KindInteger, KindEnumeration, KindCategory, KindBoolean, KindFloat, KindSwissKnife, KindConverter, KindIntConverter, KindCommand, KindStringReg, KindFloatReg, KindString, KindRegister, KindPort, KindNode, KindConfRom, KindTextDesc, KindIntKey, KindAdvFeatureLock, KindSmartFeature, KindStructReg, KindGroup,
    Count
};
static_assert(static_cast<int>(ElementId::Count) <= 256, "element ids are stored in one byte");

// The id of an element name, as the tag classifier of the description's XML reader.
uint8_t elementTag(std::string_view name);
// The id of an element of a description read with elementTag.
inline ElementId elementId(const XmlElement& element) { return static_cast<ElementId>(element.tag()); }


class NodeMap;

class LinkContext {
public:
    explicit LinkContext(NodeMap& map) : m_map(map) {}
    NodeMap& map() { return m_map; }

    // Trimmed text content of an element (pieces of text and CDATA joined).
    std::string_view text(const XmlElement& element);
    int64_t parseInt(const XmlElement& element, const Node& owner);
    double parseFloat(const XmlElement& element, const Node& owner);
    bool parseYesNo(const XmlElement& element, const Node& owner);
    AccessMode parseAccessMode(const XmlElement& element, const Node& owner);
    NodeRef ref(const XmlElement& element, const Node& owner);

    // Resolves a pointer; throws InvalidArgumentException for a name that is not a node.
    // A pointer naming no node makes `owner` unusable (it reports NI and its calls fail with the reason);
    // the rest of the description still loads.
    void resolve(NodeRef& ref, Node& owner, const char* element);
    void resolveAll(NodeRefList& refs, Node& owner, const char* element);
    // For lists that only organise (pFeature, pInvalidator, pSelected): a missing name is dropped.
    void resolveOptional(NodeRefList& refs, Node& owner, const char* element);
    void resolveOptional(NodeRef& ref, Node& owner, const char* element);
    // Registers a node that belongs to another one (an address formula inside a register).
    Node* adopt(Node* node);

    // Logs an element the kind does not know (debug level); loading goes on.
    void skipped(const Node& owner, const XmlElement& element);

    [[noreturn]] static void fail(const Node& owner, std::string_view what);

private:
    NodeMap& m_map;
};

// Text to number helpers shared with value parsing of fromString.
bool parseInt64(std::string_view text, int64_t& value);
bool parseDouble(std::string_view text, double& value);

} // namespace ZvGenICam
