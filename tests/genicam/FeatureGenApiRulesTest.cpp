// Feature handles over descriptions that hold one GenApi reading rule each: what a GenApi reader answers for
// the value, the limits and the access of such features, through our node map and a fake device.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "platform/ByteOrder.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;
using Kind = FakeRegisterCamera::Kind;

// These are the limits an integer has when nothing states any. Converted to double, the lower one
// stays exact, while the upper one rounds up to 2 to the power of 63. The tests on Float limits
// convert their expected values in the same way.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Places the features directly in Root with no category between, so {"Mode", "State"} gives Root
// two pFeature links. Nodes left out of the list stay out of the tree but can still be opened by
// name.
std::string UnderRoot(const std::vector<std::string>& names, const std::string& nodes) {
    std::string members;
    for (const std::string& name : names) {
        members += "<pFeature>" + name + "</pFeature>";
    }
    return "<Category Name=\"Root\">" + members + "</Category>\n" + nodes;
}

class FeatureGenApiRulesTest : public FeatureTest {
protected:
    // Gives direct access to the fake device. Values set through its maps bypass the access log,
    // so preparing a register never counts as a read or write.
    FakeRegisterCamera& regs() { return camera.registers; }
    // Counts logged register writes, not memory writes. The fake logs before it decides to fail,
    // so an attempted write counts too.
    std::size_t Writes() const { return camera.registers.Count(Kind::WriteRegister); }
};

