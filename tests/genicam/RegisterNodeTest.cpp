#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NodeMapFixture.h"
#include "ZembrakCameraAPI/GenICam/XERegisterType.h"
#include "ZembrakCameraAPI/GenICam/XEStringReg.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;
using Kind = FakeRegisterCamera::Kind;

class RegisterNodeTest : public NodeMapTest {
protected:
    // Every access so far was one 32-bit register read or write, never memory.
    void ExpectOnlyRegisterAccesses() {
        for (const auto& a : camera.log) {
            EXPECT_TRUE(a.kind == Kind::ReadRegister || a.kind == Kind::WriteRegister);
        }
    }
};

TEST(RegisterBits, FieldAndBitMasks) {
    struct Case {
        int32_t lsb;
        int32_t msb;
        uint32_t mask;
    };
    for (const Case& c : {Case{31, 24, 0x000000FFu}, Case{7, 0, 0xFF000000u}, Case{31, 0, 0xFFFFFFFFu},
                          Case{23, 16, 0x0000FF00u}, Case{15, 8, 0x00FF0000u}, Case{0, 7, 0u},
                          Case{32, 0, 0u}, Case{31, -1, 0u}, Case{5, 5, 0x04000000u}}) {
        EXPECT_EQ(XERegisterType::FieldMask(c.lsb, c.msb), c.mask) << c.lsb << ".." << c.msb;
    }
    EXPECT_EQ(XERegisterType::ReadField(0x00AB0000u, 23, 16), 0);
    EXPECT_EQ(XERegisterType::ReadField(0x00AB0000u, 15, 8), 0xAB);
    EXPECT_EQ(XERegisterType::ReadField(0xFFFFFFFFu, 31, 0), 0xFFFFFFFF);
    EXPECT_EQ(XERegisterType::WriteField(0xFFFFFFFFu, 15, 8, 0x12), 0xFF12FFFFu);
    EXPECT_EQ(XERegisterType::WriteField(0x12345678u, 0, 7, 0xFF), 0x12345678u);
    EXPECT_EQ(XERegisterType::WriteField(0u, 31, 24, 0x1FF), 0xFFu);  // excess bits fall outside the mask
    EXPECT_EQ(XERegisterType::BitMask(0), 0x80000000u);
    EXPECT_EQ(XERegisterType::BitMask(31), 1u);
    EXPECT_EQ(XERegisterType::BitMask(32), 0u);
    EXPECT_EQ(XERegisterType::BitMask(-1), 0u);
}

