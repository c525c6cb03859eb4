// Bad descriptions fail at load with a clear message; bad values fail the call; nothing crashes or hangs.
#include "GenICam/GenICamException.h"
#include "GenICamTestSupport.h"

#include <gtest/gtest.h>

using namespace ZvGenICam;

namespace {

// `what` labels a case in the failure output; `message` must appear somewhere in the exception
// text.
struct LoadCase {
    const char* what;
    std::string text;
    const char* message;
};

// Returns the `InvalidArgumentException` text, or an empty string when the text loads. Any other
// exception type escapes to gtest and fails the test.
std::string load(const std::string& text)
{
    try {
        NodeMap::fromText(text);
    } catch (const InvalidArgumentException& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(GenICamBadInput, DescriptionsThatFailToLoad)
{
    using ZvGenICamTest::describe;
    // Some cases: the duplicate entry message names the entry as `EnumEntry_` plus the enumeration
    // name and the entry name. "address overflow" has two `Address` elements, 0x7FFFFFFFFFFFFFFF
    // and 1, whose sum leaves the 64-bit range. "huge length" is 2^40.
    const LoadCase cases[] = {
        {"malformed XML", "<RegisterDescription><Integer Name=\"A\">", "malformed XML at line 1"},
        {"not XML", "hello", "malformed XML"},
        {"empty", "", "malformed XML"},
        {"wrong root", "<Camera/>", "root element is <Camera>"},
        {"duplicate node", describe("<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"A\"><Value>2</Value></Integer>"),
         "node 'A' is defined twice"},
        {"duplicate entry", describe("<Enumeration Name=\"E\"><Value>0</Value><EnumEntry Name=\"X\"/><EnumEntry Name=\"X\"/></Enumeration>"),
         "EnumEntry_E_X' is defined twice"},
        {"value cycle", describe("<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pValue>A</pValue></Integer>"),
         "dependency cycle"},
        {"self cycle", describe("<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">K</pVariable><Formula>X</Formula></IntSwissKnife>"),
         "dependency cycle: K -> K"},
        {"access cycle", describe("<Integer Name=\"A\"><Value>1</Value><pIsAvailable>B</pIsAvailable></Integer>"
                                  "<Integer Name=\"B\"><Value>1</Value><pIsAvailable>A</pIsAvailable></Integer>"),
         "dependency cycle"},
        {"category cycle", describe("<Category Name=\"A\"><pFeature>B</pFeature></Category><Category Name=\"B\"><pFeature>A</pFeature></Category>"),
         "dependency cycle"},
        {"negative length", describe("<IntReg Name=\"R\"><Address>0</Address><Length>-1</Length></IntReg>"),
         "register length -1 is out of range"},
        {"huge length", describe("<Register Name=\"R\"><Address>0</Address><Length>0x10000000000</Length></Register>"),
         "out of range"},
        {"zero length", describe("<Register Name=\"R\"><Address>0</Address><Length>0</Length></Register>"), "out of range"},
        {"long integer register", describe("<IntReg Name=\"R\"><Address>0</Address><Length>9</Length></IntReg>"),
         "longer than 8 bytes"},
        {"address overflow", describe("<IntReg Name=\"R\"><Address>0x7FFFFFFFFFFFFFFF</Address><Address>1</Address><Length>4</Length></IntReg>"),
         "address overflows"},
        {"no address", describe("<IntReg Name=\"R\"><Length>4</Length></IntReg>"), "has no address"},
        {"bit outside", describe("<MaskedIntReg Name=\"R\"><Address>0</Address><Length>2</Length><Bit>16</Bit></MaskedIntReg>"),
         "bit field lies outside the register"},
        {"float register length", describe("<FloatReg Name=\"R\"><Address>0</Address><Length>2</Length></FloatReg>"),
         "4 or 8"},
        {"bad number", describe("<Integer Name=\"A\"><Value>12abc</Value></Integer>"), "is not a number"},
        {"integer without value", describe("<Integer Name=\"A\"><Min>0</Min></Integer>"), "neither Value nor pValue"},
        {"node without name", describe("<Integer><Value>1</Value></Integer>"), "without a Name"},
        {"bad access mode", describe("<Integer Name=\"A\"><Value>1</Value><AccessMode>XY</AccessMode></Integer>"),
         "unknown access mode"},
    };
    // A substring match, so a text that loads without error returns an empty string and fails with
    // its label.
    for (const LoadCase& c : cases) {
        std::string message = load(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": got '" << message << "'";
    }
}

TEST(GenICamBadInput, UnknownElementsAreSkipped)
{
    // An unknown child element is skipped inside A, and the unknown element kind produces no node
    // at all.
    auto map = NodeMap::fromText(ZvGenICamTest::describe(
        "<Integer Name=\"A\"><Value>3</Value><Futuristic>1</Futuristic></Integer><Hologram Name=\"H\"/>"));
    EXPECT_EQ(map->node("A")->getIntValue(), 3);
    EXPECT_EQ(map->node("H"), nullptr);
}

TEST(GenICamBadInput, DanglingPointersAndBadFormulasMakeOnlyTheirNodeUnusable)
{
    ZvGenICamTest::Loaded d(R"(
        <Integer Name="Dangling"><pValue>Nowhere</pValue></Integer>
        <IntSwissKnife Name="BadFormula"><Formula>1 +* 2</Formula></IntSwissKnife>
        <IntSwissKnife Name="UsesBroken"><pVariable Name="X">Dangling</pVariable><Formula>X + 1</Formula></IntSwissKnife>
        <Category Name="Root"><pFeature>Good</pFeature><pFeature>Missing</pFeature></Category>
        <Integer Name="Good"><Value>1</Value><pInvalidator>Gone</pInvalidator></Integer>)");
    // A `pValue` naming no node turns only Dangling into NI; the read then throws, and the message
    // names the missing target.
    EXPECT_EQ(d["Dangling"].accessMode(), AccessMode::NI);
    try {
        d["Dangling"].getIntValue();
        ADD_FAILURE() << "read of an unusable node succeeded";
    } catch (const LogicalErrorException& e) {
        EXPECT_NE(std::string(e.what()).find("'Nowhere', which is not a node"), std::string::npos) << e.what();
    }
    EXPECT_EQ(d["BadFormula"].accessMode(), AccessMode::NI);
    EXPECT_THROW(d["BadFormula"].getIntValue(), LogicalErrorException);
    // UsesBroken reads Dangling through its variable, so it fails as well.
    EXPECT_THROW(d["UsesBroken"].getIntValue(), LogicalErrorException);
    // Of Root's two features, Missing is dropped and only Good remains.
    EXPECT_EQ(d["Root"].categoryFeatures().size(), 1u) << "a missing feature is dropped from its category";
    // An invalidator that names no node does not stop Good from reading.
    EXPECT_EQ(d["Good"].getIntValue(), 1);
}

TEST(GenICamBadInput, ValueFaultsFailTheCall)
{
    ZvGenICamTest::Loaded d(R"(
        <Integer Name="Divisor"><Value>0</Value></Integer>
        <IntSwissKnife Name="Ratio"><pVariable Name="D">Divisor</pVariable><Formula>100 / D</Formula></IntSwissKnife>
        <Integer Name="Offset"><Value>0</Value></Integer>
        <IntReg Name="Far"><Address>0x7FFFFFFFFFFFFFF0</Address><pAddress>Offset</pAddress><Length>4</Length>
          <AccessMode>RW</AccessMode></IntReg>
        <Integer Name="Len"><Value>4</Value></Integer>
        <StringReg Name="Text"><Address>0</Address><pLength>Len</pLength><AccessMode>RW</AccessMode></StringReg>)");
    // 100 / 0 throws; once Divisor is 4, the formula gives 100 / 4 = 25.
    EXPECT_THROW(d["Ratio"].getIntValue(), LogicalErrorException);
    d["Divisor"].setIntValue(4);
    EXPECT_EQ(d["Ratio"].getIntValue(), 25);

    // Far's address is its `Address` plus Offset. With Offset 0 the read passes; with 0x100 the
    // sum overflows int64, so both the read and the write throw `OutOfRangeException`.
    EXPECT_NO_THROW(d["Far"].getIntValue());
    d["Offset"].setIntValue(0x100);
    EXPECT_THROW(d["Far"].getIntValue(), OutOfRangeException);
    EXPECT_THROW(d["Far"].setIntValue(1), OutOfRangeException);

    // With Len 4, the string read at address 0 comes back empty. Lengths of -1, 0 and 2^40 must be
    // rejected when the call is made, not at load.
    EXPECT_EQ(d["Text"].getStringValue(), "");
    for (int64_t bad : {int64_t{-1}, int64_t{0}, int64_t{1} << 40}) {
        d["Len"].setIntValue(bad);
        EXPECT_THROW(d["Text"].getStringValue(), OutOfRangeException) << bad;
    }
}

TEST(GenICamBadInput, LongChainsFailInsteadOfExhaustingTheStack)
{
    // Builds a chain of 5000 nodes in which each `pValue` points at the node before it. N10
    // resolves through 11 nodes; N4999 needs 5000 levels and must throw `GenICamException` instead
    // of exhausting the stack, for `accessMode` too.
    std::string nodes = "<Integer Name=\"N0\"><Value>1</Value></Integer>";
    for (int i = 1; i < 5000; ++i) {
        nodes += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i - 1) + "</pValue></Integer>";
    }
    ZvGenICamTest::Loaded d(nodes);
    EXPECT_EQ(d["N10"].getIntValue(), 1);
    EXPECT_THROW(d["N4999"].getIntValue(), GenICamException);
    EXPECT_THROW(d["N4999"].accessMode(), GenICamException);
}
