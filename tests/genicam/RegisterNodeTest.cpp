/*
 * Checks how register nodes turn an XML description into device accesses: which address and length
 * they use, how bytes and bit fields become values, and what happens when an access cannot be
 * made. Most tests load a few nodes, preset the fake camera's registers or memory, read or write
 * by node name, and compare both the value and the camera's log. The log is shared by all steps of
 * a test, so clearing it marks where the next check starts counting. Failure switches on the
 * camera stay on until the test ends, which makes the order of steps matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "NodeMapFixture.h"
#include "ZembrakCameraAPI/GenICam/internal/XERegisterType.h"
#include "ZembrakCameraAPI/GenICam/internal/XEStringReg.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;
using Kind = FakeRegisterCamera::Kind;

class RegisterNodeTest : public NodeMapTest {
protected:
    // Every access so far was one 32-bit register read or write, never memory.
    void ExpectOnlyRegisterAccesses() {
        // Covers the log since its last clear; accesses made before that are not seen.
        for (const auto& a : camera.log) {
            EXPECT_TRUE(a.kind == Kind::ReadRegister || a.kind == Kind::WriteRegister);
        }
    }
};

TEST(RegisterBits, FieldsCountFromTheLSBOrFromTheMSBOfTheLength) {
    using Place = XERegisterType::Place;
    struct Case {
        int32_t lsb;
        int32_t msb;
        uint32_t length;
        bool bigEndian;
        uint64_t mask;
    };
    // Little-endian bit n is value bit n. Big-endian bit n counts down from the top of the
    // register, so it is value bit length * 8 - 1 - n: bit 5 of 4 bytes is value bit 26, mask
    // 0x04000000, and bits 15..8 of 2 bytes are value bits 0..7, mask 0xFF. A field that is
    // reversed for its byte order, or reaches outside the length, gets an empty mask.
    for (const Case& c :
         {Case{0, 7, 4, false, 0xFFu}, Case{24, 31, 4, false, 0xFF000000u},
          Case{0, 31, 4, false, 0xFFFFFFFFu}, Case{5, 5, 4, false, 0x20u},
          Case{7, 0, 4, false, 0u},  // little-endian MSB below LSB: no field
          Case{32, 33, 4, false, 0u}, Case{-1, 3, 4, false, 0u}, Case{32, 63, 8, false, 0xFFFFFFFF00000000u},
          Case{31, 24, 4, true, 0xFFu}, Case{7, 0, 4, true, 0xFF000000u}, Case{5, 5, 4, true, 0x04000000u},
          Case{0, 7, 4, true, 0u},  // big-endian LSB below MSB: no field
          Case{15, 8, 2, true, 0xFFu}, Case{0, 0, 2, true, 0x8000u}, Case{63, 56, 8, true, 0xFFu},
          Case{0, 0, 1, false, 1u}, Case{7, 7, 1, true, 1u}, Case{8, 8, 1, false, 0u}}) {
        const Place place{0, c.length, c.bigEndian};
        EXPECT_EQ(XERegisterType::FieldFor(c.lsb, c.msb, place).Mask(), c.mask)
            << c.lsb << ".." << c.msb << " length " << c.length << (c.bigEndian ? " big" : " little");
    }
    const Place little{0, 4, false};
    // Read shifts the field down to bit 0, so bits 16..23 of 0x00AB0000 give 0xAB and the
    // neighbouring byte gives 0.
    EXPECT_EQ(XERegisterType::FieldFor(8, 15, little).Read(0x00AB0000u, false), 0);
    EXPECT_EQ(XERegisterType::FieldFor(16, 23, little).Read(0x00AB0000u, false), 0xAB);
    // With the sign flag, the field's own top bit is the sign: 0xAB is 171, and 171 - 256 = -85,
    // or -0x55.
    EXPECT_EQ(XERegisterType::FieldFor(16, 23, little).Read(0x00AB0000u, true), -0x55);
    // Write takes the old register word and returns it with just the field replaced.
    EXPECT_EQ(XERegisterType::FieldFor(8, 15, little).Write(0xFFFFFFFFu, 0x12), 0xFFFF12FFu);
    EXPECT_EQ(XERegisterType::FieldFor(0, 7, little).Write(0u, 0x1FF), 0xFFu);  // excess bits fall outside
    // An empty mask changes nothing, so the old word comes back whatever value is given.
    EXPECT_EQ(XERegisterType::FieldFor(7, 0, little).Write(0x12345678u, 0xFF), 0x12345678u);
    EXPECT_EQ(XERegisterType::BitFor(0, little).Mask(), 1u);
    EXPECT_EQ(XERegisterType::BitFor(0, Place{0, 4, true}).Mask(), 0x80000000u);
    // Bit 32 lies past the end of a 4-byte register and gives an empty mask, as an out-of-range
    // field does.
    EXPECT_EQ(XERegisterType::BitFor(32, little).Mask(), 0u);
}

TEST_F(RegisterNodeTest, IntRegAddressesAreSummed) {
    Load(R"(
<IntReg Name="Plain"><Address>0x10</Address><Length>4</Length></IntReg>
<IntReg Name="Both"><Address>0x10</Address><pAddress>Where</pAddress></IntReg>
<IntReg Name="Twice"><Address>0x10</Address><Address>0x4</Address><pAddress>Where</pAddress><pAddress>Where</pAddress></IntReg>
<IntReg Name="Indexed"><Address>0x100</Address><pIndex>Sel</pIndex></IntReg>
<IntReg Name="Strided"><Address>0x100</Address><pIndex Offset="0x10">Sel</pIndex></IntReg>
<IntReg Name="Pointed"><Address>0x100</Address><pIndex pOffset="Stride">Sel</pIndex></IntReg>
<Integer Name="Where"><Value>0x20</Value></Integer>
<Integer Name="Sel"><Value>3</Value></Integer>
<Integer Name="Stride"><Value>0x20</Value></Integer>
<IntReg Name="Big"><Address>0x30</Address><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Signed"><Address>0x40</Address><Sign>Signed</Sign></IntReg>
<IntReg Name="NoAddr"><AccessMode>RO</AccessMode></IntReg>
<IntReg Name="Inline"><Address>0x100</Address><IntSwissKnife Name="Inline_Offset"><pVariable Name="I">Sel</pVariable><Formula>I * 8</Formula></IntSwissKnife></IntReg>
<IntReg Name="InlineAndPointer"><pAddress>Where</pAddress><IntSwissKnife Name="Step"><Formula>0x200</Formula></IntSwissKnife><Address>0x4</Address></IntReg>
<IntReg Name="InlineNoValue"><Address>0x100</Address><IntSwissKnife Name="Lost"><pVariable Name="X">Nothing</pVariable><Formula>X</Formula></IntSwissKnife></IntReg>
<Integer Name="Nothing"><pValue>NoSuchNode</pValue></Integer>
)");
    // Each address is the sum of one node's terms, so a wrong sum reads another register and shows
    // up as a wrong value.
    camera.registers = {{0x10, 7},   {0x30, 0x01000000}, {0x40, 0xFFFFFFFF}, {0x54, 5},
                        {0x10c, 12}, {0x130, 13},        {0x160, 14},        {0, 11},
                        {0x118, 15}, {0x224, 16}};
    struct Case {
        const char* node;
        int64_t value;
        uint32_t address;
    };
    // Twice adds up repeated terms: 0x10 + 0x4 + 0x20 + 0x20 = 0x54. An index of 3 is multiplied
    // by its step: by the register length 4 when no offset is given (0x10c), by Offset 0x10
    // (0x130), or by the value of the pOffset node, 0x20 (0x160). Big and Both read the same word
    // at 0x30 and differ only in byte order. NoAddr has no terms, so its sum is 0.
    for (const Case& c : {Case{"Plain", 7, 0x10}, Case{"Both", 0x01000000, 0x30}, Case{"Twice", 5, 0x54},
                          Case{"Indexed", 12, 0x10c}, Case{"Strided", 13, 0x130}, Case{"Pointed", 14, 0x160},
                          Case{"Big", 1, 0x30}, Case{"Signed", -1, 0x40}, Case{"NoAddr", 11, 0},
                          // An inline IntSwissKnife adds to the address like a pAddress node (GenApi's rule).
                          Case{"Inline", 15, 0x118}, Case{"InlineAndPointer", 16, 0x224}}) {
        SCOPED_TRACE(c.node);
        camera.log.clear();
        EXPECT_EQ(Read(c.node).GetInt64(), c.value);
        // A single access shows that working out the address from Integer and IntSwissKnife nodes
        // does not touch the device.
        ASSERT_EQ(camera.log.size(), 1u);
        EXPECT_EQ(camera.log[0].kind, Kind::ReadRegister);
        EXPECT_EQ(camera.log[0].address, c.address);
    }
    // An address term without a value names no register.
    camera.log.clear();
    // Lost needs Nothing, whose pValue names no node. The missing value passes up through the
    // formula and makes the whole address unusable, although the fixed 0x100 is known.
    EXPECT_TRUE(Read("InlineNoValue").IsEmpty());
    EXPECT_TRUE(camera.log.empty());
    // The limits come from the register's width and sign, without a device access.
    EXPECT_EQ(Read("Plain", "Min").GetInt64(), 0);
    EXPECT_EQ(Read("Plain", "Max").GetInt64(), 0xFFFFFFFF);
    EXPECT_EQ(Read("Signed", "Min").GetInt64(), INT32_MIN);
    EXPECT_EQ(Read("Signed", "Max").GetInt64(), INT32_MAX);
    EXPECT_EQ(Read("Plain", "Inc").GetInt64(), 1);
    EXPECT_TRUE(camera.log.empty());

    // Loading a new description leaves the camera's contents alone, so this word is still there
    // for U. Without a Sign element it reads as 4294967295, where Signed read the same word as -1.
    camera.registers[0x40] = 0xFFFFFFFF;
    Load("<IntReg Name=\"U\"><Address>0x40</Address></IntReg>");
    EXPECT_EQ(Read("U").GetInt64(), 4294967295);

    // Nothing is cached: every read goes to the camera again.
    camera.log.clear();
    Read("U");
    camera.registers[0x40] = 5;
    EXPECT_EQ(Read("U").GetInt64(), 5);
    EXPECT_EQ(camera.log.size(), 2u);
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, LengthsOtherThanFourAreMemoryAccessesOfThatLength) {
    Load(R"(
<IntReg Name="B1"><Address>0x101</Address><Length>1</Length></IntReg>
<IntReg Name="L2"><Address>0x102</Address><Length>2</Length></IntReg>
<IntReg Name="B2"><Address>0x102</Address><Length>2</Length><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="S2"><Address>0x102</Address><Length>2</Length><Sign>Signed</Sign></IntReg>
<IntReg Name="L8"><Address>0x108</Address><Length>8</Length></IntReg>
<IntReg Name="B8"><Address>0x108</Address><Length>8</Length><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Bad"><Address>0x108</Address><Length>9</Length></IntReg>
<FloatReg Name="D"><Address>0x110</Address><Length>8</Length><Endianess>BigEndian</Endianess></FloatReg>
<MaskedIntReg Name="Hi8"><Address>0x108</Address><Length>8</Length><LSB>56</LSB><MSB>63</MSB></MaskedIntReg>
<MaskedIntReg Name="BeBit"><Address>0x102</Address><Length>2</Length><Endianess>BigEndian</Endianess><Bit>0</Bit></MaskedIntReg>
)");
    // Placed at 0x100, so 0x102 holds 34 92 and 0x108 to 0x10F hold 01 to 07 and 88.
    const uint8_t bytes[] = {0x00, 0xAB, 0x34, 0x92, 0,    0,    0,    0,
                             0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    camera.SetMemory(0x100, bytes);
    const uint8_t one[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};  // 1.0 as a big-endian double
    camera.SetMemory(0x110, one);
    struct Case {
        const char* node;
        int64_t value;
        uint32_t address;
        std::size_t length;
    };
    // The bytes 34 92 are 0x9234 little-endian and 0x3492 big-endian; signed, 0x9234 is -28108.
    // Hi8 takes bits 56..63 of the little-endian value, which is the last byte, 0x88. BeBit is the
    // top bit of 0x3492, which is 0. L8 has bit 63 set and so comes out negative.
    for (const Case& c : {Case{"B1", 0xAB, 0x101, 1}, Case{"L2", 0x9234, 0x102, 2},
                          Case{"B2", 0x3492, 0x102, 2}, Case{"S2", static_cast<int16_t>(0x9234), 0x102, 2},
                          Case{"L8", static_cast<int64_t>(0x8807060504030201u), 0x108, 8},
                          Case{"B8", 0x0102030405060788, 0x108, 8}, Case{"Hi8", 0x88, 0x108, 8},
                          Case{"BeBit", 0, 0x102, 2}}) {
        SCOPED_TRACE(c.node);
        camera.log.clear();
        EXPECT_EQ(Read(c.node).GetInt64(), c.value);
        ASSERT_EQ(camera.log.size(), 1u);
        EXPECT_EQ(camera.log[0].kind, Kind::ReadMemory);
        EXPECT_EQ(camera.log[0].address, c.address);
        // A bit field still transfers its whole register: Hi8 reads 8 bytes to return one.
        EXPECT_EQ(camera.log[0].length, c.length);
    }
    EXPECT_EQ(Read("D").GetDouble(), 1.0);
    EXPECT_EQ(Read("L2", "Max").GetInt64(), 0xFFFF);
    EXPECT_EQ(Read("S2", "Min").GetInt64(), -0x8000);
    // The limit follows the 8-bit field, not the 8-byte register around it.
    EXPECT_EQ(Read("Hi8", "Max").GetInt64(), 0xFF);
    camera.log.clear();
    // Nine bytes do not fit a 64-bit integer, so the node has no value and the camera is not
    // asked.
    EXPECT_TRUE(Read("Bad").IsEmpty());
    EXPECT_TRUE(camera.log.empty());

    // Writes cover exactly the register's bytes: the neighbours stay as they are.
    Write("B2", Int(0x1234));
    EXPECT_EQ(camera.log.back().kind, Kind::WriteMemory);
    EXPECT_EQ(camera.log.back().bytes, (std::vector<uint8_t>{0x12, 0x34}));
    // The bytes just before and after 0x102..0x103 keep their initial values.
    EXPECT_EQ(camera.memory[0x101], 0xAB);
    EXPECT_EQ(camera.memory[0x104], 0x00);
    Write("L8", Int(0x1122334455667788));
    EXPECT_EQ(camera.log.back().bytes,
              (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    Write("D", Dbl(-2.0));
    // -2.0 is 0xC000000000000000 as a double, so the big-endian register gets C0 first.
    EXPECT_EQ(camera.log.back().bytes, (std::vector<uint8_t>{0xC0, 0, 0, 0, 0, 0, 0, 0}));
    // A bit of a 2-byte big-endian register: bit 0 is the top bit of its first byte.
    camera.log.clear();
    // Builds on the B2 write above, which left 12 34 at 0x102. Setting the top bit turns 0x1234
    // into 0x9234, written back as 92 34.
    Write("BeBit", Int(1));
    ASSERT_EQ(camera.log.size(), 2u);
    EXPECT_EQ(camera.log[0].kind, Kind::ReadMemory);
    EXPECT_EQ(camera.log[1].bytes, (std::vector<uint8_t>{0x92, 0x34}));
    // The full stop is part of the expected text; a register write that the device fails is
    // reported without it.
    ExpectException([&] { Write("Bad", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
}

TEST_F(RegisterNodeTest, IntRegEmptyAddressReferenceAndFailures) {
    Load(R"(
<IntReg Name="EmptyPtr"><Address>0x10</Address><pAddress>Blank</pAddress></IntReg>
<Integer Name="Blank"><pValue>Nothing</pValue></Integer>
<IntReg Name="TextPtr"><pAddress>Text</pAddress></IntReg>
<String Name="Text"><Value>abc</Value></String>
<IntReg Name="R"><Address>0x10</Address><AccessMode>RO</AccessMode></IntReg>
)");
    // Blank has no value, so neither has the sum, even with a fixed Address beside it. Reading
    // gives an empty result while writing throws, since a lost write must not go unnoticed.
    EXPECT_TRUE(Read("EmptyPtr").IsEmpty());
    EXPECT_TRUE(camera.log.empty());
    ExpectException([&] { Write("EmptyPtr", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    // A term that has a value of the wrong type is an error even on a read, unlike a term with no
    // value at all.
    ExpectException([&] { Read("TextPtr"); }, ZBK_ERROR_FAILED, "bad variant access");
    EXPECT_TRUE(camera.log.empty());

    EXPECT_EQ(Read("R", "AccessMode", true).GetString(), "RO");
    EXPECT_TRUE(camera.log.empty());

    camera.failReads = true;
    // A failed device read is reported as an empty value and not as an exception.
    EXPECT_TRUE(Read("R").IsEmpty());
    camera.failWrites = true;
    ExpectException([&] { Write("R", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    // failWrites is still on, yet the type error is the one reported: the value is converted
    // before the device is accessed.
    ExpectException([&] { Write("R", Str("1")); }, ZBK_ERROR_FAILED, "bad variant access");
}

TEST_F(RegisterNodeTest, WithoutCameraEveryAccessFails) {
    // Built without a camera. Loading still works, and GetElementValue returns 0 with an empty
    // value; only writing throws.
    Interface detached;
    ASSERT_EQ(detached.OpenFromMem(Describe(R"(
<IntReg Name="R"><Address>0x10</Address></IntReg>
<StringReg Name="S"><Address>0x10</Address><Length>4</Length></StringReg>
)")),
              0);
    Variant out;
    EXPECT_EQ(detached.GetElementValue("R", out, "", false), 0);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(detached.GetElementValue("S", out, "", false), 0);
    EXPECT_TRUE(out.IsEmpty());
    ExpectException([&] { detached.CreateElement("R")->SetValue(Int(1)); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register");
    ExpectException([&] { detached.CreateElement("S")->SetValue(Str("a")); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register");
}

TEST_F(RegisterNodeTest, WritesByteOrderAndWidth) {
    Load(R"(
<IntReg Name="Big"><Address>0x30</Address><Endianess>BigEndian</Endianess><Sign>Signed</Sign></IntReg>
<IntReg Name="Ref"><pAddress>Where</pAddress><Address>0x99</Address></IntReg>
<Integer Name="Where"><Value>0x20</Value></Integer>
)");
    Write("Big", Int(1));
    Write("Big", Int(-2));
    Write("Ref", Int(0x1'2345'6789));  // only the low 32 bits reach the register
    ASSERT_EQ(camera.log.size(), 3u);
    // The value is laid out in the register's byte order: 1 becomes 0x01000000, and -2, which is
    // 0xFFFFFFFE, becomes 0xFEFFFFFF.
    EXPECT_EQ(camera.log[0].value, 0x01000000u);
    EXPECT_EQ(camera.log[1].value, 0xFEFFFFFFu);
    // 0x99 + 0x20 = 0xB9, whichever of the two terms comes first in the XML.
    EXPECT_EQ(camera.log[2].address, 0xB9u);  // Address and pAddress add up
    EXPECT_EQ(camera.log[2].value, 0x23456789u);
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, FourByteFloatRegIsOneSingle) {
    Load(R"(
<FloatReg Name="F"><Address>0x50</Address><Length>4</Length></FloatReg>
<FloatReg Name="FB"><Address>0x54</Address><Endianess>BigEndian</Endianess></FloatReg>
)");
    // Both words hold 1.0 in single precision, 0x3F800000; the second has its bytes reversed for
    // the big-endian node.
    camera.registers[0x50] = 0x3F800000;
    camera.registers[0x54] = 0x0000803F;
    EXPECT_EQ(Read("F").GetDouble(), 1.0);
    EXPECT_EQ(Read("FB").GetDouble(), 1.0);
    Write("F", Dbl(0.1));
    // The double 0.1 is rounded to the nearest single before it is written.
    EXPECT_EQ(camera.log.back().value, 0x3DCCCCCDu);
    Write("FB", Dbl(1.0));
    EXPECT_EQ(camera.log.back().value, 0x0000803Fu);
    // An integer is not converted to floating point: a FloatReg takes only a double.
    ExpectException([&] { Write("F", Int(1)); }, ZBK_ERROR_FAILED, "bad variant access");
    camera.failReads = true;
    EXPECT_TRUE(Read("F").IsEmpty());
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, MaskedIntRegFieldsAndBits) {
    Load(R"(
<MaskedIntReg Name="Low"><Address>0x60</Address><LSB>8</LSB><MSB>15</MSB></MaskedIntReg>
<MaskedIntReg Name="Mid"><Address>0x60</Address><LSB>16</LSB><MSB>23</MSB></MaskedIntReg>
<MaskedIntReg Name="Reversed"><Address>0x60</Address><LSB>7</LSB><MSB>0</MSB></MaskedIntReg>
<MaskedIntReg Name="Out"><Address>0x60</Address><LSB>33</LSB><MSB>40</MSB></MaskedIntReg>
<MaskedIntReg Name="Bit31"><Address>0x64</Address><Bit>0</Bit></MaskedIntReg>
<MaskedIntReg Name="Whole"><Address>0x68</Address><Sign>Signed</Sign></MaskedIntReg>
)");
    camera.registers = {{0x60, 0x00AB0000}, {0x64, 1}, {0x68, 0xFFFFFFFE}};
    EXPECT_EQ(Read("Low").GetInt64(), 0);
    EXPECT_EQ(Read("Mid").GetInt64(), 0xAB);
    // LSB 7 with MSB 0 is empty in a little-endian register, and bits 33..40 lie outside 32 bits.
    // Both read as 0, not as an empty value.
    EXPECT_EQ(Read("Reversed").GetInt64(), 0);
    EXPECT_EQ(Read("Out").GetInt64(), 0);
    // A lone Bit 0 is the lowest bit here, whatever the node's name says, because the register is
    // little-endian.
    EXPECT_EQ(Read("Bit31").GetInt64(), 1);
    // Without LSB, MSB or Bit the node covers the full register, and Sign applies to all 32 bits:
    // 0xFFFFFFFE is -2.
    EXPECT_EQ(Read("Whole").GetInt64(), -2);

    camera.registers[0x60] = 0xFFFFFFFF;
    camera.log.clear();
    Write("Mid", Int(0x12));
    ASSERT_EQ(camera.log.size(), 2u);  // read-modify-write
    EXPECT_EQ(camera.log[0].kind, Kind::ReadRegister);
    // Only bits 16..23 take 0x12; the ones around them come from the word just read.
    EXPECT_EQ(camera.log[1].value, 0xFF12FFFFu);
    Write("Reversed", Int(0));
    EXPECT_EQ(camera.log.back().value, 0xFF12FFFFu);  // empty mask: written back unchanged

    Write("Bit31", Int(2));  // only exactly 1 sets a MaskedIntReg bit
    // The bit was 1 before, so writing 2 clears it.
    EXPECT_EQ(camera.registers[0x64], 0u);
    Write("Bit31", Int(1));
    EXPECT_EQ(camera.registers[0x64], 1u);

    camera.failReads = true;
    // The old word is needed to keep the other bits, so a failed read stops the write.
    ExpectException([&] { Write("Mid", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    camera.log.clear();
    // Reads still fail at this point, so the write gets through only because it does not read.
    Write("Whole", Int(3));  // no field: the value is the register's, nothing to read first
    ASSERT_EQ(camera.log.size(), 1u);
    EXPECT_EQ(camera.log[0].value, 3u);
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, StructRegEntries) {
    Load(R"(
<StructReg Comment="shared"><Address>0x80</Address><Endianess>BigEndian</Endianess>
  <StructEntry Name="Top"><Bit>0</Bit></StructEntry>
  <StructEntry Name="Byte"><LSB>31</LSB><MSB>24</MSB></StructEntry>
  <StructEntry Name="NoBits"><AccessMode>RW</AccessMode></StructEntry>
</StructReg>
<StructReg Name="Whole"><Address>0x84</Address>
  <StructEntry Name="Inner"><Bit>31</Bit></StructEntry>
</StructReg>
)");
    camera.registers[0x80] = 0x34000080;  // big-endian word 0x80000034
    // The entries use the address and byte order of the StructReg around them, which itself needs
    // no Name. Reversed, the word is 0x80000034: big-endian bit 0 is its top bit, and bits 31..24
    // are its lowest byte, 0x34.
    EXPECT_EQ(Read("Top").GetInt64(), 1);
    EXPECT_EQ(Read("Byte").GetInt64(), 0x34);
    // An entry without Bit, LSB or MSB has no value, where a MaskedIntReg without them reads the
    // full register.
    EXPECT_TRUE(Read("NoBits").IsEmpty());

    camera.registers[0x80] = 0;
    Write("Top", Int(2));  // any non-zero value sets a StructReg bit
    // The top bit, 0x80000000, is stored with its bytes reversed.
    EXPECT_EQ(camera.registers[0x80], 0x00000080u);
    Write("Top", Int(0));
    EXPECT_EQ(camera.registers[0x80], 0u);
    Write("Byte", Int(0xAB));  // field entries are written by the bit-field rule
    // 0xAB goes into the lowest byte of the value, which is the highest byte of the stored word.
    EXPECT_EQ(camera.registers[0x80], 0xAB000000u);

    // Made from the StructReg's own name: no entry; reads empty, writes the word back.
    camera.registers[0x84] = 0x55;
    EXPECT_TRUE(Read("Whole").IsEmpty());
    camera.log.clear();
    Write("Whole", Int(1));
    // The read and the write both happen, but the 1 is dropped and 0x55 goes back as it was.
    ASSERT_EQ(camera.log.size(), 2u);
    EXPECT_EQ(camera.log[1].value, 0x55u);

    camera.failReads = true;
    EXPECT_TRUE(Read("Top").IsEmpty());
    // The read before the write fails here too, but a StructReg entry reports it without the full
    // stop that a MaskedIntReg has.
    ExpectException([&] { Write("Top", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, RegistersOnChunkAndEventPortsNeverReachTheDevice) {
    Load(R"(
<Port Name="Device"/>
<Port Name="ChunkData"><ChunkID>1234</ChunkID></Port>
<Port Name="EventData"><EventID>9C43</EventID></Port>
<IntReg Name="OnDevice"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
<IntReg Name="NoPort"><Address>0x10</Address><Length>4</Length></IntReg>
<IntReg Name="UnknownPort"><Address>0x10</Address><Length>4</Length><pPort>Nowhere</pPort></IntReg>
<IntReg Name="Counter"><Address>0x10</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkData</pPort></IntReg>
<IntReg Name="Wide"><Address>0x10</Address><Length>8</Length><pPort>ChunkData</pPort></IntReg>
<MaskedIntReg Name="Flag"><Address>0x10</Address><Length>4</Length><pPort>ChunkData</pPort><Bit>0</Bit></MaskedIntReg>
<StructReg Name="Bits"><Address>0x10</Address><Length>4</Length><pPort>ChunkData</pPort><StructEntry Name="Low"><Bit>0</Bit></StructEntry></StructReg>
<FloatReg Name="Temperature"><Address>0x10</Address><Length>4</Length><pPort>EventData</pPort></FloatReg>
<StringReg Name="Label"><Address>0x10</Address><Length>8</Length><pPort>EventData</pPort></StringReg>
<Integer Name="Shown"><pValue>Counter</pValue></Integer>
)");
    camera.registers[0x10] = 7;
    // A register counts as the device's when its pPort names a Port without a ChunkID or EventID,
    // when it has no pPort, or when the named port does not exist.
    for (const char* name : {"OnDevice", "NoPort", "UnknownPort"}) {
        EXPECT_EQ(Read(name).GetInt64(), 7) << name;
    }
    // Not cleared again before the final check, so the empty log covers the reads and the refused
    // writes below.
    camera.log.clear();
    // The address holds 7 on the device, so a value here would mean the port was ignored. Shown
    // has no register of its own and gets its empty value from Counter.
    for (const char* name : {"Counter", "Wide", "Flag", "Low", "Temperature", "Label", "Shown"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Read(name).IsEmpty());
    }
    struct Refused {
        const char* name;
        Variant value;
        // Read-modify-write nodes fail at their read, the others at their write.
        const char* message;
    };
    // Shown passes its write on to Counter, so the refusal comes from the register behind it.
    const Refused writes[] = {
        {"Counter", Int(1), "failed to access register"},     {"Wide", Int(1), "failed to access register"},
        {"Flag", Int(1), "failed to access register."},       {"Low", Int(1), "failed to access register"},
        {"Temperature", Dbl(1), "failed to access register"}, {"Shown", Int(1), "failed to access register"},
        {"Label", Str("x"), "failed to access register"},
    };
    for (const Refused& w : writes) {
        SCOPED_TRACE(w.name);
        ExpectException([&] { Write(w.name, w.value); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, w.message);
    }
    // What the device holds there is never read, and nothing is written.
    EXPECT_TRUE(camera.log.empty());
    // The declared elements stay readable.
    EXPECT_EQ(Read("Counter", "AccessMode", true).GetString(), "RO");
    // The limit needs only Length and Sign, not the port. An unsigned 8-byte register could hold
    // more, but the value is a signed 64-bit integer, so Max stops at INT64_MAX.
    EXPECT_EQ(Read("Wide", "Max").GetInt64(), INT64_MAX);
}

TEST_F(RegisterNodeTest, StringRegMemoryBlocks) {
    Load(R"(
<StringReg Name="Name"><Address>0x1000</Address><Length>16</Length><AccessMode>RW</AccessMode></StringReg>
<StringReg Name="Ref"><pAddress>Where</pAddress><pLength>Len</pLength></StringReg>
<StringReg Name="Both"><Address>0x1000</Address><pAddress>Where</pAddress><Length>4</Length></StringReg>
<StringReg Name="Full"><Address>0x3000</Address><Length>1024</Length></StringReg>
<StringReg Name="Long"><Address>0x3000</Address><Length>1025</Length></StringReg>
<StringReg Name="Large"><Address>0x3000</Address><Length>32768</Length></StringReg>
<StringReg Name="TooLong"><Address>0x3000</Address><Length>0x100001</Length></StringReg>
<StringReg Name="Negative"><Address>0x3000</Address><Length>-1</Length></StringReg>
<StringReg Name="NoLength"><Address>0x3000</Address></StringReg>
<StringReg Name="BlankLen"><Address>0x3000</Address><pLength>Blank</pLength></StringReg>
<Integer Name="Blank"><pValue>Nothing</pValue></Integer>
<Integer Name="Where"><Value>0x2000</Value></Integer>
<Integer Name="Len"><Value>8</Value></Integer>
)");
    const std::string abc = "ABC";
    camera.SetMemory(0x1000, std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()));
    // Address 0x1003 was not set and reads as zero, which ends the text before this byte.
    camera.memory[0x1005] = 'Z';  // after the terminating zero
    EXPECT_EQ(Read("Name").GetString(), "ABC");
    ASSERT_EQ(camera.log.size(), 1u);
    EXPECT_EQ(camera.log[0].kind, Kind::ReadMemory);
    EXPECT_EQ(camera.log[0].address, 0x1000u);
    EXPECT_EQ(camera.log[0].length, 16u);
    EXPECT_EQ(Read("Name", "AccessMode").GetString(), "RW");
    // Reading a declared element leaves the log as it was.
    EXPECT_EQ(camera.log.size(), 1u);

    Write("Name", Str("XY"));
    ASSERT_EQ(camera.log.back().kind, Kind::WriteMemory);
    // A short text is padded with zeros to the full 16 bytes, so nothing of the former "ABC" or
    // the 'Z' stays behind.
    std::vector<uint8_t> expected(16, 0);
    expected[0] = 'X';
    expected[1] = 'Y';
    EXPECT_EQ(camera.log.back().bytes, expected);

    // Len gives 8, and all 8 bytes carry text: no terminating zero is kept when the text fills the
    // register.
    Write("Ref", Str("0123456789"));  // cut to the register's length
    EXPECT_EQ(camera.log.back().address, 0x2000u);
    EXPECT_EQ(camera.log.back().bytes, (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7'}));
    // 0x1000 + 0x2000 = 0x3000, where nothing is stored yet, so the result is an empty text and
    // not a missing value.
    EXPECT_EQ(Read("Both").GetString(), "");  // Address and pAddress add up
    EXPECT_EQ(camera.log.back().address, 0x3000u);

    // A full 1024-byte block without a zero byte reads to the register's end.
    const std::string full(1024, 'q');
    camera.SetMemory(0x3000, std::span(reinterpret_cast<const uint8_t*>(full.data()), full.size()));
    EXPECT_EQ(Read("Full").GetString(), full);
    Write("Full", Str(std::string(2000, 'w')));
    EXPECT_EQ(camera.log.back().bytes, std::vector<uint8_t>(1024, 'w'));

    // Any Length is one memory access of that length, read and written (GenApi's rule).
    const std::string text = std::string(1500, 'L') + std::string(1, '\0') + "tail";
    camera.SetMemory(0x3000, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Long ends after 1025 bytes, before the zero at offset 1500. Large goes past that zero, so
    // its text stops there and "tail" is left out.
    EXPECT_EQ(Read("Long").GetString(), std::string(1025, 'L'));
    EXPECT_EQ(camera.log.back().length, 1025u);
    EXPECT_EQ(Read("Large").GetString(), std::string(1500, 'L'));
    EXPECT_EQ(camera.log.back().length, 32768u);
    Write("Large", Str(std::string(5000, 'v')));
    // The 5000 characters are followed by zeros up to the register's end, all in a single access.
    std::vector<uint8_t> large(32768, 0);
    std::fill_n(large.begin(), 5000, uint8_t{'v'});
    EXPECT_EQ(camera.log.back().bytes, large);
    Write("Long", Str(std::string(2000, 'u')));
    EXPECT_EQ(camera.log.back().bytes, std::vector<uint8_t>(1025, 'u'));

    // Lengths beyond what the node map allocates are refused without a camera call.
    camera.log.clear();
    // 0x100001 is over the limit and -1 is no length at all. Both read as empty, as a failed
    // access does.
    EXPECT_TRUE(Read("TooLong").IsEmpty());
    EXPECT_TRUE(Read("Negative").IsEmpty());
    ExpectException([&] { Write("TooLong", Str("a")); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    EXPECT_TRUE(camera.log.empty());

    // A missing Length counts as 0: the camera still sees an access, of zero bytes, and the text
    // is empty.
    EXPECT_EQ(Read("NoLength").GetString(), "");
    EXPECT_EQ(camera.log.back().length, 0u);
    // A pLength node without a value throws even on a read, whereas an address term without a
    // value makes the read empty.
    ExpectException([&] { Read("BlankLen"); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    ExpectException([&] { Write("Name", Int(1)); }, ZBK_ERROR_FAILED, "bad variant access");

    camera.failReads = true;
    EXPECT_TRUE(Read("Name").IsEmpty());
    camera.failWrites = true;
    ExpectException([&] { Write("Name", Str("a")); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    // Covers the accesses since the clear above, including the ones that failed.
    for (const auto& a : camera.log) {
        EXPECT_LE(a.length, XEStringReg::kMaxLength);
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
