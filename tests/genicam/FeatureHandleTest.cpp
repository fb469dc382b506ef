/*
 * Drives the typed feature handles against a fake register device. A test loads a small inline
 * node map, takes handles from it by feature name, and then compares what the handle answers, what
 * the device's log shows as written, and what the cache holds. Numeric caches belong to the
 * feature inside one map and are shared by its handles, while strings keep their text in the
 * handle, so many tests take two handles of the same name. Failure switches on the device are
 * flipped in mid-test, and values stay in registers and caches, so the steps inside a test depend
 * on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;
using Kind = FakeRegisterCamera::Kind;

// Adds short access to the register device inside the fixture's camera. Its log, register contents
// and failure switches carry over from step to step within one test.
class FeatureHandleTest : public FeatureTest {
protected:
    FakeRegisterCamera& regs() { return camera.registers; }
    // Walks the log from its newest entry back, so the latest write to the address wins: after
    // writes of 8 and then 0 to 0x10 it gives 0. Reads, and writes to other addresses, are passed
    // over. Without a match it records a non-fatal failure and returns 0, so the test runs on but
    // is still reported as failed.
    uint32_t LastWrite(uint32_t address) {
        for (auto it = regs().log.rbegin(); it != regs().log.rend(); ++it) {
            if (it->kind == Kind::WriteRegister && it->address == address) {
                return it->value;
            }
        }
        ADD_FAILURE() << "no write to " << address;
        return 0;
    }
};

TEST_F(FeatureHandleTest, CommonPropertiesAndAccessModes) {
    // Each listed feature sets one property apart. There points at 256, whose low byte is 0, so a
    // check that kept only eight bits would call it missing. Guru spells its visibility in a way
    // the table below expects to count as BEGINNER, the same as having no Visibility at all. Zero,
    // One, Big and Reg are not listed and serve only as targets of references.
    auto map = Load(Listed({"Plain", "Described", "Imposed", "Locked", "Hidden", "Gone", "There", "Guru"}, R"(
<Integer Name="Plain"><Value>1</Value></Integer>
<Integer Name="Described"><DisplayName>Nice Name</DisplayName><ToolTip>Tip</ToolTip>
  <Description>Long text</Description><Visibility>Expert</Visibility><pValue>Reg</pValue></Integer>
<IntReg Name="Reg"><Address>0x10</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<Integer Name="Imposed"><ImposedAccessMode>WO</ImposedAccessMode><pValue>Reg</pValue></Integer>
<Integer Name="Locked"><pIsLocked>One</pIsLocked><Value>2</Value></Integer>
<Integer Name="Hidden"><Visibility>Invisible</Visibility><Value>3</Value></Integer>
<Integer Name="Gone"><pIsImplemented>Zero</pIsImplemented><Value>4</Value></Integer>
<Integer Name="There"><pIsImplemented>Big</pIsImplemented><Value>5</Value></Integer>
<Integer Name="Guru"><Visibility>guru</Visibility><Value>6</Value></Integer>
<Integer Name="Zero"><Value>0</Value></Integer>
<Integer Name="One"><Value>1</Value></Integer>
<Integer Name="Big"><Value>256</Value></Integer>
)"));
    struct Case {
        const char* name;
        AccessMode access;
        Visibility visibility;
        bool locked;
        bool implemented;
    };
    // Described has no access mode of its own and takes RO from the register behind it. Imposed
    // stands before the same RO register and still answers WO, so an imposed mode replaces the
    // register's and is not combined with it. Locked and Gone both stay RW: a lock or a missing
    // implementation is reported by its own query and does not lower the access mode.
    const std::vector<Case> cases = {
        {"Plain", RW, BEGINNER, false, true},   {"Described", RO, EXPERT, false, true},
        {"Imposed", WO, BEGINNER, false, true}, {"Locked", RW, BEGINNER, true, true},
        {"Hidden", RW, INVISIBLE, false, true}, {"Gone", RW, BEGINNER, false, false},
        {"There", RW, BEGINNER, false, true},   {"Guru", RW, BEGINNER, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IInteger feature = map->GetFeature<IInteger>(c.name);
        // Gone passes this too: valid means bound to a node and says nothing about whether the
        // camera implements the feature.
        EXPECT_TRUE(feature.IsValid());
        EXPECT_EQ(feature.GetAccessMode(), c.access);
        EXPECT_EQ(feature.GetVisibility(), c.visibility);
        EXPECT_EQ(feature.IsLocked(), c.locked);
        EXPECT_EQ(feature.IsImplemented(), c.implemented);
        EXPECT_STREQ(feature.GetCategory(), "");
    }
    IInteger described = map->GetFeature<IInteger>("Described");
    EXPECT_STREQ(described.GetDisplayName(), "Nice Name");
    EXPECT_STREQ(described.GetToolTip(), "Tip");
    EXPECT_STREQ(described.GetDescription(), "Long text");
    // On a bound handle an absent child element gives nullptr. On an unbound one the same call
    // throws, as the next test shows.
    EXPECT_EQ(described.GetElement("Unit"), nullptr);
    // A reference child is not followed by GetElement.
    EXPECT_EQ(described.GetElement("Value"), nullptr);
    EXPECT_STREQ(described.GetElement("pValue"), "Reg");
}

// Splits the calls on an unbound handle in two. Those with a fixed answer need no node: type
// names, the empty feature name, the empty string cache. Those in the table further down have to
// reach a node and throw. IsImplemented is in the first group and answers true, so it cannot stand
// in for IsValid.
TEST_F(FeatureHandleTest, DefaultMadeHandlesAreUnbound) {
    IInteger integer;
    EXPECT_FALSE(integer.IsValid());
    EXPECT_STREQ(integer.GetType(), "IInteger");
    // The text has the form that MSVC gives type names, with the word class in front, and it is
    // compared literally, so it has to come out like this with other compilers too.
    EXPECT_STREQ(integer.GetTypeName(), "class zembrak::CameraAPI::GenICam::IInteger");
    EXPECT_STREQ(integer.GetFeatureName(), "");
    EXPECT_TRUE(integer.IsImplemented());
    EXPECT_EQ(integer.GetNumberOfValidValues(), 0);
    // An index beyond the count of 0 is no error here: the answer is 0, not an exception.
    EXPECT_EQ(integer.GetValidValue(3), 0);
    IFloat real;
    IString text;
    EXPECT_STREQ(text.GetCacheValue(), "");
    IBoolean flag;
    ICommand command;
    IEnumeration enumeration;
    IEnumEntry entry;
    ICategory category;
    ITypeBase base;
    EXPECT_STREQ(base.GetType(), "ITypeBase");
    EXPECT_STREQ(category.GetType(), "ICategory");
    // The lambdas hold references to the handles above, which must stay alive until the loop has
    // run. Setters and Execute are in the list as well, so writing through an unbound handle fails
    // with the same code and text as reading.
    const std::vector<std::function<void()>> uses = {
        [&] { integer.IsLocked(); },  [&] { integer.GetElement("Min"); }, [&] { integer.GetValue(); },
        [&] { integer.SetValue(1); }, [&] { integer.GetIncMode(); },      [&] { real.GetValue(); },
        [&] { real.GetMin(); },       [&] { text.GetValue(); },           [&] { text.SetValue("x"); },
        [&] { flag.GetValue(); },     [&] { flag.SetValue(true); },       [&] { command.Execute(); },
        [&] { command.IsDone(); },    [&] { enumeration.GetIntValue(); }, [&] { enumeration.GetEntry(0); },
        [&] { entry.GetValue(); },    [&] { base.GetAccessMode(); },      [&] { base.GetVisibility(); },
    };
    for (std::size_t i = 0; i < uses.size(); ++i) {
        // The index is what tells a failing lambda apart, since they share one expected code and
        // message.
        SCOPED_TRACE(i);
        ExpectException(uses[i], ZBK_ERROR_INVALID_CAMERA_INTERFACE, "Invalid camera interface.");
    }
}

// Node set shared by the integer tests. Grid states its limits and step itself, NoMin has a step
// but no minimum, and Ref gets its limits from two other nodes. FreeReg has no Sign and counts as
// unsigned, from 0 to 0xFFFFFFFF. Free, ZeroStep and Ref all write that one register at 0x18.
const char* const kIntegerNodes = R"(
<Integer Name="Grid"><pValue>GridReg</pValue><Min>0</Min><Max>100</Max><Inc>4</Inc>
  <Unit>px</Unit><Representation>HexNumber</Representation></Integer>
<IntReg Name="GridReg"><Address>0x10</Address><Length>4</Length><Sign>Signed</Sign></IntReg>
<Integer Name="NoMin"><pValue>NoMinReg</pValue><Inc>4</Inc></Integer>
<IntReg Name="NoMinReg"><Address>0x14</Address><Length>4</Length><Sign>Signed</Sign></IntReg>
<Integer Name="Free"><pValue>FreeReg</pValue></Integer>
<IntReg Name="FreeReg"><Address>0x18</Address><Length>4</Length></IntReg>
<Integer Name="ZeroStep"><pValue>FreeReg</pValue><Min>3</Min><Inc>0</Inc></Integer>
<Integer Name="Ref"><pValue>FreeReg</pValue><pMin>Low</pMin><pMax>High</pMax></Integer>
<Integer Name="Low"><Value>-8</Value></Integer>
<Integer Name="High"><Value>9</Value></Integer>
)";

// A written value is held to the feature's limits and rounded down to minimum + n * step. For
// Grid, 10 becomes 0 + 2 * 4 = 8, -5 is raised to 0, and 101 is lowered to 100, which lies on the
// grid.
TEST_F(FeatureHandleTest, IntegerClampsAlignsAndWrites) {
    auto map = Load(Listed({"Grid", "NoMin", "Free", "ZeroStep", "Ref", "Low"}, kIntegerNodes));
    struct Case {
        const char* name;
        int64_t value;
        uint32_t written;
        uint32_t address;
    };
    // The NoMin rows show where its grid starts and which way it rounds. Counted in steps of 4
    // from -2147483648, -7 falls to -8, where cutting toward zero would give -4, and 7 falls to 4,
    // where rounding to the nearest step would give 8.
    const std::vector<Case> cases = {
        {"Grid", 10, 8, 0x10},
        {"Grid", -5, 0, 0x10},
        {"Grid", 101, 100, 0x10},
        {"Grid", 100, 100, 0x10},
        {"NoMin", -7, static_cast<uint32_t>(-8), 0x14},  // the signed register's minimum sets the grid
        {"NoMin", 7, 4, 0x14},
        {"Free", 12345, 12345, 0x18},
        {"ZeroStep", 7, 7, 0x18},  // no grid for a zero step
        {"Ref", 50, 9, 0x18},      // limits through references
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        IInteger feature = map->GetFeature<IInteger>(c.name);
        feature.SetValue(c.value);
        // Several rows share an address, so each row is checked before the next one writes.
        EXPECT_EQ(LastWrite(c.address), c.written);
        // The cache takes the corrected value, not the requested one: after SetValue(10) on Grid
        // it answers 8. The cast turns the register pattern 0xFFFFFFF8 back into -8 for NoMin.
        EXPECT_EQ(feature.GetCacheValue(), static_cast<int32_t>(c.written));
    }
    IInteger grid = map->GetFeature<IInteger>("Grid");
    EXPECT_TRUE(grid.HasMin());
    EXPECT_TRUE(grid.HasMax());
    EXPECT_TRUE(grid.HasInc());
    EXPECT_EQ(grid.GetMin(), 0);
    EXPECT_EQ(grid.GetMax(), 100);
    EXPECT_EQ(grid.GetInc(), 4);
    EXPECT_EQ(grid.GetIncMode(), IM_Linear);
    EXPECT_EQ(grid.GetRepresentation(), IR_HexNumber);
    EXPECT_STREQ(grid.GetUnit(), "px");
    IInteger ref = map->GetFeature<IInteger>("Ref");
    EXPECT_TRUE(ref.HasMin());
    // Ref's own pMin decides here, although the unsigned register behind it starts at 0, as Free
    // shows below.
    EXPECT_EQ(ref.GetMin(), -8);
    EXPECT_TRUE(ref.HasInc());  // no Inc of its own: the register behind answers 1
    EXPECT_EQ(ref.GetInc(), 1);
    EXPECT_EQ(ref.GetRepresentation(), IR_Linear);
    // Without limits of its own an integer has those of the register behind it, and says so.
    IInteger free = map->GetFeature<IInteger>("Free");
    EXPECT_TRUE(free.HasMin());
    EXPECT_TRUE(free.HasMax());
    EXPECT_TRUE(free.HasInc());
    EXPECT_EQ(free.GetMin(), 0);
    EXPECT_EQ(free.GetMax(), 0xFFFFFFFF);
    EXPECT_EQ(free.GetInc(), 1);
    // A missing unit is nullptr, not an empty string, so a caller has to check it before using it
    // as text.
    EXPECT_EQ(free.GetUnit(), nullptr);
    // A literal value has nothing behind it: the description states no limits, and the feature has GenApi's
    // defaults for an integer, the int64 range and step 1.
    IInteger low = map->GetFeature<IInteger>("Low");
    EXPECT_FALSE(low.HasMin());
    EXPECT_FALSE(low.HasInc());
    EXPECT_EQ(low.GetMin(), INT64_MIN);
    EXPECT_EQ(low.GetMax(), INT64_MAX);
    EXPECT_EQ(low.GetInc(), 1);
}

// Limits and values may come from formulas whose number kind differs from the feature's: floating
// formulas limit an integer, and integer formulas feed a float.
TEST_F(FeatureHandleTest, IntegerAndFloatLimitsFromFormulasOfTheOtherKind) {
    auto map = Load(Listed({"Limited", "Ranged", "Counted"}, R"(
<Integer Name="Limited"><pValue>LimitedReg</pValue><pMin>LowKnife</pMin><pMax>HighKnife</pMax></Integer>
<IntReg Name="LimitedReg"><Address>0x70</Address><Length>4</Length><Sign>Signed</Sign></IntReg>
<SwissKnife Name="LowKnife"><Formula>0-2.7</Formula></SwissKnife>
<SwissKnife Name="HighKnife"><Formula>10.8</Formula></SwissKnife>
<Float Name="Ranged"><pValue>Counted</pValue><pMin>IntLow</pMin><pMax>IntHigh</pMax></Float>
<IntSwissKnife Name="IntLow"><Formula>2</Formula></IntSwissKnife>
<IntSwissKnife Name="IntHigh"><Formula>7</Formula></IntSwissKnife>
<IntSwissKnife Name="Counted"><Formula>5</Formula></IntSwissKnife>
)"));
    // A floating formula behind an integer's limit is truncated toward zero.
    IInteger limited = map->GetFeature<IInteger>("Limited");
    // -2.7 becomes -2, where rounding down would give -3, and 10.8 becomes 10, where rounding to
    // the nearest would give 11.
    EXPECT_EQ(limited.GetMin(), -2);
    EXPECT_EQ(limited.GetMax(), 10);
    // Writes use the converted limit as well: 50 is above 10, so 10 reaches the register.
    limited.SetValue(50);
    EXPECT_EQ(LastWrite(0x70), 10u);
    // Integer formulas behind a floating feature read as doubles.
    IFloat ranged = map->GetFeature<IFloat>("Ranged");
    EXPECT_EQ(ranged.GetValue(), 5.0);
    EXPECT_EQ(ranged.GetMin(), 2.0);
    EXPECT_EQ(ranged.GetMax(), 7.0);
    // A formula feature has the type of its result.
    EXPECT_STREQ(map->GetFeatureType("Counted"), "IInteger");
    // The same node answers 5.0 as the value behind Ranged and the integer 5 as a feature of its
    // own.
    EXPECT_EQ(map->GetFeature<IInteger>("Counted").GetValue(), 5);
}

// Takes the cache through its states in a fixed order: empty, filled by a read, refreshed through
// another handle, used after a failed read, set by a write, kept after a failed write. Each step
// builds on the one before, so moving a line changes what the later ones must expect.
TEST_F(FeatureHandleTest, IntegerCacheIsSharedAndOnlyAFallback) {
    auto map = Load(Listed({"Grid", "Free"}, kIntegerNodes));
    IInteger first = map->GetFeature<IInteger>("Free");
    IInteger second = map->GetFeature<IInteger>("Free");
    // Taking a handle does not fill the cache. Until a read or write succeeds, asking for the
    // cached value is an error, not 0.
    ExpectException([&] { second.GetCacheValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    regs().failReads = true;
    // With nothing cached a failed read has no fallback and throws. Its message names the feature,
    // while the one from GetCacheValue does not.
    ExpectException([&] { first.GetValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to get feature value, featureName = Free");
    regs().failReads = false;
    regs().registers[0x18] = 77;
    EXPECT_EQ(first.GetValue(), 77);
    // Reads always go to the device; the cache only stands in for a failed read.
    regs().registers[0x18] = 78;
    EXPECT_EQ(second.GetValue(), 78);
    // The read went through second, yet first answers 78, since the cache belongs to the feature
    // and not to the handle.
    EXPECT_EQ(first.GetCacheValue(), 78);
    regs().failReads = true;
    EXPECT_EQ(first.GetValue(), 78);
    regs().failReads = false;
    // A successful write fills the cache by itself, with no read in between.
    second.SetValue(5);
    EXPECT_EQ(first.GetCacheValue(), 5);
    // A failed write leaves the cache as it was.
    regs().failWrites = true;
    ExpectCode([&] { first.SetValue(6); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
    EXPECT_EQ(second.GetCacheValue(), 5);
    regs().failWrites = false;
    // Copies outlive each other.
    auto copy = std::make_unique<IInteger>(first);
    // Starts unbound and gets its binding by assignment. The copy it came from is then destroyed,
    // so the read of 5 shows that the binding does not depend on that object.
    IInteger assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(assigned.GetValue(), 5);
    EXPECT_STREQ(first.GetFeatureName(), "Free");
    // A feature of one copy of the node map shares nothing with another copy.
    CameraInterface other(*map);
    EXPECT_THROW(other.GetFeature<IInteger>("Free").GetCacheValue(), Exception);
}

TEST_F(FeatureHandleTest, DependentValuesAreReadAfreshAfterAWrite) {
    // WidthValue is computed from the register that Binning writes and names
    // Binning as its invalidator: the shared cache never hides the new value.
    auto map = Load(Listed({"Binning", "WidthValue"}, R"(
<Integer Name="Binning"><pValue>BinningReg</pValue></Integer>
<IntReg Name="BinningReg"><Address>0x20</Address><Length>4</Length></IntReg>
<IntSwissKnife Name="Quotient"><pVariable Name="B">BinningReg</pVariable><Formula>1024 / B</Formula></IntSwissKnife>
<Integer Name="WidthValue"><pValue>Quotient</pValue><pInvalidator>Binning</pInvalidator></Integer>
)"));
    IInteger width = map->GetFeature<IInteger>("WidthValue");
    IInteger other = map->GetFeature<IInteger>("WidthValue");
    IInteger binning = map->GetFeature<IInteger>("Binning");
    // With 2 in the register the quotient is 1024 / 2 = 512, and with 4 it is 256. An answer taken
    // from the cache would still be 512 at the second read. That read goes through other and
    // refreshes the value that width finds in the cache.
    binning.SetValue(2);
    EXPECT_EQ(width.GetValue(), 512);
    binning.SetValue(4);
    EXPECT_EQ(other.GetValue(), 256);
    EXPECT_EQ(width.GetCacheValue(), 256);
    // The sum is compared, so it does not matter which of the two nodes counts the link, only that
    // the single pInvalidator element is counted once.
    EXPECT_EQ(map->GetNumberOfInvalidator("WidthValue") + map->GetNumberOfInvalidator("Binning"), 1u);
}

// Gain and Ratio write the same register under different limits. The order of the writes matters:
// the NaN stays until 3.0 replaces it, and that 3.0 is what the failed read falls back on.
TEST_F(FeatureHandleTest, FloatClampsCachesAndFallsBack) {
    auto map = Load(Listed({"Gain", "Bare", "Ratio"}, R"(
<Float Name="Gain"><pValue>GainReg</pValue><Min>0.5</Min><Max>8.0</Max><Inc>0.25</Inc><Unit>dB</Unit>
  <Representation>Logarithmic</Representation></Float>
<FloatReg Name="GainReg"><Address>0x30</Address><Length>4</Length><Endianess>LittleEndian</Endianess></FloatReg>
<Float Name="Bare"><Value>2.5</Value></Float>
<Float Name="Ratio"><pValue>GainReg</pValue><pMin>LowF</pMin></Float>
<Float Name="LowF"><Value>1.0</Value></Float>
)"));
    IFloat gain = map->GetFeature<IFloat>("Gain");
    IFloat other = map->GetFeature<IFloat>("Gain");
    // 0.1 lies below Min, so 0.5 is both written and cached, and the second handle sees it through
    // the shared cache.
    gain.SetValue(0.1);
    EXPECT_EQ(other.GetCacheValue(), 0.5);
    float stored = 0;
    // The log keeps the raw 32-bit word. Copying its bytes into a float gets the number back
    // without breaking the aliasing rules, and 0.5 is exact in binary, so plain equality is
    // enough.
    const uint32_t word = LastWrite(0x30);
    std::memcpy(&stored, &word, sizeof(stored));
    EXPECT_EQ(stored, 0.5f);
    gain.SetValue(100.0);
    EXPECT_EQ(gain.GetValue(), 8.0);
    gain.SetValue(std::nan(""));  // passes both comparisons unchanged
    // NaN does not equal itself, so EXPECT_EQ would fail here even with the right value in the
    // cache.
    EXPECT_TRUE(std::isnan(other.GetCacheValue()));
    gain.SetValue(3.0);
    regs().failReads = true;
    EXPECT_EQ(other.GetValue(), 3.0);
    regs().failReads = false;
    EXPECT_EQ(gain.GetMin(), 0.5);
    EXPECT_EQ(gain.GetMax(), 8.0);
    EXPECT_EQ(gain.GetInc(), 0.25);
    EXPECT_TRUE(gain.HasInc());
    EXPECT_EQ(gain.GetRepresentation(), FR_Logarithmic);
    EXPECT_STREQ(gain.GetUnit(), "dB");
    EXPECT_EQ(gain.GetIncMode(), IM_Linear);
    // A linear step and a list of valid values are separate things. Gain has the step only, so its
    // list is empty, and an index into it gives 0.0, not an error.
    EXPECT_EQ(gain.GetNumberOfValidValues(), 0);
    EXPECT_EQ(gain.GetValidValue(0), 0.0);

    IFloat bare = map->GetFeature<IFloat>("Bare");
    EXPECT_EQ(bare.GetValue(), 2.5);
    // An integer without a minimum falls back to INT64_MIN, but a float has no such default and
    // GetMin throws. Callers need to ask HasMin first.
    EXPECT_FALSE(bare.HasMin());
    ExpectException([&] { bare.GetMin(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    EXPECT_EQ(bare.GetRepresentation(), FR_Linear);
    IFloat ratio = map->GetFeature<IFloat>("Ratio");
    EXPECT_EQ(ratio.GetMin(), 1.0);
    // Ratio takes its lower limit from LowF, so 0.0 is raised to 1.0.
    ratio.SetValue(0.0);
    EXPECT_EQ(ratio.GetCacheValue(), 1.0);
    CameraInterface fresh(*map);
    ExpectException([&] { fresh.GetFeature<IFloat>("Ratio").GetCacheValue(); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
}

// String handles follow other rules than numeric ones: the cached text belongs to the handle, a
// write does not touch it, and a failed read does not fall back on it.
TEST_F(FeatureHandleTest, StringsKeepTheirTextPerHandle) {
    auto map = Load(Listed({"Label", "Serial", "Plain", "Hex"}, R"(
<String Name="Label"><Value>hello</Value></String>
<StringReg Name="Serial"><Address>0x200</Address><Length>32</Length></StringReg>
<String Name="Plain"><Value>x</Value></String>
<StringReg Name="Hex"><Address>0x300</Address><Length>0x40</Length></StringReg>
)"));
    IString label = map->GetFeature<IString>("Label");
    IString other = map->GetFeature<IString>("Label");
    EXPECT_STREQ(other.GetValue(), "hello");
    // other has read the text but label has not, so label's cache is still empty. For strings that
    // is an empty text, not the exception the numeric types throw.
    EXPECT_STREQ(label.GetCacheValue(), "");
    // The pointer leads into label's own buffer, so a caller that needs the old text after another
    // read must copy it.
    const char* first = label.GetValue();
    label.SetValue("world");
    // SetValue changes the node only. The handle keeps its old text until the next GetValue.
    EXPECT_STREQ(label.GetCacheValue(), "hello");
    label.GetValue();
    EXPECT_STREQ(first, "world");  // one buffer per handle, refilled by each read

    const std::string serial = "SN-42";
    // Sets only 5 of the register's 32 bytes, with no terminator among them, and the handle must
    // still end its text after SN-42.
    regs().SetMemory(0x200, std::span(reinterpret_cast<const uint8_t*>(serial.data()), serial.size()));
    IString sn = map->GetFeature<IString>("Serial");
    EXPECT_STREQ(sn.GetValue(), "SN-42");
    EXPECT_TRUE(sn.HasMaxLength());
    EXPECT_EQ(sn.GetMaxLength(), 32);
    EXPECT_EQ(map->GetFeature<IString>("Hex").GetMaxLength(), 0);
    IString plain = map->GetFeature<IString>("Plain");
    EXPECT_FALSE(plain.HasMaxLength());
    // Plain is a literal without a length. Asking for its maximum is an error of its own kind, not
    // 0, so HasMaxLength should be asked first.
    ExpectException([&] { plain.GetMaxLength(); }, ZBK_ERROR_ELEMENT_NOT_FOUND, "Element is not found.");
    regs().failReads = true;
    // The handle holds SN-42 from the read above, yet the failed read throws where an integer
    // would answer from its cache. The kept text is available through GetCacheValue only.
    ExpectException([&] { sn.GetValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to get feature value, featureName = Serial");
    EXPECT_STREQ(sn.GetCacheValue(), "SN-42");
}

TEST_F(FeatureHandleTest, BooleansCacheBeforeTheyWrite) {
    auto map = Load(Listed({"Flag"}, R"(
<Boolean Name="Flag"><pValue>FlagReg</pValue></Boolean>
<IntReg Name="FlagReg"><Address>0x40</Address><Length>4</Length></IntReg>
)"));
    IBoolean flag = map->GetFeature<IBoolean>("Flag");
    // No read or write has succeeded yet, so the cache is empty and both calls throw, each with
    // its own message.
    regs().failReads = true;
    ExpectException([&] { flag.GetValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to get feature value, featureName = Flag");
    ExpectException([&] { flag.GetCacheValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    regs().failReads = false;
    flag.SetValue(true);
    EXPECT_EQ(LastWrite(0x40), 1u);
    EXPECT_TRUE(flag.GetValue());
    regs().registers[0x40] = 0;
    // This read through a third handle sets the shared cache to false, so the true expected at the
    // end can only come from the failed write.
    EXPECT_FALSE(map->GetFeature<IBoolean>("Flag").GetValue());
    regs().failWrites = true;
    // The write fails, but the cache has already changed to true. Integers and enumerations keep
    // their old value in the same case.
    ExpectCode([&] { flag.SetValue(true); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
    EXPECT_TRUE(flag.GetCacheValue());
}

// Execute writes the command's value to the register behind it, either the literal CommandValue or
// the number found through pCommandValue, here 7.
TEST_F(FeatureHandleTest, CommandsWriteTheirValue) {
    auto map = Load(Listed({"Start", "Stop", "Constant"}, R"(
<Command Name="Start"><pValue>CmdReg</pValue><CommandValue>1</CommandValue></Command>
<Command Name="Stop"><pValue>CmdReg</pValue><pCommandValue>StopCode</pCommandValue></Command>
<Integer Name="StopCode"><Value>7</Value></Integer>
<Command Name="Constant"><Value>1</Value><CommandValue>1</CommandValue></Command>
<IntReg Name="CmdReg"><Address>0x50</Address><Length>4</Length></IntReg>
)"));
    ICommand start = map->GetFeature<ICommand>("Start");
    // IsDone answers true even before the command has been executed.
    EXPECT_TRUE(start.IsDone());
    start.Execute();
    EXPECT_EQ(LastWrite(0x50), 1u);
    map->GetFeature<ICommand>("Stop").Execute();
    EXPECT_EQ(LastWrite(0x50), 7u);
    // Constant has a literal value and no register, so Execute must succeed without reaching the
    // device. Comparing the number of writes shows that, where LastWrite would only find the
    // earlier 7.
    const std::size_t writes = regs().Count(Kind::WriteRegister);
    map->GetFeature<ICommand>("Constant").Execute();
    EXPECT_EQ(regs().Count(Kind::WriteRegister), writes);
    regs().failWrites = true;
    ExpectCode([&] { start.Execute(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
}

// Twin repeats the value of On, Ghost is switched off through Zero, and Large has bit 31 set, so
// it fits the entry's 64 bits and the unsigned register but not a positive 32-bit int.
const char* const kEnumNodes = R"(
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><DisplayName>Switched off</DisplayName><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Ghost"><pIsImplemented>Zero</pIsImplemented><Value>2</Value></EnumEntry>
  <EnumEntry Name="Twin"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Large"><Value>0x80000005</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<IntReg Name="ModeReg"><Address>0x60</Address><Length>4</Length></IntReg>
<Integer Name="Zero"><Value>0</Value></Integer>
)";

TEST_F(FeatureHandleTest, EnumerationEntriesAndSymbolicValues) {
    auto map = Load(Listed({"Mode"}, kEnumNodes));
    IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
    // GetEntry does not build the entry list, GetNumberOfEntries does. Index 0 is therefore
    // refused before the count is asked for and accepted afterwards, so a caller has to fetch the
    // count on the same handle first.
    ExpectException([&] { mode.GetEntry(0); }, ZBK_ERROR_INVALID_ARGUMENT, "Invalid argument.");
    ASSERT_EQ(mode.GetNumberOfEntries(), 4);  // the unimplemented entry is left out
    // Ghost leaves no gap: Twin moves up to index 2 and Large to index 3.
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"Off", 0}, {"On", 1}, {"Twin", 1}, {"Large", 0x80000005}};
    for (int i = 0; i < 4; ++i) {
        IEnumEntry entry = mode.GetEntry(i);
        EXPECT_STREQ(entry.GetFeatureName(), expected[static_cast<std::size_t>(i)].first.c_str());
        EXPECT_STREQ(entry.GetType(), "IEnumEntry");
        EXPECT_EQ(entry.GetValue(), expected[static_cast<std::size_t>(i)].second);
    }
    EXPECT_STREQ(mode.GetEntry(0).GetDisplayName(), "Switched off");
    ExpectException([&] { mode.GetEntry(4); }, ZBK_ERROR_INVALID_ARGUMENT, "Invalid argument.");
    ExpectException([&] { mode.GetEntry(-1); }, ZBK_ERROR_INVALID_ARGUMENT, "Invalid argument.");

    // A fresh handle builds its list itself; equal values name the first entry.
    regs().registers[0x60] = 1;
    IEnumeration fresh = map->GetFeature<IEnumeration>("Mode");
    EXPECT_STREQ(fresh.GetSymbolicValue(), "On");
    EXPECT_EQ(fresh.GetIntValue(), 1);
    regs().registers[0x60] = 9;
    // No entry has the value 9. The read itself succeeded, so the answer is nullptr and not an
    // exception, and callers must check for it.
    EXPECT_EQ(fresh.GetSymbolicValue(), nullptr);

    // Only the number reaches the register, so the name is lost: the 1 written for Twin would be
    // read back as On.
    fresh.SetSymbolicValue("Twin");
    EXPECT_EQ(regs().registers[0x60], 1u);
    // Names are matched with their case, and only among implemented entries, so twin and Ghost are
    // both unknown. A null name is a different error, an invalid argument.
    ExpectException([&] { fresh.SetSymbolicValue("twin"); }, ZBK_ERROR_ELEMENT_NOT_FOUND,
                    "Element is not found.");
    ExpectException([&] { fresh.SetSymbolicValue("Ghost"); }, ZBK_ERROR_ELEMENT_NOT_FOUND,
                    "Element is not found.");
    ExpectException([&] { fresh.SetSymbolicValue(nullptr); }, ZBK_ERROR_INVALID_ARGUMENT,
                    "Invalid argument.");
    fresh.SetIntValue(42);  // no entry has it; written unchanged
    EXPECT_EQ(regs().registers[0x60], 42u);
    // mode has not read the register itself. It sees the 42 written through fresh because the
    // cache is shared.
    EXPECT_EQ(mode.GetCacheIntValue(), 42);
    fresh.SetSymbolicValue("Large");
    EXPECT_EQ(regs().registers[0x60], 0x80000005u);
    // 0x80000005 comes back as -2147483643, while the entry's own GetValue gives 2147483653.
    EXPECT_EQ(fresh.GetIntValue(), static_cast<int32_t>(0x80000005u));  // low 32 bits
}

TEST_F(FeatureHandleTest, EnumerationCacheRules) {
    auto map = Load(Listed({"Mode"}, kEnumNodes));
    IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
    ExpectException([&] { mode.GetCacheIntValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    regs().failReads = true;
    // A failed read with nothing cached is the access error, for the integer as for the symbol.
    ExpectException([&] { mode.GetIntValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to get feature value, featureName = Mode");
    // Both calls fail with the same code, but only the integer read names the feature in its
    // message.
    ExpectException([&] { mode.GetSymbolicValue(); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    regs().failReads = false;
    regs().registers[0x60] = 1;
    EXPECT_EQ(mode.GetIntValue(), 1);
    regs().failReads = true;
    // Both then answer the cached value.
    EXPECT_EQ(mode.GetIntValue(), 1);
    EXPECT_EQ(mode.GetCacheIntValue(), 1);
    // This handle has read nothing itself. It takes the shared 1 and finds its name in the entry
    // list, all while device reads fail.
    EXPECT_STREQ(map->GetFeature<IEnumeration>("Mode").GetSymbolicValue(), "On");
    regs().failReads = false;
    regs().failWrites = true;
    // The refused 0 does not enter the cache, which is unlike the boolean case.
    EXPECT_THROW(mode.SetIntValue(0), Exception);
    EXPECT_EQ(mode.GetCacheIntValue(), 1);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
