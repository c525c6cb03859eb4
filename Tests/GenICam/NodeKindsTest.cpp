// One small description per node kind, exercised through the operations the feature layer uses.
#include "GenICam/EnumEntry.h"
#include "GenICam/GenICamException.h"
#include "GenICamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ZvGenICam;
using ZvGenICamTest::Loaded;

namespace {

// Reads the memory port directly, bypassing the node map and its cache, to check the exact bytes a
// write left behind.
std::vector<uint8_t> bytesAt(MemoryPort& port, int64_t address, int64_t length)
{
    std::vector<uint8_t> out(static_cast<size_t>(length));
    port.read(out.data(), address, length);
    return out;
}

} // namespace

TEST(GenICamNodeKinds, IntegerWithOwnValueChecksRangeAndIncrement)
{
    // Gain holds its own value 10, limited to 0..100 in steps of 5, and is shown in hex.
    Loaded d(R"(<Integer Name="Gain"><Value>10</Value><Min>0</Min><Max>100</Max><Inc>5</Inc>
                 <Representation>HexNumber</Representation><Unit>dB</Unit></Integer>)");
    Node& gain = d["Gain"];
    EXPECT_EQ(gain.principalInterfaceType(), InterfaceType::Integer);
    EXPECT_EQ(gain.getIntValue(), 10);
    EXPECT_EQ(gain.intMin(), 0);
    EXPECT_EQ(gain.intMax(), 100);
    EXPECT_EQ(gain.intInc(), 5);
    EXPECT_EQ(gain.intRepresentation(), Representation::HexNumber);
    EXPECT_EQ(gain.unit(), "dB");
    gain.setIntValue(25);
    EXPECT_EQ(gain.getIntValue(), 25);
    // 101 is above Max and -5 is below Min. 26 is not on a step of 5 counted from Min 0, whereas
    // 25 is. All three are refused with OutOfRangeException.
    EXPECT_THROW(gain.setIntValue(101), OutOfRangeException);
    EXPECT_THROW(gain.setIntValue(-5), OutOfRangeException);
    EXPECT_THROW(gain.setIntValue(26), OutOfRangeException);
    EXPECT_EQ(gain.getIntValue(), 25) << "a refused value leaves the old one";
    // With HexNumber representation, 25 prints as "0x19", and fromString takes hex back: 0x1E is
    // 30. Text that is not a number is an InvalidArgumentException.
    EXPECT_EQ(gain.toString(), "0x19");
    gain.fromString("0x1E");
    EXPECT_EQ(gain.getIntValue(), 30);
    EXPECT_THROW(gain.fromString("thirty"), InvalidArgumentException);
}

TEST(GenICamNodeKinds, IntegerThroughPValueAndIndexTable)
{
    // Width stores its value in the big-endian WidthReg at 0x100 and takes its maximum from the
    // WidthMax node. Indexed chooses among its values by the current Selector.
    Loaded d(R"(
        <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <Endianess>BigEndian</Endianess></IntReg>
        <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax></Integer>
        <Integer Name="WidthMax"><Value>640</Value></Integer>
        <Integer Name="Selector"><Value>1</Value></Integer>
        <Integer Name="Indexed"><pIndex>Selector</pIndex><ValueIndexed Index="1">11</ValueIndexed>
          <pValueIndexed Index="2">WidthReg</pValueIndexed><ValueDefault>99</ValueDefault></Integer>)");
    // 320 is 0x140, so the four big-endian bytes are 00 00 01 40.
    d["Width"].setIntValue(320);
    EXPECT_EQ(bytesAt(*d.port, 0x100, 4), (std::vector<uint8_t>{0, 0, 1, 0x40}));
    EXPECT_EQ(d["Width"].getIntValue(), 320);
    EXPECT_EQ(d["Width"].intMax(), 640);
    EXPECT_THROW(d["Width"].setIntValue(641), OutOfRangeException);
    // Raising WidthMax changes Width's maximum at once, so pMax is read on each query.
    d["WidthMax"].setIntValue(1000);
    EXPECT_EQ(d["Width"].intMax(), 1000);

    // Selector 1 picks the constant 11, and 2 picks WidthReg, which holds 320. 7 matches no Index,
    // so ValueDefault 99 is used.
    EXPECT_EQ(d["Indexed"].getIntValue(), 11);
    d["Selector"].setIntValue(2);
    EXPECT_EQ(d["Indexed"].getIntValue(), 320);
    d["Selector"].setIntValue(7);
    EXPECT_EQ(d["Indexed"].getIntValue(), 99);
}