TEST_F(RegisterNodeTest, IntRegReadsOneRegisterPerAccess) {
    Load(R"(
<IntReg Name="Plain"><Address>0x10</Address><Length>8</Length></IntReg>
<IntReg Name="Both"><Address>0x10</Address><pAddress>Where</pAddress></IntReg>
<Integer Name="Where"><Value>0x20</Value></Integer>
<IntReg Name="Big"><Address>0x30</Address><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Signed"><Address>0x40</Address><Sign>Signed</Sign></IntReg>
<IntReg Name="NoAddr"><AccessMode>RO</AccessMode></IntReg>
<IntReg Name="EmptyPtr"><Address>0x10</Address><pAddress>Blank</pAddress></IntReg>
<Integer Name="Blank"><pValue>Nothing</pValue></Integer>
)");
    camera.registers = {{0x10, 7}, {0x20, 9}, {0x30, 0x01000000}, {0x40, 0xFFFFFFFF}, {0, 11}};
    struct Case {
        const char* node;
        const char* element;
        int64_t value;
        uint32_t address;
    };
    for (const Case& c : {Case{"Plain", "", 7, 0x10}, Case{"Both", "", 9, 0x20}, Case{"Big", "", 1, 0x30},
                          Case{"Signed", "", -1, 0x40}, Case{"NoAddr", "", 11, 0},
                          Case{"Plain", "Min", 11, 0}}) {  // the element name is the address source
        SCOPED_TRACE(std::string(c.node) + "/" + c.element);
        camera.log.clear();
        EXPECT_EQ(Read(c.node, c.element).GetInt64(), c.value);
        ASSERT_EQ(camera.log.size(), 1u);
        EXPECT_EQ(camera.log[0].kind, Kind::ReadRegister);
        EXPECT_EQ(camera.log[0].address, c.address);
    }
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

TEST_F(RegisterNodeTest, IntRegEmptyAddressReferenceAndFailures) {
    Load(R"(
<IntReg Name="EmptyPtr"><Address>0x10</Address><pAddress>Blank</pAddress></IntReg>
<Integer Name="Blank"><pValue>Nothing</pValue></Integer>
<IntReg Name="TextPtr"><pAddress>Text</pAddress></IntReg>
<String Name="Text"><Value>abc</Value></String>
<IntReg Name="R"><Address>0x10</Address><AccessMode>RO</AccessMode></IntReg>
)");
    EXPECT_TRUE(Read("EmptyPtr").IsEmpty());
    EXPECT_TRUE(camera.log.empty());
    ExpectException([&] { Write("EmptyPtr", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    ExpectException([&] { Read("TextPtr"); }, ZBK_ERROR_FAILED, "bad variant access");
    EXPECT_TRUE(camera.log.empty());

    EXPECT_EQ(Read("R", "AccessMode", true).GetString(), "RO");
    EXPECT_TRUE(camera.log.empty());

    camera.failReads = true;
    EXPECT_TRUE(Read("R").IsEmpty());
    camera.failWrites = true;
    ExpectException([&] { Write("R", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    ExpectException([&] { Write("R", Str("1")); }, ZBK_ERROR_FAILED, "bad variant access");
}

TEST_F(RegisterNodeTest, WithoutCameraEveryAccessFails) {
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
    EXPECT_EQ(camera.log[0].value, 0x01000000u);
    EXPECT_EQ(camera.log[1].value, 0xFEFFFFFFu);
    EXPECT_EQ(camera.log[2].address, 0x20u);
    EXPECT_EQ(camera.log[2].value, 0x23456789u);
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, FloatRegIsOneSingle) {
    Load(R"(
<FloatReg Name="F"><Address>0x50</Address><Length>8</Length></FloatReg>
<FloatReg Name="FB"><Address>0x54</Address><Endianess>BigEndian</Endianess></FloatReg>
)");
    camera.registers[0x50] = 0x3F800000;
    camera.registers[0x54] = 0x0000803F;
    EXPECT_EQ(Read("F").GetDouble(), 1.0);
    EXPECT_EQ(Read("FB").GetDouble(), 1.0);
    Write("F", Dbl(0.1));
    EXPECT_EQ(camera.log.back().value, 0x3DCCCCCDu);
    Write("FB", Dbl(1.0));
    EXPECT_EQ(camera.log.back().value, 0x0000803Fu);
    ExpectException([&] { Write("F", Int(1)); }, ZBK_ERROR_FAILED, "bad variant access");
    camera.failReads = true;
    EXPECT_TRUE(Read("F").IsEmpty());
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, MaskedIntRegFieldsAndBits) {
    Load(R"(
<MaskedIntReg Name="Low"><Address>0x60</Address><LSB>23</LSB><MSB>16</MSB></MaskedIntReg>
<MaskedIntReg Name="Mid"><Address>0x60</Address><LSB>15</LSB><MSB>8</MSB></MaskedIntReg>
<MaskedIntReg Name="Reversed"><Address>0x60</Address><LSB>0</LSB><MSB>7</MSB></MaskedIntReg>
<MaskedIntReg Name="Out"><Address>0x60</Address><LSB>40</LSB><MSB>33</MSB></MaskedIntReg>
<MaskedIntReg Name="Bit31"><Address>0x64</Address><Bit>31</Bit></MaskedIntReg>
<MaskedIntReg Name="Whole"><Address>0x68</Address><Sign>Signed</Sign></MaskedIntReg>
)");
    camera.registers = {{0x60, 0x00AB0000}, {0x64, 1}, {0x68, 0xFFFFFFFE}};
    EXPECT_EQ(Read("Low").GetInt64(), 0);
    EXPECT_EQ(Read("Mid").GetInt64(), 0xAB);
    EXPECT_EQ(Read("Reversed").GetInt64(), 0);
    EXPECT_EQ(Read("Out").GetInt64(), 0);
    EXPECT_EQ(Read("Bit31").GetInt64(), 1);
    EXPECT_EQ(Read("Whole").GetInt64(), -2);

    camera.registers[0x60] = 0xFFFFFFFF;
    camera.log.clear();
    Write("Mid", Int(0x12));
    ASSERT_EQ(camera.log.size(), 2u);  // read-modify-write
    EXPECT_EQ(camera.log[0].kind, Kind::ReadRegister);
    EXPECT_EQ(camera.log[1].value, 0xFF12FFFFu);
    Write("Reversed", Int(0));
    EXPECT_EQ(camera.log.back().value, 0xFF12FFFFu);  // empty mask: written back unchanged

    Write("Bit31", Int(2));  // only exactly 1 sets a MaskedIntReg bit
    EXPECT_EQ(camera.registers[0x64], 0u);
    Write("Bit31", Int(1));
    EXPECT_EQ(camera.registers[0x64], 1u);

    camera.failReads = true;
    ExpectException([&] { Write("Mid", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    camera.log.clear();
    Write("Whole", Int(3));  // no field: the value is written even when the read failed
    ASSERT_EQ(camera.log.size(), 2u);
    EXPECT_EQ(camera.log[1].value, 3u);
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
    EXPECT_EQ(Read("Top").GetInt64(), 1);
    EXPECT_EQ(Read("Byte").GetInt64(), 0x34);
    EXPECT_TRUE(Read("NoBits").IsEmpty());

    camera.registers[0x80] = 0;
    Write("Top", Int(2));  // any non-zero value sets a StructReg bit
    EXPECT_EQ(camera.registers[0x80], 0x00000080u);
    Write("Top", Int(0));
    EXPECT_EQ(camera.registers[0x80], 0u);
    Write("Byte", Int(0xAB));  // field entries are written by the bit-field rule
    EXPECT_EQ(camera.registers[0x80], 0xAB000000u);

    // Made from the StructReg's own name: no entry; reads empty, writes the word back.
    camera.registers[0x84] = 0x55;
    EXPECT_TRUE(Read("Whole").IsEmpty());
    camera.log.clear();
    Write("Whole", Int(1));
    ASSERT_EQ(camera.log.size(), 2u);
    EXPECT_EQ(camera.log[1].value, 0x55u);

    camera.failReads = true;
    EXPECT_TRUE(Read("Top").IsEmpty());
    ExpectException([&] { Write("Top", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    ExpectOnlyRegisterAccesses();
}

TEST_F(RegisterNodeTest, StringRegMemoryBlocks) {
    Load(R"(
<StringReg Name="Name"><Address>0x1000</Address><Length>16</Length><AccessMode>RW</AccessMode></StringReg>
<StringReg Name="Ref"><pAddress>Where</pAddress><pLength>Len</pLength></StringReg>
<StringReg Name="Both"><Address>0x1000</Address><pAddress>Where</pAddress><Length>4</Length></StringReg>
<StringReg Name="Full"><Address>0x3000</Address><Length>1024</Length></StringReg>
<StringReg Name="TooLong"><Address>0x3000</Address><Length>1025</Length></StringReg>
<StringReg Name="Negative"><Address>0x3000</Address><Length>-1</Length></StringReg>
<StringReg Name="NoLength"><Address>0x3000</Address></StringReg>
<StringReg Name="BlankLen"><Address>0x3000</Address><pLength>Blank</pLength></StringReg>
<Integer Name="Blank"><pValue>Nothing</pValue></Integer>
<Integer Name="Where"><Value>0x2000</Value></Integer>
<Integer Name="Len"><Value>8</Value></Integer>
)");
    const std::string abc = "ABC";
    camera.SetMemory(0x1000, std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()));
    camera.memory[0x1005] = 'Z';  // after the terminating zero
    EXPECT_EQ(Read("Name").GetString(), "ABC");
    ASSERT_EQ(camera.log.size(), 1u);
    EXPECT_EQ(camera.log[0].kind, Kind::ReadMemory);
    EXPECT_EQ(camera.log[0].address, 0x1000u);
    EXPECT_EQ(camera.log[0].length, 16u);
    EXPECT_EQ(Read("Name", "AccessMode").GetString(), "RW");
    EXPECT_EQ(camera.log.size(), 1u);

    Write("Name", Str("XY"));
    ASSERT_EQ(camera.log.back().kind, Kind::WriteMemory);
    std::vector<uint8_t> expected(16, 0);
    expected[0] = 'X';
    expected[1] = 'Y';
    EXPECT_EQ(camera.log.back().bytes, expected);

    Write("Ref", Str("0123456789"));  // cut to the register's length
    EXPECT_EQ(camera.log.back().address, 0x2000u);
    EXPECT_EQ(camera.log.back().bytes, (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ(Read("Both").GetString(), "XY");  // a literal Address wins here
    EXPECT_EQ(camera.log.back().address, 0x1000u);

    // A full 1024-byte block without a zero byte reads to the buffer's end.
    const std::string full(1024, 'q');
    camera.SetMemory(0x3000, std::span(reinterpret_cast<const uint8_t*>(full.data()), full.size()));
    EXPECT_EQ(Read("Full").GetString(), full);
    Write("Full", Str(std::string(2000, 'w')));
    EXPECT_EQ(camera.log.back().bytes, std::vector<uint8_t>(1024, 'w'));

    // Lengths beyond the transfer buffer are refused without a camera call.
    camera.log.clear();
    EXPECT_TRUE(Read("TooLong").IsEmpty());
    EXPECT_TRUE(Read("Negative").IsEmpty());
    ExpectException([&] { Write("TooLong", Str("a")); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    EXPECT_TRUE(camera.log.empty());

    EXPECT_EQ(Read("NoLength").GetString(), "");
    EXPECT_EQ(camera.log.back().length, 0u);
    ExpectException([&] { Read("BlankLen"); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    ExpectException([&] { Write("Name", Int(1)); }, ZBK_ERROR_FAILED, "bad variant access");

    camera.failReads = true;
    EXPECT_TRUE(Read("Name").IsEmpty());
    camera.failWrites = true;
    ExpectException([&] { Write("Name", Str("a")); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
    for (const auto& a : camera.log) {
        EXPECT_LE(a.length, XEStringReg::kBufferSize);
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