// Flag at 0x14 is never set at first and the fake reads unset registers as 0, so Hidden and
// HiddenFirst start out as not implemented and Idle as not available. Both enumerations read the
// same register, 0x10, which lets one value test the two rules together.
TEST_F(FeatureGenApiRulesTest, TheCurrentEntryIsNamedEvenWhenItIsNotImplemented) {
    auto map = Load(UnderRoot({"Mode", "State"}, R"(
<Enumeration Name="Mode">
  <EnumEntry Name="Hidden"><pIsImplemented>Flag</pIsImplemented><Value>0</Value></EnumEntry>
  <EnumEntry Name="Shown"><Value>1</Value></EnumEntry>
  <EnumEntry Name="ShownToo"><Value>1</Value></EnumEntry>
  <EnumEntry Name="HiddenFirst"><pIsImplemented>Flag</pIsImplemented><Value>2</Value></EnumEntry>
  <EnumEntry Name="ShownSecond"><Value>2</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<Enumeration Name="State">
  <EnumEntry Name="Idle"><pIsAvailable>Flag</pIsAvailable><Value>0</Value></EnumEntry>
  <EnumEntry Name="Running"><Value>1</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<IntReg Name="ModeReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<IntReg Name="Flag"><Address>0x14</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
)"));
    struct Case {
        uint32_t value;
        const char* mode;
        const char* state;
    };
    // Of entries that share a value, the first in the description names it, implemented or not.
    const Case cases[] = {
        {0, "Hidden", "Idle"}, {1, "Shown", "Running"}, {2, "HiddenFirst", nullptr}, {3, nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value goes into the device behind the map's back, as if the camera had changed it.
        // For 2, Mode answers HiddenFirst and not the implemented ShownSecond, while State has no
        // entry of that value and answers null.
        regs().registers[0x10] = c.value;
        IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
        IEnumeration state = map->GetFeature<IEnumeration>("State");
        const char* modeSymbol = mode.GetSymbolicValue();
        const char* stateSymbol = state.GetSymbolicValue();
        // A symbol may be null, and building a std::string from null is undefined. The optional
        // turns null into a value of its own, so one comparison covers both the missing name and
        // the text.
        EXPECT_EQ(modeSymbol != nullptr ? std::optional<std::string>(modeSymbol) : std::nullopt,
                  c.mode != nullptr ? std::optional<std::string>(c.mode) : std::nullopt);
        EXPECT_EQ(stateSymbol != nullptr ? std::optional<std::string>(stateSymbol) : std::nullopt,
                  c.state != nullptr ? std::optional<std::string>(c.state) : std::nullopt);
    }
    // The entry is still not listed, and cannot be chosen by name.
    IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
    // Five entries are described and two hang on Flag, which leaves three. Naming the current
    // value and listing the choices therefore follow different rules.
    EXPECT_EQ(mode.GetNumberOfEntries(), 3);
    ExpectException([&] { mode.SetSymbolicValue("Hidden"); }, ZBK_ERROR_ELEMENT_NOT_FOUND,
                    "Element is not found.");
    // Turning Flag on brings back both hidden entries without a reload, so the count follows the
    // device.
    regs().registers[0x14] = 1;
    EXPECT_EQ(mode.GetNumberOfEntries(), 5);
    mode.SetSymbolicValue("Hidden");
    // The last case left 3 in the register, so the 0 can only come from the write of Hidden.
    EXPECT_EQ(regs().registers[0x10], 0u);
}

// Covers where a limit comes from when the feature states none: the width of a register or bit
// field, a converted range, the node behind pValue, the node an index selects, or the int64
// defaults.
TEST_F(FeatureGenApiRulesTest, IntegersWithoutLimitsHaveTheInt64RangeAndStepOne) {
    auto map = Load(UnderRoot(
        {"Plain", "ViaConverter", "Plus1", "Raw", "ViaMasked", "ViaKnife", "Knife", "Stepped", "Entry"},
        R"(
<Integer Name="Plain"><Value>5</Value></Integer>
<Integer Name="ViaConverter"><pValue>Plus1</pValue><Min>1</Min><Max>100</Max></Integer>
<IntConverter Name="Plus1"><FormulaTo>FROM-1</FormulaTo><FormulaFrom>TO+1</FormulaFrom><pValue>Raw</pValue></IntConverter>
<IntReg Name="Raw"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><Sign>Unsigned</Sign></IntReg>
<Integer Name="ViaMasked"><pValue>Field</pValue><Min>0</Min><Max>255</Max></Integer>
<MaskedIntReg Name="Field"><Address>0x24</Address><Length>4</Length><AccessMode>RW</AccessMode><LSB>31</LSB><MSB>24</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
<Integer Name="ViaKnife"><pValue>Knife</pValue></Integer>
<IntSwissKnife Name="Knife"><Formula>3</Formula></IntSwissKnife>
<Integer Name="Stepped"><pValue>Grid</pValue></Integer>
<Integer Name="Grid"><Value>0</Value><Inc>8</Inc></Integer>
<Integer Name="Indexed"><pIndex>Zero</pIndex><pValueIndexed Index="0">Raw</pValueIndexed><pValueDefault>Field</pValueDefault></Integer>
<Integer Name="IndexedDefault"><pIndex>Five</pIndex><pValueIndexed Index="0">Raw</pValueIndexed><pValueDefault>Field</pValueDefault></Integer>
<Integer Name="Zero"><Value>0</Value></Integer>
<Integer Name="Five"><Value>5</Value></Integer>
<StructReg Name="Bits"><Address>0x28</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <StructEntry Name="Entry"><LSB>0</LSB><MSB>3</MSB></StructEntry></StructReg>
)"));
    struct Case {
        const char* name;
        int64_t min;
        int64_t max;
        int64_t inc;
    };
    // Plus1 carries the range of Raw through TO+1, so 0 to 4294967295 becomes 1 to 4294967296,
    // beyond 32 bits. Field spans bits 24 to 31, eight bits and so 0 to 255, and Entry spans four
    // bits and so 0 to 15. Stepped takes its step of 8 from Grid. IndexedDefault has index 5,
    // which matches no indexed value, so the default node Field supplies its limits.
    const Case cases[] = {
        {"Plain", kMin, kMax, 1},
        // The step comes through pValue from any integer node, an IntConverter included.
        {"ViaConverter", 1, 100, 1},
        {"Plus1", 1, 4294967296, 1},
        {"Raw", 0, 4294967295, 1},
        {"ViaMasked", 0, 255, 1},
        {"ViaKnife", kMin, kMax, 1},
        {"Knife", kMin, kMax, 1},
        {"Stepped", kMin, kMax, 8},
        {"Entry", 0, 15, 1},
        // An indexed integer has the limits of the node its index selects.
        {"Indexed", 0, 4294967295, 1},
        {"IndexedDefault", 0, 255, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IInteger feature = map->GetFeature<IInteger>(c.name);
        EXPECT_EQ(feature.GetMin(), c.min);
        EXPECT_EQ(feature.GetMax(), c.max);
        EXPECT_EQ(feature.GetInc(), c.inc);
    }
    // Nothing is read from the device for them.
    EXPECT_EQ(regs().Count(Kind::ReadRegister), 0u);
    // The defaults take part in writes like any limit.
    IInteger plain = map->GetFeature<IInteger>("Plain");
    // The lowest int64 value must be accepted unchanged. A default minimum of zero or a clamp done
    // in a narrower type would store something else.
    plain.SetValue(kMin);
    EXPECT_EQ(plain.GetValue(), kMin);
}

// Min, Max or Inc of a number feature, whichever handle its type takes; nullopt when the call throws the
// access error (any other exception fails the test).
std::optional<double> LimitOf(CameraInterface& map, const std::string& name, const std::string& element) {
    // Puts integer and float features behind one signature so that a table can mix them. The name
    // has to exist, since a null type would go straight into a std::string.
    try {
        if (std::string(map.GetFeatureType(name.c_str())) == "IInteger") {
            IInteger feature = map.GetFeature<IInteger>(name.c_str());
            // Any element other than "Min" or "Max" means the step. The int64 values become
            // double, which is exact for the small limits and for the lowest int64 used in the
            // tests.
            return static_cast<double>(element == "Min"   ? feature.GetMin()
                                       : element == "Max" ? feature.GetMax()
                                                          : feature.GetInc());
        }
        // Whatever is not IInteger is treated as a float. A name of another kind would throw a
        // type mismatch here, which the handler below turns into a test failure.
        IFloat feature = map.GetFeature<IFloat>(name.c_str());
        return element == "Min" ? feature.GetMin() : element == "Max" ? feature.GetMax() : feature.GetInc();
    } catch (Exception& e) {
        // Another error code still returns nullopt after it has been recorded, so the caller's
        // comparison may pass while the test as a whole fails.
        EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_ACCESS_REGISTER)
            << name << " " << element << ": " << e.What();
        return std::nullopt;
    }
}

// MinReg and IncReg refuse reads while MaxReg answers. A stated limit that cannot be read must not
// be replaced by a default, since a write would then be checked against a range the device never
// gave.
TEST_F(FeatureGenApiRulesTest, ALimitTheDescriptionStatesButCannotBeHadFailsWithTheReadError) {
    auto map = Load(UnderRoot({"Bounded", "Top", "Scaled", "Ratio", "Stepped", "Plain"}, R"(
<Integer Name="Bounded"><pValue>Raw</pValue><pMin>MinReg</pMin><pMax>MaxReg</pMax></Integer>
<Integer Name="Top"><pValue>Bounded</pValue></Integer>
<Float Name="Scaled"><pValue>Top</pValue></Float>
<Float Name="Ratio"><pValue>Halves</pValue></Float>
<Converter Name="Halves"><FormulaTo>FROM*2</FormulaTo><FormulaFrom>TO/2</FormulaFrom><pValue>Bounded</pValue></Converter>
<Integer Name="Stepped"><pValue>Raw</pValue><pInc>IncReg</pInc></Integer>
<Integer Name="Plain"><Value>1</Value></Integer>
<IntReg Name="Raw"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<IntReg Name="MinReg"><Address>0x34</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<IntReg Name="MaxReg"><Address>0x38</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<IntReg Name="IncReg"><Address>0x3c</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
)"));
    regs().registers[0x30] = 7;
    regs().registers[0x34] = 2;
    regs().registers[0x38] = 100;
    regs().registers[0x3c] = 4;
    // The two registers already hold 2 and 4 but refuse to be read. Clearing the set later makes
    // those values appear with no other change.
    regs().unreadable = {0x34, 0x3c};
    struct Case {
        const char* name;
        const char* element;
        std::optional<double> expected;  // nullopt: the access error
    };
    // Scaled reaches MinReg by way of Top and Bounded, and Ratio by way of Halves and Bounded, so
    // the read error has to survive several links. Top states no step and Bounded's chain has none
    // either, which is why its step is 1 and not an error.
    const Case cases[] = {
        // On the node that states it, and through every pValue above it, a Float's and a converter's too.
        {"Bounded", "Min", std::nullopt},
        {"Top", "Min", std::nullopt},
        {"Scaled", "Min", std::nullopt},
        {"Ratio", "Min", std::nullopt},
        {"Halves", "Min", std::nullopt},
        {"Stepped", "Inc", std::nullopt},
        // What can be read is read; what nothing states has the default.
        {"Bounded", "Max", 100},
        {"Top", "Max", 100},
        {"Scaled", "Max", 100},
        // A converter orders its converted ends, so it needs both.
        {"Ratio", "Max", std::nullopt},
        {"Top", "Inc", 1},
        {"Plain", "Min", static_cast<double>(kMin)},
        {"Plain", "Inc", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.element);
        EXPECT_EQ(LimitOf(*map, c.name, c.element), c.expected);
    }
    // A write must know the limits: it fails, and nothing reaches the device.
    regs().log.clear();
    // The value 50 lies inside the range the registers hold, 2 to 100. The refusal is therefore
    // about the unreadable minimum and not about the value.
    ExpectException([&] { map->GetFeature<IInteger>("Top").SetValue(50); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    EXPECT_EQ(Writes(), 0u);
    // Once the registers answer, the stated limits are theirs.
    regs().unreadable.clear();
    EXPECT_EQ(LimitOf(*map, "Top", "Min"), 2);
    // Halves converts with TO/2, so the range 2 to 100 becomes 1 to 50. Both ends can be read now,
    // which is what the maximum of Ratio was waiting for.
    EXPECT_EQ(LimitOf(*map, "Ratio", "Min"), 1);
    EXPECT_EQ(LimitOf(*map, "Ratio", "Max"), 50);
    EXPECT_EQ(LimitOf(*map, "Stepped", "Inc"), 4);
    // A value below the minimum is raised to it, not refused: 1 becomes 2, and the register
    // changes from 7 to 2.
    map->GetFeature<IInteger>("Top").SetValue(1);
    EXPECT_EQ(regs().registers[0x30], 2u);
}

// Three kinds of chain end in different nodes: a read-only integer without limits, an integer with
// a range over a register, and a converter. Deep, Outer and Inner give the same answers at three
// depths, so neither limits nor access may stop at the first link.
TEST_F(FeatureGenApiRulesTest, AFloatWithoutLimitsTakesThoseOfItsValueChainAtAnyDepth) {
    auto map = Load(UnderRoot({"Outer", "Inner", "Deep", "OuterRanged", "OverConverter"}, R"(
<Float Name="Deep"><pValue>Outer</pValue></Float>
<Float Name="Outer"><pValue>Inner</pValue></Float>
<Float Name="Inner"><pValue>FixedRaw</pValue></Float>
<Integer Name="FixedRaw"><ImposedAccessMode>RO</ImposedAccessMode><Value>0</Value></Integer>
<Float Name="OuterRanged"><pValue>InnerRanged</pValue></Float>
<Float Name="InnerRanged"><pValue>RangedRaw</pValue></Float>
<Integer Name="RangedRaw"><pValue>Raw</pValue><Min>0</Min><Max>1000</Max><Inc>5</Inc></Integer>
<IntReg Name="Raw"><Address>0x90</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Float Name="OverConverter"><pValue>InnerConverted</pValue></Float>
<Float Name="InnerConverted"><pValue>Doubled</pValue></Float>
<Converter Name="Doubled"><FormulaTo>FROM/2</FormulaTo><FormulaFrom>TO*2</FormulaFrom><pValue>Free</pValue></Converter>
<Integer Name="Free"><Value>3</Value></Integer>
)"));
    struct Case {
        const char* name;
        std::optional<double> min;  // nullopt: no limits (the access error)
        std::optional<double> max;
        std::optional<double> inc;
        AccessMode access;
    };
    // The feature returns its limits as double, so the expected ends are rounded in the same way.
    // Comparing with the int64 constants directly would mix two representations.
    const double low = static_cast<double>(kMin);
    const double high = static_cast<double>(kMax);
    // OuterRanged shows all three stated values coming through two Floats: 0, 1000 and step 5. Its
    // access is RW because the register at the end allows both directions.
    const Case cases[] = {
        {"Inner", low, high, 1, RO},
        {"Outer", low, high, 1, RO},
        {"Deep", low, high, 1, RO},
        {"OuterRanged", 0, 1000, 5, RW},
        // A converter's node behind holds the value in another unit: none of its defaults, at any depth.
        {"OverConverter", std::nullopt, std::nullopt, std::nullopt, RW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LimitOf(*map, c.name, "Min"), c.min);
        EXPECT_EQ(LimitOf(*map, c.name, "Max"), c.max);
        EXPECT_EQ(LimitOf(*map, c.name, "Inc"), c.inc);
        EXPECT_EQ(map->GetFeature<IFloat>(c.name).GetAccessMode(), c.access);
    }
    // A chain without limits still has a value: Free holds 3 and Doubled converts it with TO*2.
    EXPECT_EQ(map->GetFeature<IFloat>("OverConverter").GetValue(), 6.0);
    IFloat ranged = map->GetFeature<IFloat>("OuterRanged");
    // The write is cut to the maximum of RangedRaw, two links further down, before it reaches the
    // register: 2000 arrives as 1000.
    ranged.SetValue(2000);
    EXPECT_EQ(regs().registers[0x90], 1000u);
    // The restriction comes from FixedRaw, three links down, but the message names the feature the
    // caller used.
    ExpectException([&] { map->GetFeature<IFloat>("Deep").SetValue(1); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "feature is read-only, featureName = Deep");
}

// A StructReg word seen by a big-endian register: the camera layer hands the port's bytes over as they came.
uint32_t BigEndianWord(uint32_t value) {
    // The value is laid out as four bytes, highest first, and those bytes are then taken as a word
    // in the host's own order. On a little-endian host 0xC30000FE becomes 0xFE0000C3, and on a
    // big-endian one it stays as it is, so the test holds on both.
    std::array<uint8_t, 4> bytes{};
    platform::StoreBE32(bytes, 0, value);
    return std::bit_cast<uint32_t>(bytes);
}

// One unnamed register carries four entries that differ in position, width, sign and access, and a
// named one carries a fifth. The entries are the features, reached by name, from the tree or
// through another node's pValue.
TEST_F(FeatureGenApiRulesTest, StructEntriesReadAndWriteTheirBitsByNameAndFromTheTree) {
    auto map = Load(R"(
<Category Name="Root"><pFeature>Bits</pFeature><pFeature>Flag</pFeature></Category>
<Category Name="Bits"><pFeature>Field</pFeature><pFeature>Signed</pFeature></Category>
<StructReg Comment="Inq"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><Endianess>BigEndian</Endianess>
  <StructEntry Name="Flag"><Bit>30</Bit></StructEntry>
  <StructEntry Name="Field"><LSB>31</LSB><MSB>24</MSB></StructEntry>
  <StructEntry Name="Signed"><LSB>7</LSB><MSB>0</MSB><Sign>Signed</Sign></StructEntry>
  <StructEntry Name="Fixed"><AccessMode>RO</AccessMode><Bit>0</Bit></StructEntry>
</StructReg>
<StructReg Name="Named"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <StructEntry Name="Low"><Bit>0</Bit></StructEntry>
</StructReg>
<Integer Name="ViaValue"><pValue>Field</pValue></Integer>
)");
    // A failed read names the entry.
    regs().failReads = true;
    // Reads are made to fail before any value is set. The message must name the entry, as the
    // register behind it has no name to report.
    ExpectException([&] { map->GetFeature<IInteger>("Flag").GetValue(); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to get feature value, featureName = Flag");
    regs().failReads = false;
    // With big-endian numbering bit 0 is the highest. Field, bits 24 to 31, is the last byte, 0xFE
    // or 254. Signed, bits 0 to 7, is the first byte, 0xC3 or 195, which as a signed byte is -61.
    // Flag, bit 30, is the second lowest bit of 0xFE and so 1, and Fixed is the top bit of 0xC3,
    // also 1.
    regs().registers[0x10] = BigEndianWord(0xC30000FE);
    // Both the highest and the lowest bit are set, so bit 0 reads 1 from whichever end the bits
    // are counted.
    regs().registers[0x14] = 0x80000001;
    struct Case {
        const char* name;
        int64_t value;
        int64_t min;
        int64_t max;
        AccessMode access;
    };
    // Limits follow from width and sign: one bit gives 0 to 1, eight unsigned bits 0 to 255 and
    // eight signed bits -128 to 127. Fixed narrows the access of its RW register to RO, and
    // ViaValue takes everything from Field.
    const Case cases[] = {
        {"Flag", 1, 0, 1, RW},  {"Field", 254, 0, 255, RW}, {"Signed", -61, -128, 127, RW},
        {"Fixed", 1, 0, 1, RO}, {"Low", 1, 0, 1, RW},       {"ViaValue", 254, 0, 255, RW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(map->GetFeatureType(c.name), "IInteger");
        IInteger feature = map->GetFeature<IInteger>(c.name);
        EXPECT_EQ(feature.GetValue(), c.value);
        EXPECT_EQ(feature.GetMin(), c.min);
        EXPECT_EQ(feature.GetMax(), c.max);
        EXPECT_EQ(feature.GetInc(), 1);
        EXPECT_EQ(feature.GetAccessMode(), c.access);
    }
    // The same handles from the tree: Flag straight under Root, Field and Signed in a category.
    void* bits = map->GetFirstChildFeature(nullptr);
    ASSERT_NE(bits, nullptr);
    // Flag follows the category Bits as its sibling. Each handle is checked for null before it is
    // used to step further into the tree.
    void* flag = map->GetNextSiblingFeature(bits);
    ASSERT_NE(flag, nullptr);
    EXPECT_STREQ(map->GetFeatureName(flag), "Flag");
    EXPECT_EQ(map->GetFeature<IInteger>(flag).GetValue(), 1);
    void* field = map->GetFirstChildFeature(bits);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(map->GetFeature<IInteger>(field).GetValue(), 254);
    // Field comes first in the category, so its sibling is Signed. Reading -61 shows that a handle
    // from the tree applies the sign as the one found by name does.
    EXPECT_EQ(map->GetFeature<IInteger>(map->GetNextSiblingFeature(field)).GetValue(), -61);

    // Writes change the entry's bits only.
    map->GetFeature<IInteger>(field).SetValue(0x12);
    // Only the last byte changed, from 0xFE to 0x12. The first byte, which Signed and Fixed read,
    // keeps its 0xC3.
    EXPECT_EQ(regs().registers[0x10], BigEndianWord(0xC3000012));
    // Flag is the bit worth 2 in the last byte, and 0x12 already has it set, so writing 1 must
    // leave the whole word as it is.
    map->GetFeature<IInteger>("Flag").SetValue(1);
    EXPECT_EQ(regs().registers[0x10], BigEndianWord(0xC3000012));
    // As a signed byte -1 is 0xFF, which replaces 0xC3. Its sign bits must not spill into the
    // other three bytes.
    map->GetFeature<IInteger>("Signed").SetValue(-1);
    EXPECT_EQ(regs().registers[0x10], BigEndianWord(0xFF000012));
    // Writing through an Integer over the entry masks in the same way: the last byte becomes 0x07
    // and the 0xFF in front stays.
    map->GetFeature<IInteger>("ViaValue").SetValue(7);
    EXPECT_EQ(regs().registers[0x10], BigEndianWord(0xFF000007));
    // The log is emptied so that the count below covers the refused write alone and not the four
    // successful ones before it.
    regs().log.clear();
    ExpectException([&] { map->GetFeature<IInteger>("Fixed").SetValue(0); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "feature is read-only, featureName = Fixed");
    EXPECT_EQ(Writes(), 0u);

    // The StructReg itself is still no feature.
    ExpectException([&] { map->GetFeature<ITypeBase>("Named"); }, ZBK_ERROR_FEATURE_NOT_FOUND,
                    "Could not find feature 'Named'.");
}

// A formula written inside a register does two jobs: its result is added to the register's
// address, and it can be opened as a feature under its own name. Only Status is listed in Root, so
// the others are found by name alone.
TEST_F(FeatureGenApiRulesTest, FormulasWrittenInPlaceAreReadOnlyIntegersOfTheirOwnName) {
    auto map = Load(UnderRoot({"Status"}, R"(
<Integer Name="Selector"><Value>1</Value></Integer>
<IntReg Name="Status"><Address>0x100</Address><IntSwissKnife Name="Status_Offset"><pVariable Name="SEL">Selector</pVariable><Formula>SEL * 0x04</Formula></IntSwissKnife><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<StructReg Comment="Inq"><Address>0x100</Address><IntSwissKnife Name="Inq_Offset"><Formula>2 * 0x04</Formula></IntSwissKnife><Length>4</Length><AccessMode>RW</AccessMode>
  <StructEntry Name="Inq_Bit"><Bit>0</Bit></StructEntry></StructReg>
<FloatReg Name="Gain"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><SwissKnife Name="Gain_Scale"><Formula>1 / 4</Formula></SwissKnife></FloatReg>
)"));
    // Each address is the base 0x100 plus the formula. With Selector at 1, Status reads 0x104 and
    // finds 34. The bit register adds 2 * 4 and reads 0x108, where it finds 1.
    regs().registers[0x104] = 34;
    regs().registers[0x108] = 1;
    struct Case {
        const char* name;
        const char* type;
        double value;
    };
    // Gain_Scale is a SwissKnife and computes in floating point, so 1 / 4 gives 0.25 where integer
    // division would give 0. The other two formulas are IntSwissKnife nodes and open as integers.
    const Case cases[] = {
        {"Status_Offset", "IInteger", 4},
        {"Inq_Offset", "IInteger", 8},
        {"Gain_Scale", "IFloat", 0.25},
        // The registers still add them to their address.
        {"Status", "IInteger", 34},
        {"Inq_Bit", "IInteger", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(map->GetFeatureType(c.name), c.type);
        if (std::string(c.type) == "IFloat") {
            EXPECT_EQ(map->GetFeature<IFloat>(c.name).GetValue(), c.value);
        } else {
            // The table keeps its expected values as double, which holds these small integers
            // exactly, so comparing them with an int64 result is exact as well.
            EXPECT_EQ(map->GetFeature<IInteger>(c.name).GetValue(), c.value);
        }
    }
    // A formula states no limits, so it has the full int64 range, and it has nowhere to store a
    // value, so it is read-only whatever the access mode of its register.
    for (const char* name : {"Status_Offset", "Inq_Offset"}) {
        SCOPED_TRACE(name);
        IInteger offset = map->GetFeature<IInteger>(name);
        EXPECT_EQ(offset.GetAccessMode(), RO);
        EXPECT_EQ(offset.GetMin(), kMin);
        EXPECT_EQ(offset.GetMax(), kMax);
        ExpectException([&] { offset.SetValue(3); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                        "feature is read-only, featureName = " + std::string(name));
    }
    EXPECT_EQ(map->GetFeature<IFloat>("Gain_Scale").GetAccessMode(), RO);
    // The formula follows its variables.
    map->GetFeature<IInteger>("Selector").SetValue(2);
    // With Selector at 2 the offset becomes 8 and Status moves to 0x108, where it reads 1 instead
    // of 34. The address thus has to be worked out again after a variable changes.
    EXPECT_EQ(map->GetFeature<IInteger>("Status_Offset").GetValue(), 8);
    EXPECT_EQ(map->GetFeature<IInteger>("Status").GetValue(), 1);
    // Selector is a literal kept in the map, so even its successful write does not reach the
    // device, and the refused writes to the offsets leave no trace either.
    EXPECT_EQ(Writes(), 0u);
}

// Delay sits on an integer with a stated range, Fixed on one without limits that is imposed
// read-only, and Rate on a converter. The Float itself states nothing in all three, so its limits,
// step and access come from behind it.
TEST_F(FeatureGenApiRulesTest, AFloatOverAnIntegerHasItsLimitsAccessAndWrites) {
    auto map = Load(UnderRoot({"Delay", "Fixed"}, R"(
<Float Name="Delay"><pValue>DelayRaw</pValue></Float>
<Integer Name="DelayRaw"><pValue>DelayReg</pValue><Min>0</Min><Max>1000</Max></Integer>
<IntReg Name="DelayReg"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Float Name="Fixed"><pValue>FixedRaw</pValue></Float>
<Integer Name="FixedRaw"><ImposedAccessMode>RO</ImposedAccessMode><Value>0</Value></Integer>
<Float Name="Rate"><pValue>RateConv</pValue></Float>
<Converter Name="RateConv"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Free</pValue></Converter>
<Integer Name="Free"><Value>3</Value></Integer>
)"));
    struct Case {
        const char* name;
        AccessMode access;
        double min;
        double max;
    };
    const Case cases[] = {{"Delay", RW, 0, 1000},
                          {"Fixed", RO, static_cast<double>(kMin), static_cast<double>(kMax)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IFloat feature = map->GetFeature<IFloat>(c.name);
        EXPECT_EQ(feature.GetAccessMode(), c.access);
        EXPECT_EQ(feature.GetMin(), c.min);
        EXPECT_EQ(feature.GetMax(), c.max);
        EXPECT_EQ(feature.GetInc(), 1.0);
    }
    // The description states none of Fixed's limits: they are the Integer's defaults.
    EXPECT_FALSE(map->GetFeature<IFloat>("Fixed").HasMin());
    // A converter's node behind holds its value in another unit: no integer defaults through it.
    for (const char* name : {"Rate", "RateConv"}) {
        // Rate asks through a Float and RateConv is the converter itself. Both still give a value,
        // 3, as TO passes it on unchanged, so it is the presence of a converter that removes the
        // defaults and not what its formula does.
        IFloat rate = map->GetFeature<IFloat>(name);
        EXPECT_EQ(rate.GetValue(), 3.0);
        ExpectException([&] { rate.GetMin(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                        "failed to access register.");
        ExpectException([&] { rate.GetInc(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                        "failed to access register.");
    }
    // A write reaches the integer truncated, within its limits.
    IFloat delay = map->GetFeature<IFloat>("Delay");
    // The fraction is dropped, not rounded: 2.75 is stored as 2, where rounding would store 3. The
    // feature then reads 2.0, so a caller cannot count on getting back the value written.
    delay.SetValue(2.75);
    EXPECT_EQ(regs().registers[0x40], 2u);
    EXPECT_EQ(delay.GetValue(), 2.0);
    // An excess value is cut to the maximum of DelayRaw, 1000, and raises no error.
    delay.SetValue(5000);
    EXPECT_EQ(regs().registers[0x40], 1000u);
    // The read-only one refuses a write as an access error, and keeps its value and cache.
    IFloat fixed = map->GetFeature<IFloat>("Fixed");
    ExpectException([&] { fixed.SetValue(3); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "feature is read-only, featureName = Fixed");
    // The value is read both through the Float and through the Integer behind it, so a refused
    // write that had changed either one would be noticed.
    EXPECT_EQ(fixed.GetValue(), 0.0);
    EXPECT_EQ(map->GetFeature<IInteger>("FixedRaw").GetValue(), 0);
}

// The access of a feature is what the whole chain below it allows. Three registers, one each for
// RW, RO and WO, lie under features of many kinds, so the same rule is checked for number, text,
// switch, choice and command features.
TEST_F(FeatureGenApiRulesTest, AccessModesComposeThroughTheValueChain) {
    auto map = Load(UnderRoot({"Literal", "OverRw", "OverRo", "OverWo", "ImposedRwOverRo", "ImposedRoOverRw",
                               "Chain", "Knife", "FloatKnife", "OverKnife", "Conv", "Choice", "Switch", "Go",
                               "Text", "FreeBit", "FixedBit", "Locked"},
                              R"(
<IntReg Name="RwReg"><Address>0x50</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<IntReg Name="RoReg"><Address>0x54</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<IntReg Name="WoReg"><Address>0x58</Address><Length>4</Length><AccessMode>WO</AccessMode></IntReg>
<Integer Name="Literal"><Value>1</Value></Integer>
<Integer Name="OverRw"><pValue>RwReg</pValue></Integer>
<Integer Name="OverRo"><pValue>RoReg</pValue></Integer>
<Integer Name="OverWo"><pValue>WoReg</pValue></Integer>
<Integer Name="ImposedRwOverRo"><ImposedAccessMode>RW</ImposedAccessMode><pValue>RoReg</pValue></Integer>
<Integer Name="ImposedRoOverRw"><ImposedAccessMode>RO</ImposedAccessMode><pValue>RwReg</pValue></Integer>
<Integer Name="Chain"><pValue>ImposedRoOverRw</pValue></Integer>
<IntSwissKnife Name="Knife"><Formula>1</Formula></IntSwissKnife>
<SwissKnife Name="FloatKnife"><Formula>1</Formula></SwissKnife>
<Integer Name="OverKnife"><pValue>Knife</pValue></Integer>
<Converter Name="Conv"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>RoReg</pValue></Converter>
<Enumeration Name="Choice"><EnumEntry Name="A"><Value>0</Value></EnumEntry><pValue>WoReg</pValue></Enumeration>
<Boolean Name="Switch"><pValue>RoReg</pValue></Boolean>
<Command Name="Go"><pValue>WoReg</pValue><CommandValue>1</CommandValue></Command>
<StringReg Name="Text"><Address>0x60</Address><Length>8</Length><AccessMode>RO</AccessMode></StringReg>
<StructReg Name="Bits"><Address>0x5c</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <StructEntry Name="FreeBit"><Bit>0</Bit></StructEntry>
  <StructEntry Name="FixedBit"><AccessMode>RO</AccessMode><Bit>1</Bit></StructEntry></StructReg>
<Integer Name="Locked"><pIsLocked>Literal</pIsLocked><pValue>RwReg</pValue></Integer>
)"));
    struct Case {
        const char* name;
        AccessMode access;
    };
    // An imposed mode can narrow but not widen: RW over an RO register stays RO, and RO over an RW
    // register becomes RO. Chain states nothing and inherits that RO from the node below it.
    // Formulas have no place to write to, so they and what rests on them are RO. Locked stays RW
    // although Literal, its lock, is 1.
    const Case cases[] = {
        {"Literal", RW},
        {"OverRw", RW},
        {"OverRo", RO},
        {"OverWo", WO},
        {"ImposedRwOverRo", RO},
        {"ImposedRoOverRw", RO},
        {"Chain", RO},
        {"Knife", RO},
        {"FloatKnife", RO},
        {"OverKnife", RO},
        {"Conv", RO},
        {"Choice", WO},
        {"Switch", RO},
        {"Go", WO},
        {"Text", RO},
        {"FreeBit", RW},
        {"FixedBit", RO},
        // A lock is no part of the access mode here.
        {"Locked", RW},
    };
    // The base view serves all the feature types, so one loop can ask for the access of integers,
    // strings and commands alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map->GetFeature<ITypeBase>(c.name).GetAccessMode(), c.access);
    }
    // A read-only feature refuses writes before anything reaches the device; a write-only one refuses reads
    // without reading it.
    camera.registers.log.clear();
    // The messages differ only in the feature name. It has to be the feature that was called, such
    // as OverRo, and not the register that imposes the restriction.
    const auto readOnly = [](const char* name) {
        return "feature is read-only, featureName = " + std::string(name);
    };
    const auto writeOnly = [](const char* name) {
        return "feature is write-only, featureName = " + std::string(name);
    };
    ExpectException([&] { map->GetFeature<IInteger>("OverRo").SetValue(1); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, readOnly("OverRo"));
    ExpectException([&] { map->GetFeature<IInteger>("Knife").SetValue(1); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, readOnly("Knife"));
    ExpectException([&] { map->GetFeature<IFloat>("Conv").SetValue(1); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    readOnly("Conv"));
    ExpectException([&] { map->GetFeature<IString>("Text").SetValue("x"); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, readOnly("Text"));
    IBoolean flag = map->GetFeature<IBoolean>("Switch");
    ExpectException([&] { flag.SetValue(true); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, readOnly("Switch"));
    // The refused write must not leave its true in the cache. Nothing has been read yet either, so
    // there is no cached value to give and the call fails.
    ExpectException([&] { flag.GetCacheValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    ExpectException([&] { map->GetFeature<IInteger>("OverWo").GetValue(); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, writeOnly("OverWo"));
    IEnumeration choice = map->GetFeature<IEnumeration>("Choice");
    ExpectException([&] { choice.GetSymbolicValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    writeOnly("Choice"));
    // Both ways of reading an enumeration, by symbol and by number, are checked, since each has to
    // refuse on its own.
    ExpectException([&] { choice.GetIntValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, writeOnly("Choice"));
    // The log also records reads and failed attempts. An empty one shows that all the refusals
    // above were decided from the description alone.
    EXPECT_TRUE(camera.registers.log.empty());
    // The other direction is allowed.
    map->GetFeature<IInteger>("OverWo").SetValue(5);
    EXPECT_EQ(regs().registers[0x58], 5u);
    // Go writes its CommandValue, 1, to the same write-only register that has just received 5, so
    // the change from 5 to 1 shows that the command arrived.
    map->GetFeature<ICommand>("Go").Execute();
    EXPECT_EQ(regs().registers[0x58], 1u);
    // The value is set in the device directly, because the map has no way to write this register.
    // Switch then reads true, so its earlier refusals did not leave the handle unusable.
    regs().registers[0x54] = 1;
    EXPECT_EQ(map->GetFeature<IInteger>("OverRo").GetValue(), 1);
    EXPECT_TRUE(flag.GetValue());
}

// Both registers name a port that belongs to chunk or event data and not to the device's own
// registers. Their addresses mean nothing to the device, so they must not be sent there.
TEST_F(FeatureGenApiRulesTest, FeaturesOnChunkAndEventPortsFailWithTheAccessError) {
    auto map = Load(UnderRoot({"ChunkCounter", "Shown", "EventTime"}, R"(
<IntReg Name="ChunkCounter"><Address>0x70</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>CounterPort</pPort></IntReg>
<Integer Name="Shown"><pValue>ChunkCounter</pValue></Integer>
<FloatReg Name="EventTime"><Address>0x74</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>EventPort</pPort></FloatReg>
<Port Name="CounterPort"><ChunkID>1234</ChunkID></Port>
<Port Name="EventPort"><EventID>9C43</EventID></Port>
)"));
    // The device does hold a value at this address. If the port were ignored the read would
    // succeed with 0x77 and the expected exception would be missing.
    regs().registers[0x70] = 0x77;
    // Shown has no port of its own and fails because of the register behind it, with its own name
    // in the message.
    for (const char* name : {"ChunkCounter", "Shown"}) {
        ExpectException([&] { map->GetFeature<IInteger>(name).GetValue(); },
                        ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                        "failed to get feature value, featureName = " + std::string(name));
    }
    IFloat time = map->GetFeature<IFloat>("EventTime");
    ExpectException([&] { time.GetValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to get feature value, featureName = EventTime");
    // The register is declared RW, so this write is refused because of its port and not its access
    // mode. Only the code is compared here, not the text.
    ExpectCode([&] { time.SetValue(1.0); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
    // The access mode comes from the description and can still be asked for, even though no read
    // can succeed.
    EXPECT_EQ(map->GetFeature<IInteger>("ChunkCounter").GetAccessMode(), RO);
    EXPECT_TRUE(camera.registers.log.empty());
}

// Root reaches just one category and one feature, while the other nodes stand outside the tree. It
// separates three things that are easy to mix up: what can be opened by name, what the tree shows,
// and what the dependency lists name.
TEST_F(FeatureGenApiRulesTest, EveryValueNodeOpensByNameAndTheTreeStaysAsItWas) {
    auto map = Load(R"(
<Category Name="Root"><pFeature>Shown</pFeature></Category>
<Category Name="Shown"><pFeature>Width</pFeature></Category>
<Category Name="Orphan"><pFeature>Gain</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue><pInvalidator>Binning</pInvalidator></Integer>
<IntReg Name="WidthReg"><Address>0x80</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Float Name="FrameRate"><pValue>RateConv</pValue></Float>
<Converter Name="RateConv"><FormulaTo>1000/FROM</FormulaTo><FormulaFrom>1000/TO</FormulaFrom><pValue>Period</pValue></Converter>
<Integer Name="Period"><Value>40</Value></Integer>
<Integer Name="Binning"><Value>1</Value></Integer>
<Integer Name="Gain"><Value>2</Value></Integer>
<SwissKnife Name="Ratio"><Formula>1/4</Formula></SwissKnife>
<FloatReg Name="Temperature"><Address>0x84</Address><Length>4</Length><AccessMode>RO</AccessMode></FloatReg>
<Enumeration Name="Mode"><EnumEntry Name="Fast"><Value>0</Value></EnumEntry><Value>0</Value></Enumeration>
<Boolean Name="Armed"><Value>true</Value></Boolean>
<Command Name="Go"><Value>0</Value><CommandValue>1</CommandValue></Command>
<String Name="Label"><Value>cam</Value></String>
<StringReg Name="Serial"><Address>0x100</Address><Length>8</Length><AccessMode>RO</AccessMode></StringReg>
<Group Comment="extra"><Integer Name="Grouped"><Value>3</Value></Integer></Group>
<StructReg Name="Bits"><Address>0x88</Address><Length>4</Length><AccessMode>RW</AccessMode><StructEntry Name="Low"><Bit>0</Bit></StructEntry></StructReg>
<Register Name="Block"><Address>0x90</Address><Length>8</Length><AccessMode>RO</AccessMode></Register>
<Port Name="Device"/>
)");
    struct Case {
        const char* name;
        const char* type;
    };
    // One or more nodes of each value kind, including a register that merely backs a feature, a
    // node inside a group and an entry of a StructReg. Of these, only Width is in the tree.
    const Case found[] = {
        {"Width", "IInteger"},     {"WidthReg", "IInteger"}, {"FrameRate", "IFloat"}, {"RateConv", "IFloat"},
        {"Period", "IInteger"},    {"Binning", "IInteger"},  {"Gain", "IInteger"},    {"Ratio", "IFloat"},
        {"Temperature", "IFloat"}, {"Mode", "IEnumeration"}, {"Armed", "IBoolean"},   {"Go", "ICommand"},
        {"Label", "IString"},      {"Serial", "IString"},    {"Grouped", "IInteger"}, {"Low", "IInteger"},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.name);
        ITypeBase feature = map->GetFeature<ITypeBase>(c.name);
        EXPECT_TRUE(feature.IsValid());
        EXPECT_STREQ(feature.GetType(), c.type);
        EXPECT_STREQ(feature.GetFeatureName(), c.name);
    }
    // With the same handle types as features in the tree: values, writes and type checks.
    EXPECT_DOUBLE_EQ(map->GetFeature<IFloat>("FrameRate").GetValue(), 25.0);
    // The converter works both ways here: Period 40 reads as 1000/40, or 25, and writing 50 stores
    // 1000/50, or 20, in Period.
    map->GetFeature<IFloat>("FrameRate").SetValue(50.0);
    EXPECT_EQ(map->GetFeature<IInteger>("Period").GetValue(), 20);
    EXPECT_EQ(map->GetFeature<IInteger>("Grouped").GetValue(), 3);
    EXPECT_STREQ(map->GetFeature<IEnumeration>("Mode").GetSymbolicValue(), "Fast");
    ExpectException([&] { map->GetFeature<IInteger>("FrameRate"); }, ZBK_ERROR_FEATURE_TYPE_MISMATCH,
                    "Feature type is not matched. Feature 'FrameRate' is 'IFloat' type.");
    // Categories outside the tree, registers without a value kind, ports and enumeration entries are no
    // features.
    for (const char* name : {"Orphan", "Block", "Device", "Fast"}) {
        ExpectException([&] { map->GetFeature<ITypeBase>(name); }, ZBK_ERROR_FEATURE_NOT_FOUND,
                        "Could not find feature '" + std::string(name) + "'.");
    }
    // The tree still shows what Root reaches, and only that.
    void* shown = map->GetFirstChildFeature(nullptr);
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(map->GetFeatureName(shown), "Shown");
    // The null answers matter as much as the names: opening nodes by name above must not have
    // added siblings or children to the tree.
    EXPECT_EQ(map->GetNextSiblingFeature(shown), nullptr);
    void* width = map->GetFirstChildFeature(shown);
    ASSERT_NE(width, nullptr);
    EXPECT_STREQ(map->GetFeatureName(width), "Width");
    EXPECT_EQ(map->GetNextSiblingFeature(width), nullptr);
    EXPECT_EQ(map->GetFirstChildFeature(width), nullptr);
    // Dependencies name the features of the tree, as before: writing Binning invalidates Width.
    ASSERT_EQ(map->GetNumberOfInvalidator("Binning"), 1u);
    // Binning is outside the tree and still has a list, since the feature it affects, Width, is
    // inside. WidthReg invalidates nothing, so its count is 0 although it lies in the value chain
    // of Width.
    EXPECT_STREQ(map->GetInvalidator("Binning", 0), "Width");
    EXPECT_EQ(map->GetNumberOfInvalidator("WidthReg"), 0u);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