TEST(GenICamNodeKinds, IntRegSignAndLength)
{
    Loaded d(R"(
        <IntReg Name="S16"><Address>0</Address><Length>2</Length><AccessMode>RW</AccessMode><Sign>Signed</Sign>
          <Endianess>LittleEndian</Endianess></IntReg>
        <IntReg Name="U8"><Address>4</Address><Length>1</Length><AccessMode>RW</AccessMode></IntReg>
        <IntReg Name="U64"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode></IntReg>)");
    // A signed 2-byte register spans -32768..32767, and -2 is stored little-endian as FE FF. 40000
    // is out of range. An unsigned 1-byte register spans 0..255, so -1 is refused. An 8-byte
    // register keeps INT64_MAX intact.
    EXPECT_EQ(d["S16"].intMin(), -32768);
    EXPECT_EQ(d["S16"].intMax(), 32767);
    d["S16"].setIntValue(-2);
    EXPECT_EQ(bytesAt(*d.port, 0, 2), (std::vector<uint8_t>{0xFE, 0xFF}));
    EXPECT_EQ(d["S16"].getIntValue(), -2);
    EXPECT_THROW(d["S16"].setIntValue(40000), OutOfRangeException);
    EXPECT_EQ(d["U8"].intMax(), 255);
    EXPECT_THROW(d["U8"].setIntValue(-1), OutOfRangeException);
    d["U64"].setIntValue(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(d["U64"].getIntValue(), std::numeric_limits<int64_t>::max());
}

TEST(GenICamNodeKinds, FloatAndFloatRegInBothByteOrders)
{
    Loaded d(R"(
        <Float Name="Exposure"><Value>100.5</Value><Min>1</Min><Max>1e6</Max><Unit>us</Unit>
          <DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>
        <FloatReg Name="F32"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <Endianess>BigEndian</Endianess></FloatReg>
        <FloatReg Name="F64"><Address>0x20</Address><Length>8</Length><AccessMode>RW</AccessMode></FloatReg>
        <Float Name="Scaled"><pValue>F32</pValue></Float>)");
    // Fixed notation with DisplayPrecision 2 prints 100.5 as "100.50". 0.5 is below Min 1 and is
    // refused.
    Node& e = d["Exposure"];
    EXPECT_EQ(e.principalInterfaceType(), InterfaceType::Float);
    EXPECT_DOUBLE_EQ(e.getFloatValue(), 100.5);
    EXPECT_EQ(e.toString(), "100.50");
    EXPECT_THROW(e.setFloatValue(0.5), OutOfRangeException);
    e.setFloatValue(2000.25);
    EXPECT_DOUBLE_EQ(e.getFloatValue(), 2000.25);

    // 1.0 as a big-endian IEEE single is 3F 80 00 00. F64 names no byte order and is stored
    // little-endian, so -2.0 (C000000000000000) puts C0 in its last byte. Scaled passes its value
    // straight through to F32, and 0.5 is exact in single precision.
    d["F32"].setFloatValue(1.0);
    EXPECT_EQ(bytesAt(*d.port, 0x10, 4), (std::vector<uint8_t>{0x3F, 0x80, 0, 0}));
    d["F64"].setFloatValue(-2.0);
    EXPECT_EQ(bytesAt(*d.port, 0x20, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xC0}));
    EXPECT_DOUBLE_EQ(d["F64"].getFloatValue(), -2.0);
    d["Scaled"].setFloatValue(0.5);
    EXPECT_DOUBLE_EQ(d["F32"].getFloatValue(), 0.5);
}

