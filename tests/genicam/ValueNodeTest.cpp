/*
 * Checks how value nodes of a camera description resolve reads and writes, from a literal child,
 * through references, to a register. A test loads a small description, then goes by node name:
 * Read and Write act on the value, TextOf shows the literal text now stored in the loaded
 * description. The fake camera is the other end of the path: its registers supply values, its log
 * shows which accesses really happened, and its fail flags make accesses fail. An empty Variant
 * stands for no value, which the tests keep apart from zero and from a thrown access error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NodeMapFixture.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

class ValueNodeTest : public NodeMapTest {};

TEST_F(ValueNodeTest, IntegerReadsTable) {
    // Reg and Other feed most of the rows. Other is -4, so Picked selects the entry with Index -4
    // and reads 0x10, which is 16, while PickedNode follows the same index to Reg and reads 42.
    Load(R"(
<Integer Name="Literal"><Value>0x10</Value></Integer>
<Integer Name="Both"><Value>3</Value><pValue>Reg</pValue></Integer>
<Integer Name="Ref"><pValue>Reg</pValue></Integer>
<Integer Name="Limits"><pValue>Reg</pValue><Min>2</Min><pMax>Other</pMax><ValueDefault>8</ValueDefault></Integer>
<Integer Name="Indexed"><pIndex>Reg</pIndex><ValueIndexed Index="1">5</ValueIndexed><ValueDefault>9</ValueDefault></Integer>
<Integer Name="Picked"><pIndex>Other</pIndex><ValueIndexed Index="1">5</ValueIndexed><ValueIndexed Index="-4">0x10</ValueIndexed><ValueDefault>9</ValueDefault></Integer>
<Integer Name="PickedNode"><pIndex>Other</pIndex><pValueIndexed Index="-4">Reg</pValueIndexed><ValueDefault>9</ValueDefault></Integer>
<Integer Name="Dangling"><pValue>NoSuchNode</pValue></Integer>
<Integer Name="Other"><Value>-4</Value></Integer>
<IntReg Name="Reg"><Address>0x100</Address><AccessMode>RO</AccessMode></IntReg>
)");
    // Has to be set before the loop. The 42 is both a value (Ref, PickedNode) and an index:
    // Indexed looks for entry 42, finds just entry 1 and falls back to 9.
    camera.registers[0x100] = 42;
    struct Case {
        const char* node;
        const char* element;
        // Handed to Read as its third argument. When true, the question is about the declared
        // element and has to be answered without a register access.
        bool elementOnly;
        Variant expected;
    };
    // Limits are returned as stated and not reconciled with each other: Limits has Min 2, yet its
    // Max reads -4 from Other.
    const std::vector<Case> cases = {
        {"Literal", "", false, Int(16)},
        {"Both", "", false, Int(3)},  // a literal Value wins over pValue
        {"Ref", "", false, Int(42)},
        {"Limits", "Min", false, Int(2)},
        {"Limits", "Max", false, Int(-4)},     // through pMax
        {"Limits", "Inc", false, Int(1)},      // neither Inc nor pInc: the register behind answers
        {"Literal", "Inc", false, Variant()},  // nothing behind a literal value
        {"Limits", "pMax", false, Variant()},
        {"Indexed", "", false, Int(9)},  // no entry for index 42: the default
        {"Picked", "", false, Int(16)},  // the entry whose Index is the pIndex node's value
        {"PickedNode", "", false, Int(42)},
        {"Dangling", "", false, Variant()},
        {"Ref", "AccessMode", true, Str("RO")},  // the register's declared access mode
        {"Literal", "AccessMode", true, Variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + "/" + c.element);
        const Variant v = Read(c.node, c.element, c.elementOnly);
        // The kind is what separates an empty Variant from Int(0), since both have an intValue of
        // 0.
        EXPECT_EQ(v.kind, c.expected.kind);
        EXPECT_EQ(v.intValue, c.expected.intValue);
        EXPECT_EQ(v.stringValue, c.expected.stringValue);
    }
    // elementOnly never touches the camera.
    const std::size_t reads = camera.Count(FakeRegisterCamera::Kind::ReadRegister);
    EXPECT_EQ(Read("Ref", "AccessMode", true).GetString(), "RO");
    // The loop above has already read registers, so the check is against the count taken just
    // before this read, not against zero.
    EXPECT_EQ(camera.Count(FakeRegisterCamera::Kind::ReadRegister), reads);
}

TEST_F(ValueNodeTest, IntegerWrites) {
    Load(R"(
<Integer Name="Literal"><Value>0x10</Value></Integer>
<Integer Name="Both"><Value>3</Value><pValue>Reg</pValue></Integer>
<Integer Name="Ref"><pValue>Reg</pValue></Integer>
<Integer Name="Dangling"><pValue>NoSuchNode</pValue></Integer>
<IntReg Name="Reg"><Address>0x100</Address></IntReg>
)");
    Write("Literal", Int(20));
    // The written value is stored as decimal text, even though the literal was declared in hex.
    EXPECT_EQ(TextOf("Literal", "Value"), "20");
    EXPECT_EQ(Read("Literal").GetInt64(), 20);
    // Lies below the 32-bit minimum of -2147483648, so a path that narrowed the value to 32 bits
    // would change it.
    Write("Literal", Int(-9000000000));
    EXPECT_EQ(TextOf("Literal", "Value"), "-9000000000");

    // The literal takes precedence for writes as it does for reads. The empty log shows that Reg,
    // named by pValue, was left alone.
    Write("Both", Int(7));
    EXPECT_EQ(TextOf("Both", "Value"), "7");
    EXPECT_TRUE(camera.log.empty());

    Write("Ref", Int(0x1234));
    // An ASSERT, because the next lines index log[0] and must not run on an empty log.
    ASSERT_EQ(camera.log.size(), 1u);
    EXPECT_EQ(camera.log[0].kind, FakeRegisterCamera::Kind::WriteRegister);
    EXPECT_EQ(camera.log[0].address, 0x100u);
    EXPECT_EQ(camera.log[0].value, 0x1234u);

    Write("Dangling", Int(1));  // nothing to write to, nothing thrown
    EXPECT_EQ(camera.log.size(), 1u);

    // The two refusals differ: a value of the wrong kind is a bad variant access, while an empty
    // Variant gives the same error as a register that cannot be reached.
    ExpectException([&] { Write("Literal", Dbl(1.0)); }, ZBK_ERROR_FAILED, "bad variant access");
    ExpectException([&] { Write("Literal", Variant()); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    // Both refused writes must leave the text of the last successful write in place.
    EXPECT_EQ(TextOf("Literal", "Value"), "-9000000000");
}

TEST_F(ValueNodeTest, FloatStringBooleanAndEntries) {
    Load(R"(
<Float Name="F"><Value>1.5</Value><Min>-2</Min></Float>
<Float Name="Indexed"><pIndex>X</pIndex><ValueDefault>2.0</ValueDefault></Float>
<Float Name="FPicked"><pIndex>One</pIndex><ValueIndexed Index="1">0.25</ValueIndexed><ValueDefault>2.0</ValueDefault></Float>
<Integer Name="One"><Value>1</Value></Integer>
<Float Name="FRef"><pValue>FReg</pValue></Float>
<FloatReg Name="FReg"><Address>0x200</Address></FloatReg>
<String Name="S"><Value>hello</Value></String>
<Boolean Name="B"><Value>true</Value></Boolean>
<Boolean Name="BRef"><pValue>Flag</pValue><OnValue>5</OnValue></Boolean>
<Integer Name="Flag"><Value>5</Value></Integer>
)");
    EXPECT_EQ(Read("F").GetDouble(), 1.5);
    EXPECT_EQ(Read("F", "Min").GetDouble(), -2.0);
    // The declared default of 2.0 is not used here. It covers an index that was read but matches
    // no entry, not an index without a value.
    EXPECT_TRUE(Read("Indexed").IsEmpty());  // the node behind pIndex does not exist
    EXPECT_EQ(Read("FPicked").GetDouble(), 0.25);
    // The bit pattern of 1.0 as a 32-bit IEEE 754 float: sign 0, biased exponent 127, fraction 0.
    // The register bits have to be reinterpreted, not converted as an integer.
    camera.registers[0x200] = 0x3F800000;
    EXPECT_EQ(Read("FRef").GetDouble(), 1.0);

    Write("F", Dbl(0.1));
    // 0.1 has no exact binary form. Seventeen significant digits are enough to read the same
    // double back from the text.
    EXPECT_EQ(TextOf("F", "Value"), "0.10000000000000001");
    // An integer is not widened to a double, even though 1 would fit exactly.
    ExpectException([&] { Write("F", Int(1)); }, ZBK_ERROR_FAILED, "bad variant access");

    EXPECT_EQ(Read("S").GetString(), "hello");
    Write("S", Str("world"));
    EXPECT_EQ(TextOf("S", "Value"), "world");
    ExpectException([&] { Write("S", Int(3)); }, ZBK_ERROR_FAILED, "bad variant access");
    ExpectException([&] { Write("S", Variant()); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    EXPECT_EQ(TextOf("S", "Value"), "world");

    EXPECT_EQ(Read("B").GetInt64(), 1);
    Write("B", Int(0));
    // The literal was declared as "true" but a write stores a number, so the reader has to accept
    // both spellings.
    EXPECT_EQ(TextOf("B", "Value"), "0");
    EXPECT_EQ(Read("B").GetInt64(), 0);
    EXPECT_EQ(Read("BRef").GetInt64(), 1);  // the value behind equals OnValue
    Write("BRef", Int(0));
    EXPECT_EQ(TextOf("Flag", "Value"), "0");  // OffValue's default
    EXPECT_EQ(Read("BRef").GetInt64(), 0);
    // A write carries the truth value, not the raw one: 1 is turned into the OnValue, so Flag ends
    // up with 5.
    Write("BRef", Int(1));
    EXPECT_EQ(TextOf("Flag", "Value"), "5");
}

// A Boolean over another node is true exactly when that node holds OnValue, and writes OnValue or
// OffValue (1 and 0 when not declared), as GenApi and Aravis read and write it.
TEST_F(ValueNodeTest, BooleanOnAndOffValues) {
    // Three booleans share one eight-byte signed register, so a single held value is judged
    // against three different OnValues: 0x5A, the default 1, and 0x100000000.
    Load(R"(
<Boolean Name="Armed"><pValue>Reg</pValue><OnValue>0x5A</OnValue><OffValue>0xA5</OffValue></Boolean>
<Boolean Name="Plain"><pValue>Reg</pValue></Boolean>
<Boolean Name="Wide"><pValue>Reg</pValue><OnValue>0x100000000</OnValue><OffValue>-1</OffValue></Boolean>
<Boolean Name="Literal"><Value>true</Value><OnValue>0x5A</OnValue></Boolean>
<IntReg Name="Reg"><Address>0x100</Address><Length>8</Length><Sign>Signed</Sign></IntReg>
)");
    struct Case {
        int64_t held;
        int64_t armed;
        int64_t plain;
        int64_t wide;
    };
    // A value that is neither OnValue nor OffValue reads as false, as the row for 7 shows. The
    // last row has its low 32 bits all zero, so Wide reads as true only if the whole 64-bit value
    // is compared.
    const Case cases[] = {
        {0x5A, 1, 0, 0}, {0xA5, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 0}, {7, 0, 0, 0}, {0x100000000, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        // Lays the value out with the least significant byte first. Five bytes are enough because
        // the largest case, 0x100000000, has its single set bit in byte 4. A negative or wider
        // case would need the last three bytes filled as well.
        camera.SetMemory(0x100, std::vector<uint8_t>{
                                    static_cast<uint8_t>(c.held), static_cast<uint8_t>(c.held >> 8),
                                    static_cast<uint8_t>(c.held >> 16), static_cast<uint8_t>(c.held >> 24),
                                    static_cast<uint8_t>(c.held >> 32), 0, 0, 0});
        EXPECT_EQ(Read("Armed").GetInt64(), c.armed);
        EXPECT_EQ(Read("Plain").GetInt64(), c.plain);
        EXPECT_EQ(Read("Wide").GetInt64(), c.wide);
    }
    // Rebuilds the register from memory, starting at the most significant byte at offset 7. The
    // sum is kept unsigned so that the shifts are well defined, and eight bytes of 0xFF come out
    // as -1 after the cast.
    const auto held = [&] {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | camera.memory[0x100 + static_cast<uint32_t>(i)];
        }
        return static_cast<int64_t>(value);
    };
    // Pairs are the raw values expected after writing 1 and then 0. Plain declares neither value,
    // hence 1 and 0. Wide's -1 must reach all eight bytes, or held() would return a positive
    // number.
    const std::vector<std::pair<const char*, std::pair<int64_t, int64_t>>> writes = {
        {"Armed", {0x5A, 0xA5}}, {"Plain", {1, 0}}, {"Wide", {0x100000000, -1}}};
    for (const auto& [name, onOff] : writes) {
        SCOPED_TRACE(name);
        Write(name, Int(1));
        EXPECT_EQ(held(), onOff.first);
        EXPECT_EQ(Read(name).GetInt64(), 1);
        Write(name, Int(0));
        EXPECT_EQ(held(), onOff.second);
        EXPECT_EQ(Read(name).GetInt64(), 0);
    }
    // A literal Value is a boolean of its own: OnValue does not apply to it.
    EXPECT_EQ(Read("Literal").GetInt64(), 1);
    Write("Literal", Int(0));
    EXPECT_EQ(TextOf("Literal", "Value"), "0");
    EXPECT_EQ(Read("Literal").GetInt64(), 0);
}

// A write to an indexed value goes where the current index reads it from, as GenApi and Aravis write it:
// the selected node, the selected literal entry, or the default.
TEST_F(ValueNodeTest, IndexedWritesGoToTheSelectedEntry) {
    // Sel starts at 1 and drives every node here except Lost, whose index comes from a register.
    // Changing Sel therefore moves the read and write target of several nodes at once.
    Load(R"(
<Integer Name="Gain"><pIndex>Sel</pIndex><pValueIndexed Index="0">GainA</pValueIndexed><pValueIndexed Index="1">GainB</pValueIndexed><pValueDefault>GainD</pValueDefault></Integer>
<Integer Name="Lit"><pIndex>Sel</pIndex><ValueIndexed Index="0">10</ValueIndexed><ValueIndexed Index="0x1">11</ValueIndexed><ValueDefault>12</ValueDefault></Integer>
<Float Name="FLit"><pIndex>Sel</pIndex><ValueIndexed Index="1">0.5</ValueIndexed><ValueDefault>2.5</ValueDefault></Float>
<Integer Name="NoDefault"><pIndex>Sel</pIndex><ValueIndexed Index="0">10</ValueIndexed></Integer>
<Integer Name="Lost"><pIndex>Gone</pIndex><ValueIndexed Index="0">10</ValueIndexed><ValueDefault>12</ValueDefault></Integer>
<Integer Name="Sel"><Value>1</Value></Integer>
<IntReg Name="Gone"><Address>0x300</Address></IntReg>
<IntReg Name="GainA"><Address>0x100</Address></IntReg>
<IntReg Name="GainB"><Address>0x104</Address></IntReg>
<IntReg Name="GainD"><Address>0x108</Address></IntReg>
)");
    // Index 1 selects GainB, so the write lands at 0x104.
    Write("Gain", Int(0x33));
    EXPECT_EQ(camera.registers[0x104], 0x33u);
    EXPECT_EQ(Read("Gain").GetInt64(), 0x33);
    // The selected entry is declared as Index="0x1". Indices are matched by parsed value, not by
    // text, so it answers to 1.
    Write("Lit", Int(44));
    EXPECT_EQ(Read("Lit").GetInt64(), 44);
    Write("FLit", Dbl(0.75));
    EXPECT_EQ(Read("FLit").GetDouble(), 0.75);
    Write("NoDefault", Int(5));  // index 1 selects nothing: nothing to write to
    EXPECT_TRUE(Read("NoDefault").IsEmpty());

    // No node has an entry for 5, so the writes now go to the defaults: GainD at 0x108, and the
    // ValueDefault of Lit and FLit.
    Write("Sel", Int(5));
    Write("Gain", Int(0x55));
    EXPECT_EQ(camera.registers[0x108], 0x55u);
    Write("Lit", Int(66));
    EXPECT_EQ(TextOf("Lit", "ValueDefault"), "66");
    Write("FLit", Dbl(-1.5));
    EXPECT_EQ(Read("FLit").GetDouble(), -1.5);

    // Going back to 0 and 1 shows that the default write of 66 left the entries alone: 10 was
    // never written, and 44 is from the first write.
    Write("Sel", Int(0));
    EXPECT_EQ(Read("Lit").GetInt64(), 10);
    Write("Sel", Int(1));
    EXPECT_EQ(Read("Lit").GetInt64(), 44);
    // Gain was not written while Sel was 0, so GainA must have no entry. count only looks, whereas
    // indexing with [] would insert the key and spoil the check.
    EXPECT_EQ(camera.registers.count(0x100), 0u);

    // An index that cannot be read leaves no place to write to.
    camera.failReads = true;
    ExpectException([&] { Write("Lost", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
}

TEST_F(ValueNodeTest, CommandExecutesThroughItsValueReference) {
    Load(R"(
<Command Name="Literal"><Value>1</Value><CommandValue>1</CommandValue></Command>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>0x1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x700</Address></IntReg>
)");
    // A command with a literal Value accepts the write without an error but stores nothing and
    // sends nothing.
    Write("Literal", Int(5));
    EXPECT_EQ(TextOf("Literal", "Value"), "1");
    EXPECT_TRUE(camera.log.empty());

    EXPECT_EQ(Read("Start", "CommandValue").GetInt64(), 1);
    // Executing a command means writing its CommandValue to the command itself, which forwards it
    // to the register behind pValue.
    Write("Start", Read("Start", "CommandValue"));
    // The log holds reads as well as writes, so a single entry also shows that reading
    // CommandValue did not touch the camera.
    ASSERT_EQ(camera.log.size(), 1u);
    EXPECT_EQ(camera.log[0].address, 0x700u);
    EXPECT_EQ(camera.log[0].value, 1u);
    camera.failWrites = true;
    ExpectException([&] { Write("Start", Int(1)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
}

TEST_F(ValueNodeTest, EnumerationForwardsAndListsImplementedEntries) {
    // The entries cover the cases of the listing rule. An entry without a condition is listed, one
    // without a name is not. With pIsImplemented, 1 lists the entry and 0 hides it, a string also
    // hides it, and a flag that cannot be read leaves it listed.
    Load(R"(
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry><Value>1</Value></EnumEntry>
  <EnumEntry Name="Hidden"><Value>2</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry>
  <EnumEntry Name="Unreadable"><Value>3</Value><pIsImplemented>BrokenReg</pIsImplemented></EnumEntry>
  <EnumEntry Name="WrongKind"><Value>4</Value><pIsImplemented>Text</pIsImplemented></EnumEntry>
  <EnumEntry Name="Shown"><Value>5</Value><pIsImplemented>One</pIsImplemented></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<Integer Name="Zero"><Value>0</Value></Integer>
<Integer Name="One"><Value>1</Value></Integer>
<String Name="Text"><Value>x</Value></String>
<IntReg Name="BrokenReg"><pAddress>NoAddress</pAddress></IntReg>
<IntReg Name="ModeReg"><Address>0x300</Address><AccessMode>RW</AccessMode></IntReg>
)");
    const ElementPtr mode = map.CreateElement("Mode");
    ASSERT_TRUE(mode);
    std::vector<std::string> names;
    for (const ElementPtr& entry : mode->GetEntries()) {
        names.push_back(entry->Name());
        EXPECT_EQ(entry->NodeKind(), "EnumEntry");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Unreadable", "Shown"}));

    camera.registers[0x300] = 5;
    EXPECT_EQ(Read("Mode").GetInt64(), 5);
    // The value is forwarded unchecked: 2 belongs to the entry Hidden, which is not listed, and is
    // still written.
    Write("Mode", Int(2));
    EXPECT_EQ(camera.registers[0x300], 2u);
    // With elementOnly the enumeration looks for pAccessMode, which it does not have.
    EXPECT_TRUE(Read("Mode", "AccessMode", true).IsEmpty());
    // An entry's value is its Value child.
    EXPECT_EQ(mode->GetEntries().back()->GetValue("", false).GetInt64(), 5);
}

TEST_F(ValueNodeTest, EntryWithUnreadableImplementationFlagIsListed) {
    Load(R"(
<Enumeration Name="Mode">
  <EnumEntry Name="A"><Value>0</Value><pIsImplemented>FlagReg</pIsImplemented></EnumEntry>
  <EnumEntry Name="B"><Value>1</Value><pIsImplemented>FlagReg</pIsImplemented></EnumEntry>
  <Value>0</Value>
</Enumeration>
<IntReg Name="FlagReg"><Address>0x500</Address></IntReg>
)");
    const ElementPtr mode = map.CreateElement("Mode");
    camera.registers[0x500] = 0;
    EXPECT_TRUE(mode->GetEntries().empty());
    camera.failReads = true;
    // An unreadable flag must not hide an entry. Failed reads are logged too, so the count below
    // is two entries times two listings.
    EXPECT_EQ(mode->GetEntries().size(), 2u);
    // Every listing reads the flags again.
    EXPECT_EQ(camera.Count(FakeRegisterCamera::Kind::ReadRegister), 4u);
}

TEST_F(ValueNodeTest, CategoryLookupRule) {
    Load(R"(
<Category Name="C"><Visibility>Expert</Visibility><pValue>Nowhere</pValue><pFeature>X</pFeature></Category>
)");
    EXPECT_EQ(Read("C", "Visibility").GetString(), "Expert");
    EXPECT_TRUE(Read("C", "pFeature").IsEmpty());  // a p-name is never looked up as "pp..."
    // Capturing starts only here, so that the exact comparison below sees just the output of
    // reading the category's own value. That read gives no value although a pValue is declared.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Read("C").IsEmpty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] not implemented type\n");
}

TEST_F(ValueNodeTest, ReferenceCyclesEndWithAnEmptyValue) {
    Load(R"(
<Integer Name="A"><pValue>B</pValue></Integer>
<Integer Name="B"><pValue>A</pValue></Integer>
<IntSwissKnife Name="K"><pVariable Name="X">K</pVariable><Formula>X+1</Formula></IntSwissKnife>
<Integer Name="Self"><pMin>Self</pMin><pValue>Self</pValue></Integer>
)");
    // A and B refer to each other, while K refers to itself through its variable. In both forms
    // the read has to end and give no value instead of recursing without limit.
    EXPECT_TRUE(Read("A").IsEmpty());
    EXPECT_TRUE(Read("K").IsEmpty());
    // A limit stated through the cycle cannot be had: the access error, never the default range.
    ExpectException([&] { Read("Self", "Min"); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
    Write("A", Int(1));  // runs out at the depth bound, writes nothing
    EXPECT_TRUE(camera.log.empty());
}

TEST_F(ValueNodeTest, SharedReferenceLatticeIsBoundedPerAccess) {
    // Each level reads the one below twice: 2^40 reads without a per-access budget.
    std::string nodes;
    // K0 to K39 each add the next node to itself, and the register K40 ends the chain.
    for (int i = 0; i < 40; ++i) {
        nodes += "<IntSwissKnife Name=\"K" + std::to_string(i) + "\"><pVariable Name=\"A\">K" +
                 std::to_string(i + 1) + "</pVariable><pVariable Name=\"B\">K" + std::to_string(i + 1) +
                 "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
    }
    nodes += "<IntReg Name=\"K40\"><Address>0</Address></IntReg>";
    Load(nodes);
    camera.registers[0] = 1;
    EXPECT_TRUE(Read("K0").IsEmpty());
    // The log may hold fewer entries than the budget, because following a reference between two K
    // nodes uses it up without reaching the camera.
    EXPECT_LE(camera.log.size(), static_cast<std::size_t>(Interface::kMaxReferencesPerAccess));
    // A later access starts with a fresh budget.
    camera.log.clear();
    // From K35 there are five doublings down to K40, so the register is read 2^5 = 32 times. With
    // 1 in the register, the sum is 32 as well.
    EXPECT_EQ(Read("K35").GetInt64(), 32);
    EXPECT_EQ(camera.log.size(), 32u);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
