// Bit fields with the GenICam numbering: from the least significant bit in little-endian registers, from the
// most significant bit in big-endian ones.
#include "GenICamTestSupport.h"

#include <gtest/gtest.h>

using namespace ZvGenICam;

namespace {

// `expected` is the field value read from the register bytes 0x12 0x34 0x56 0xF8.
struct BitCase {
    const char* endianness;
    const char* bits; // LSB/MSB or Bit elements
    const char* sign;
    int64_t expected;
};

// Register bytes at address 0: 0x12 0x34 0x56 0xF8.
// Little endian value 0xF8563412, big endian value 0x123456F8.
const BitCase kCases[] = {
    {"LittleEndian", "<LSB>0</LSB><MSB>7</MSB>", "Unsigned", 0x12},
    {"LittleEndian", "<LSB>8</LSB><MSB>15</MSB>", "Unsigned", 0x34},
    {"LittleEndian", "<LSB>24</LSB><MSB>31</MSB>", "Unsigned", 0xF8},
    {"LittleEndian", "<LSB>24</LSB><MSB>31</MSB>", "Signed", -8},
    {"LittleEndian", "<Bit>1</Bit>", "Unsigned", 1},
    {"LittleEndian", "<Bit>0</Bit>", "Unsigned", 0},
    {"LittleEndian", "<Bit>31</Bit>", "Unsigned", 1},
    {"LittleEndian", "<LSB>4</LSB><MSB>11</MSB>", "Unsigned", 0x41},
    {"BigEndian", "<LSB>31</LSB><MSB>24</MSB>", "Unsigned", 0xF8},
    {"BigEndian", "<LSB>31</LSB><MSB>24</MSB>", "Signed", -8},
    {"BigEndian", "<LSB>7</LSB><MSB>0</MSB>", "Unsigned", 0x12},
    {"BigEndian", "<LSB>15</LSB><MSB>8</MSB>", "Unsigned", 0x34},
    {"BigEndian", "<Bit>31</Bit>", "Unsigned", 0},
    {"BigEndian", "<Bit>28</Bit>", "Unsigned", 1},
    {"BigEndian", "<Bit>3</Bit>", "Unsigned", 1},
    {"BigEndian", "<Bit>0</Bit>", "Unsigned", 0},
    {"BigEndian", "<LSB>27</LSB><MSB>20</MSB>", "Unsigned", 0x6F},
};

// Builds a 4-byte `MaskedIntReg` named F at address 0, using the case's byte order, sign and bits.
std::string field(const BitCase& c)
{
    return std::string("<MaskedIntReg Name=\"F\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>") +
           "<Endianess>" + c.endianness + "</Endianess><Sign>" + c.sign + "</Sign>" + c.bits + "</MaskedIntReg>";
}

} // namespace

TEST(GenICamBitFields, ReadInBothByteOrders)
{
    for (const BitCase& c : kCases) {
        SCOPED_TRACE(field(c));
        ZvGenICamTest::Loaded d(field(c));
        // Worked examples: little-endian bits 4..11 of 0xF8563412 give (0x3412 >> 4) & 0xFF =
        // 0x41. Big-endian bits count from the most significant end, so LSB 27, MSB 20 of
        // 0x123456F8 is (0x56F8 >> 4) & 0xFF = 0x6F. Signed 0xF8 in 8 bits is -8.
        d.port->fill(0, {0x12, 0x34, 0x56, 0xF8});
        EXPECT_EQ(d["F"].getIntValue(), c.expected);
    }
}

TEST(GenICamBitFields, WriteChangesOnlyTheFieldInBothByteOrders)
{
    for (const BitCase& c : kCases) {
        SCOPED_TRACE(field(c));
        ZvGenICamTest::Loaded d(field(c));
        d.port->fill(0, {0x12, 0x34, 0x56, 0xF8});
        // The value written is 1, or 0 when the expected value is 0, so the write always changes
        // the field.
        int64_t other = c.expected == 0 ? 1 : 0;
        d["F"].setIntValue(other);
        EXPECT_EQ(d["F"].getIntValue(true, true), other);
        // Writing the old value back restores every byte: nothing outside the field moved.
        d["F"].setIntValue(c.expected);
        uint8_t bytes[4];
        d.port->read(bytes, 0, 4);
        // After the original value is written back, all four bytes must match the starting bytes.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0xF8}));
    }
}

TEST(GenICamBitFields, FieldLimitsFollowWidthAndSign)
{
    ZvGenICamTest::Loaded d(R"(
        <MaskedIntReg Name="U3"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <LSB>4</LSB><MSB>6</MSB></MaskedIntReg>
        <MaskedIntReg Name="S3"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
          <LSB>4</LSB><MSB>6</MSB><Sign>Signed</Sign></MaskedIntReg>)");
    // Bits 4..6 form a 3-bit field: 0..7 unsigned and -4..3 signed.
    EXPECT_EQ(d["U3"].intMin(), 0);
    EXPECT_EQ(d["U3"].intMax(), 7);
    EXPECT_EQ(d["S3"].intMin(), -4);
    EXPECT_EQ(d["S3"].intMax(), 3);
    // -1 in 3 bits is 0b111, which reads as 7 through the unsigned view of the same bits.
    d["S3"].setIntValue(-1);
    EXPECT_EQ(d["U3"].getIntValue(), 7) << "same bits, the write through S3 invalidated U3";
}