TEST(GenICamNodeKinds, SwissKnivesWithVariablesConstantsAndExpressions)
{
    // IntKnife: XPLUS2 = TEN + X = 10 + 4 = 14, so TEN * XPLUS2 + X.Max = 140 + 9 = 149. After X
    // becomes 8 the result is 10 * 18 + 9 = 189.
    Loaded d(R"(
        <Integer Name="X"><Value>4</Value><Min>1</Min><Max>9</Max></Integer>
        <Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
          <EnumEntry Name="On"><Value>3</Value></EnumEntry><Value>3</Value></Enumeration>
        <IntSwissKnife Name="IntKnife"><pVariable Name="X">X</pVariable><Constant Name="TEN">10</Constant>
          <Expression Name="XPLUS2">TEN + X</Expression><Formula>TEN * XPLUS2 + X.Max</Formula></IntSwissKnife>
        <IntSwissKnife Name="IsOn"><pVariable Name="M">Mode</pVariable><Formula>M = M.Entry.On</Formula></IntSwissKnife>
        <IntSwissKnife Name="IsOnByName"><pVariable Name="M.Entry.On">Mode</pVariable><pVariable Name="M">Mode</pVariable>
          <Formula>M = M.Entry.On</Formula></IntSwissKnife>
        <SwissKnife Name="Knife"><pVariable Name="X">X</pVariable><Formula>X / 8</Formula></SwissKnife>)");
    EXPECT_EQ(d["IntKnife"].getIntValue(), 149);
    // Mode holds 3 and entry On is 3, so both knives give 1. In IsOnByName, reading M.Entry.On
    // either as the variable of that name (Mode, 3) or as the entry value (3) gives the same
    // result.
    EXPECT_EQ(d["IsOn"].getIntValue(), 1);
    EXPECT_EQ(d["IsOnByName"].getIntValue(), 1);
    // The SwissKnife divides in floating point: 4 / 8 = 0.5, and later 8 / 8 = 1.0. A knife is
    // read-only, so setting it throws AccessDeniedException.
    EXPECT_DOUBLE_EQ(d["Knife"].getFloatValue(), 0.5);
    EXPECT_EQ(d["Knife"].accessMode(), AccessMode::RO);
    EXPECT_THROW(d["Knife"].setFloatValue(1.0), AccessDeniedException);
    d["X"].setIntValue(8);
    EXPECT_EQ(d["IntKnife"].getIntValue(), 189);
    EXPECT_DOUBLE_EQ(d["Knife"].getFloatValue(), 1.0);
    d["Mode"].setEnumValueByName("Off");
    EXPECT_EQ(d["IsOn"].getIntValue(), 0);
}

TEST(GenICamNodeKinds, ConvertersMapBothWays)
{
    Loaded d(R"(
        <IntReg Name="Raw"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <Endianess>BigEndian</Endianess></IntReg>
        <IntReg Name="Raw8"><Address>0x44</Address><Length>1</Length><AccessMode>RW</AccessMode></IntReg>
        <Converter Name="Ratio"><FormulaTo>FROM * 256</FormulaTo><FormulaFrom>TO / 256</FormulaFrom>
          <pValue>Raw</pValue><Slope>Increasing</Slope></Converter>
        <IntConverter Name="Negated"><FormulaTo>100 - FROM</FormulaTo><FormulaFrom>100 - TO</FormulaFrom>
          <pValue>Raw8</pValue><Slope>Decreasing</Slope></IntConverter>)");
    // FormulaTo turns 1.5 into 1.5 * 256 = 384 = 0x180 (big-endian 00 00 01 80), and FormulaFrom
    // maps it back to 1.5. The limits come from the register's 0..0xFFFFFFFF range passed through
    // FormulaFrom.
    d["Ratio"].setFloatValue(1.5);
    EXPECT_EQ(bytesAt(*d.port, 0x40, 4), (std::vector<uint8_t>{0, 0, 1, 0x80}));
    EXPECT_DOUBLE_EQ(d["Ratio"].getFloatValue(), 1.5);
    EXPECT_DOUBLE_EQ(d["Ratio"].floatMin(), 0.0);
    EXPECT_DOUBLE_EQ(d["Ratio"].floatMax(), 4294967295.0 / 256);

    // 100 - 60 = 40 is written to Raw8. With a Decreasing slope the ends swap: register 0 gives
    // the maximum 100, and register 255 gives the minimum 100 - 255 = -155. 101 lies above that
    // maximum.
    d["Negated"].setIntValue(60);
    EXPECT_EQ(d["Raw8"].getIntValue(), 40);
    EXPECT_EQ(d["Negated"].getIntValue(), 60);
    EXPECT_EQ(d["Negated"].intMin(), 100 - 255);
    EXPECT_EQ(d["Negated"].intMax(), 100);
    EXPECT_THROW(d["Negated"].setIntValue(101), OutOfRangeException);
}

TEST(GenICamNodeKinds, BooleanUsesOnAndOffValues)
{
    Loaded d(R"(
        <IntReg Name="Reg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
        <Boolean Name="Flag"><pValue>Reg</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>)");
    // The register starts at 0, which matches neither OnValue 5 nor OffValue 2, so reading the
    // flag throws. Setting true writes 5, and "false" writes 2.
    Node& flag = d["Flag"];
    EXPECT_EQ(flag.principalInterfaceType(), InterfaceType::Boolean);
    EXPECT_THROW(flag.getBoolValue(), LogicalErrorException) << "0 is neither OnValue nor OffValue";
    flag.setBoolValue(true);
    EXPECT_EQ(d["Reg"].getIntValue(), 5);
    EXPECT_TRUE(flag.getBoolValue());
    flag.fromString("false");
    EXPECT_EQ(d["Reg"].getIntValue(), 2);
    EXPECT_EQ(flag.toString(), "false");
}

TEST(GenICamNodeKinds, CommandWritesItsValueAndReportsDone)
{
    Loaded d(R"(
        <IntReg Name="CmdReg"><Address>0x80</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <Cachable>NoCache</Cachable></IntReg>
        <Command Name="Start"><pValue>CmdReg</pValue><CommandValue>1</CommandValue></Command>
        <IntReg Name="WoReg"><Address>0x84</Address><Length>4</Length><AccessMode>WO</AccessMode></IntReg>
        <Command Name="Reset"><pValue>WoReg</pValue><CommandValue>7</CommandValue></Command>)");
    // Executing writes CommandValue 1 into CmdReg. isDone is false while the register reads back
    // the command value. NoCache lets isDone see the cleared bytes that fill puts in place of the
    // device. For a write-only register, isDone reports true at once.
    Node& start = d["Start"];
    EXPECT_EQ(start.principalInterfaceType(), InterfaceType::Command);
    start.execute();
    EXPECT_EQ(bytesAt(*d.port, 0x80, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_FALSE(start.isDone()) << "the register still holds the command value";
    d.port->fill(0x80, {0, 0, 0, 0}); // the device clears it
    EXPECT_TRUE(start.isDone());
    d["Reset"].execute();
    EXPECT_EQ(bytesAt(*d.port, 0x84, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_TRUE(d["Reset"].isDone()) << "write-only: nothing to wait for";
}

TEST(GenICamNodeKinds, EnumerationEntriesByValueAndName)
{
    // PixelFormat's pValue names FmtReg, which is declared after it, so references are resolved
    // after the whole description is read. Mono16 is offered only while Allow is nonzero.
    Loaded d(R"(
        <Integer Name="Allow"><Value>0</Value></Integer>
        <Enumeration Name="PixelFormat"><pValue>FmtReg</pValue>
          <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
          <EnumEntry Name="Mono16"><Value>0x01100007</Value><pIsAvailable>Allow</pIsAvailable></EnumEntry>
          <EnumEntry Name="Mono12"><Value>0x01100005</Value><Symbolic>Mono12Packed</Symbolic></EnumEntry>
        </Enumeration>
        <IntReg Name="FmtReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>)");
    Node& e = d["PixelFormat"];
    EXPECT_EQ(e.principalInterfaceType(), InterfaceType::Enumeration);
    ASSERT_EQ(e.enumEntries().size(), 3u);
    EnumEntry* mono8 = e.enumEntries()[0];
    // Entry nodes are registered in the map as EnumEntry_<enumeration>_<entry>. symbolic is the
    // entry's own name unless a Symbolic element replaces it.
    EXPECT_EQ(mono8->name(), "EnumEntry_PixelFormat_Mono8");
    EXPECT_EQ(d.map->node("EnumEntry_PixelFormat_Mono8"), mono8);
    EXPECT_EQ(mono8->symbolic(), "Mono8");
    EXPECT_EQ(mono8->principalInterfaceType(), InterfaceType::EnumEntry);
    EXPECT_EQ(e.enumEntries()[1]->accessMode(), AccessMode::NA);
    EXPECT_EQ(e.enumEntries()[2]->symbolic(), "Mono12Packed");

    // The register starts at 0, which is no entry's value: currentEntry is null and toString
    // throws.
    EXPECT_EQ(e.currentEntry(), nullptr) << "register 0 matches no entry";
    EXPECT_THROW(e.toString(), LogicalErrorException);
    e.setEnumValueByName("Mono8");
    EXPECT_EQ(e.getIntValue(), 0x01080001);
    EXPECT_EQ(e.currentEntry(), mono8);
    EXPECT_EQ(e.toString(), "Mono8");
    // Writing Mono12's value selects that entry, and toString gives its symbolic name
    // "Mono12Packed".
    e.setIntValue(0x01100005);
    EXPECT_EQ(e.toString(), "Mono12Packed");
    // Each failure has its own exception type: an unavailable entry gives AccessDenied, an unknown
    // name gives InvalidArgument, and a value matching no entry gives OutOfRange.
    EXPECT_THROW(e.setEnumValueByName("Mono16"), AccessDeniedException) << "entry not available";
    EXPECT_THROW(e.setEnumValueByName("RGB8"), InvalidArgumentException);
    EXPECT_THROW(e.setIntValue(42), OutOfRangeException);
    // Once Allow is 1, Mono16 becomes RO rather than NA and can be selected by name.
    d["Allow"].setIntValue(1);
    EXPECT_EQ(e.enumEntries()[1]->accessMode(), AccessMode::RO);
    e.fromString("Mono16");
    EXPECT_EQ(e.getIntValue(), 0x01100007);
}

TEST(GenICamNodeKinds, StringsAndStringRegisters)
{
    Loaded d(R"(
        <String Name="Label"><Value>hello</Value></String>
        <StringReg Name="DeviceName"><Address>0x200</Address><Length>8</Length><AccessMode>RW</AccessMode></StringReg>
        <TextDesc Name="Vendor"><Address>0x300</Address><Length>4</Length></TextDesc>)");
    EXPECT_EQ(d["Label"].getStringValue(), "hello");
    d["Label"].setStringValue("world");
    EXPECT_EQ(d["Label"].getStringValue(), "world");
    // A shorter string is padded with zero bytes up to the 8-byte length. Exactly 8 characters fit
    // with no terminator, and 9 are refused.
    d["DeviceName"].setStringValue("cam");
    EXPECT_EQ(bytesAt(*d.port, 0x200, 8), (std::vector<uint8_t>{'c', 'a', 'm', 0, 0, 0, 0, 0}));
    EXPECT_EQ(d["DeviceName"].getStringValue(), "cam");
    d["DeviceName"].setStringValue("12345678");
    EXPECT_EQ(d["DeviceName"].getStringValue(), "12345678") << "a full register needs no terminator";
    EXPECT_THROW(d["DeviceName"].setStringValue("123456789"), OutOfRangeException);
    EXPECT_EQ(d["DeviceName"].stringMaxLength(), 8);
    // The read stops at the first zero byte, so the 'x' after it is dropped. A TextDesc cannot be
    // written.
    d.port->fill(0x300, {'Z', 'v', 0, 'x'});
    EXPECT_EQ(d["Vendor"].getStringValue(), "Zv");
    EXPECT_THROW(d["Vendor"].setStringValue("a"), AccessDeniedException);
}

TEST(GenICamNodeKinds, RawRegisterAndStructEntries)
{
    Loaded d(R"(
        <Register Name="Blob"><Address>0x400</Address><Length>3</Length><AccessMode>RW</AccessMode></Register>
        <StructReg Comment="control"><Address>0x500</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <Endianess>LittleEndian</Endianess>
          <StructEntry Name="Enable"><Bit>0</Bit></StructEntry>
          <StructEntry Name="Level"><LSB>8</LSB><MSB>15</MSB><AccessMode>RO</AccessMode></StructEntry>
          <StructEntry Name="Mode"><LSB>4</LSB><MSB>6</MSB></StructEntry>
        </StructReg>)");
    // toString shows the raw bytes in hex, "0x010203". A buffer whose length differs from the
    // register length is refused.
    Node& blob = d["Blob"];
    EXPECT_EQ(blob.principalInterfaceType(), InterfaceType::Register);
    EXPECT_EQ(blob.registerAddress(), 0x400);
    EXPECT_EQ(blob.registerLength(), 3);
    const uint8_t in[3] = {1, 2, 3};
    blob.setRegister(in, 3);
    uint8_t out[3] = {};
    blob.getRegister(out, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(in, in + 3));
    EXPECT_EQ(blob.toString(), "0x010203");
    EXPECT_THROW(blob.getRegister(out, 2), InvalidArgumentException);

    // The StructReg has no name. Its entries each cover bits of the little-endian word at 0x500.
    // Level is bits 8..15, so the 0x7F in byte 1 reads as 0x7F. Setting Enable (bit 0) to 1 and
    // Mode (bits 4..6) to 5 makes byte 0 0x51 and leaves Level's 0x7F in place. Mode's 3 bits hold
    // at most 7, so 8 is refused.
    d.port->fill(0x500, {0x00, 0x7F, 0, 0});
    EXPECT_EQ(d["Level"].getIntValue(), 0x7F);
    EXPECT_EQ(d["Level"].accessMode(), AccessMode::RO);
    d["Enable"].setIntValue(1);
    d["Mode"].setIntValue(5);
    EXPECT_EQ(bytesAt(*d.port, 0x500, 4), (std::vector<uint8_t>{0x51, 0x7F, 0, 0}));
    EXPECT_EQ(d["Enable"].getIntValue(), 1);
    EXPECT_EQ(d["Mode"].getIntValue(), 5);
    EXPECT_THROW(d["Mode"].setIntValue(8), OutOfRangeException);
}

TEST(GenICamNodeKinds, CategoriesPortsAndLegacyKinds)
{
    // Built without Loaded because B lives on a second port, Aux, next to Device. Root lists its
    // features in pFeature order.
    auto map = NodeMap::fromText(ZvGenICamTest::describe(R"(
        <Category Name="Root"><pFeature>Sub</pFeature><pFeature>A</pFeature></Category>
        <Category Name="Sub"><pFeature>B</pFeature></Category>
        <Integer Name="A"><Value>1</Value></Integer>
        <IntReg Name="B"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Aux</pPort></IntReg>
        <Port Name="Aux"/>
        <ConfRom Name="Rom"><Address>8</Address><Length>4</Length></ConfRom>
        <IntKey Name="Key"><Address>12</Address><Length>4</Length></IntKey>
        <AdvFeatureLock Name="Lock"><Address>16</Address><Length>4</Length></AdvFeatureLock>
        <SmartFeature Name="Smart"><FeatureID>F0</FeatureID><Address>20</Address><Length>4</Length></SmartFeature>
        <Node Name="Plain"><ToolTip>just a node</ToolTip></Node>)"));
    Node* root = map->node("Root");
    ASSERT_NE(root, nullptr);
    std::vector<Node*> features = root->categoryFeatures();
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]->name(), "Sub");
    EXPECT_EQ(features[1]->name(), "A");
    EXPECT_EQ(root->principalInterfaceType(), InterfaceType::Category);
    EXPECT_EQ(map->node("Aux")->principalInterfaceType(), InterfaceType::Port);

    // connect without a name attaches to Device. B stays NA until Aux is connected, and connecting
    // to an unknown port name returns false.
    MemoryPort device;
    MemoryPort aux;
    EXPECT_TRUE(map->connect(&device));
    EXPECT_EQ(map->node("B")->accessMode(), AccessMode::NA) << "its port is not connected";
    EXPECT_THROW(map->node("B")->getIntValue(), AccessDeniedException);
    EXPECT_FALSE(map->connect(&aux, "Nowhere"));
    EXPECT_TRUE(map->connect(&aux, "Aux"));
    // B's write reaches only the Aux port.
    map->node("B")->setIntValue(9);
    EXPECT_EQ(aux.writeCount(), 1u);
    EXPECT_EQ(device.writeCount(), 0u);

    // ConfRom reads 3 from address 8 and is read-only. IntKey and AdvFeatureLock accept writes.
    // SmartFeature reads the 1 at address 20 as true.
    device.fill(8, {3, 0, 0, 0});
    device.fill(20, {1, 0, 0, 0});
    EXPECT_EQ(map->node("Rom")->getIntValue(), 3);
    EXPECT_EQ(map->node("Rom")->accessMode(), AccessMode::RO);
    map->node("Key")->setIntValue(4);
    map->node("Lock")->setIntValue(5);
    EXPECT_TRUE(map->node("Smart")->getBoolValue());
    // Plain has a tooltip but no value, so an integer read throws LogicalErrorException.
    EXPECT_EQ(map->node("Plain")->toolTip(), "just a node");
    EXPECT_THROW(map->node("Plain")->getIntValue(), LogicalErrorException);
}

TEST(GenICamNodeKinds, AccessModeFromNodePointersAndImposedMode)
{
    Loaded d(R"(
        <Integer Name="Impl"><Value>1</Value></Integer>
        <Integer Name="Avail"><Value>1</Value></Integer>
        <Integer Name="Locked"><Value>0</Value></Integer>
        <Integer Name="F"><Value>3</Value><pIsImplemented>Impl</pIsImplemented><pIsAvailable>Avail</pIsAvailable>
          <pIsLocked>Locked</pIsLocked></Integer>
        <Integer Name="Imposed"><Value>3</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
        <IntReg Name="RoReg"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
        <Integer Name="OverRo"><pValue>RoReg</pValue></Integer>)");
    // Locked makes F RO, unavailable makes it NA, and not implemented makes it NI. Once all three
    // nodes are restored, F is RW again.
    Node& f = d["F"];
    EXPECT_EQ(f.accessMode(), AccessMode::RW);
    d["Locked"].setIntValue(1);
    EXPECT_EQ(f.accessMode(), AccessMode::RO);
    EXPECT_THROW(f.setIntValue(4), AccessDeniedException);
    d["Avail"].setIntValue(0);
    EXPECT_EQ(f.accessMode(), AccessMode::NA);
    EXPECT_THROW(f.getIntValue(), AccessDeniedException);
    d["Impl"].setIntValue(0);
    EXPECT_EQ(f.accessMode(), AccessMode::NI);
    d["Impl"].setIntValue(1);
    d["Avail"].setIntValue(1);
    d["Locked"].setIntValue(0);
    EXPECT_EQ(f.accessMode(), AccessMode::RW);
    // ImposedAccessMode RO limits an otherwise writable value. OverRo takes RO from the register
    // behind its pValue.
    EXPECT_EQ(d["Imposed"].accessMode(), AccessMode::RO);
    EXPECT_EQ(d["OverRo"].accessMode(), AccessMode::RO);
}
