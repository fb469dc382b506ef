/*
 * Loads small XML node descriptions, reads and writes their formula nodes by name, and checks the
 * values, exceptions and register traffic that result. On a read, variables, constants and named
 * expressions supply a formula's terms, and a converter also takes the value of its pValue node as
 * TO. On a write, a converter takes the caller's value as FROM and stores the result of FormulaTo
 * in that same node. Each test loads its nodes first, and they and the fake camera keep their
 * state until it ends, so later checks may depend on earlier writes and on the log being cleared
 * in time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <stdexcept>
#include <string>
#include <vector>

#include "NodeMapFixture.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

// Adds nothing to the common fixture; it gives these tests a suite name of their own.
class FormulaNodeTest : public NodeMapTest {};

// Covers how the outcome of a formula becomes the value of its node. A syntax error as in "1+"
// ends in an empty Variant instead of an exception, a character outside the alphabet gives
// 4294967295, and a division by zero counts as 0, so 7+1/0 reads as 7. Quotients are cut toward
// zero: 0-29/10 is 0-2 = -2.
TEST_F(FormulaNodeTest, SwissKnifeReads) {
    Load(R"(
<SwissKnife Name="Sum"><pVariable Name="A">Three</pVariable><pVariable Name="B">Four</pVariable><Formula>A+B</Formula></SwissKnife>
<IntSwissKnife Name="Frac"><Formula>29/10</Formula></IntSwissKnife>
<IntSwissKnife Name="NegFrac"><Formula>0-29/10</Formula></IntSwissKnife>
<IntSwissKnife Name="Hex"><pVariable Name="A">Five</pVariable><Formula>0xA0 + A</Formula></IntSwissKnife>
<IntSwissKnife Name="Big"><pVariable Name="V">Neg</pVariable><Formula>V*2</Formula></IntSwissKnife>
<IntSwissKnife Name="Bad"><Formula>1+</Formula></IntSwissKnife>
<IntSwissKnife Name="Alien"><Formula>1 # 2</Formula></IntSwissKnife>
<IntSwissKnife Name="DivZero"><Formula>7+1/0</Formula></IntSwissKnife>
<IntSwissKnife Name="NoName"><pVariable>Three</pVariable><Formula>5</Formula></IntSwissKnife>
<IntSwissKnife Name="Huge"><Formula>1e300*1e300</Formula></IntSwissKnife>
<Integer Name="Three"><Value>3</Value></Integer>
<Integer Name="Four"><Value>4</Value></Integer>
<Integer Name="Five"><Value>5</Value></Integer>
<Integer Name="Neg"><Value>-2147483648</Value></Integer>
)");
    // The expectation is a whole Variant, because the kind of number matters as much as its size;
    // a default Variant stands for a node without a value.
    struct Case {
        const char* node;
        Variant expected;
    };
    // A SwissKnife is a floating-point feature, an IntSwissKnife an integer one.
    for (const Case& c : {Case{"Sum", Dbl(7.0)}, Case{"Frac", Int(2)}, Case{"NegFrac", Int(-2)},
                          Case{"Hex", Int(0xA0 + 5)}, Case{"Big", Int(-4294967296)}, Case{"Bad", Variant()},
                          Case{"Alien", Int(4294967295)}, Case{"DivZero", Int(7)}, Case{"NoName", Int(5)}}) {
        SCOPED_TRACE(c.node);
        const Variant v = Read(c.node);
        // The kind and both number fields are compared, so a 2.0 in place of the integer 2 fails,
        // and so does a stray number in the field that the kind does not use. Big needs the full
        // 64 bits here: -2147483648*2 is -4294967296.
        EXPECT_EQ(v.kind, c.expected.kind);
        EXPECT_EQ(v.intValue, c.expected.intValue);
        EXPECT_EQ(v.floatValue, c.expected.floatValue);
    }
    // A formula has no limits of its own.
    EXPECT_TRUE(Read("Sum", "Min").IsEmpty());
    EXPECT_TRUE(Read("Frac", "Max").IsEmpty());
    // Writing a SwissKnife does nothing.
    Write("Sum", Int(1));
    // Still 3+4 from the variables; the 1 written before has neither replaced the result nor
    // raised an error.
    EXPECT_EQ(Read("Sum").GetDouble(), 7.0);
}

// Feeds formulas from different kinds of node: a register, a floating value, a text and another
// formula.
TEST_F(FormulaNodeTest, SwissKnifeVariables) {
    Load(R"(
<IntSwissKnife Name="FromReg"><pVariable Name="R">Reg</pVariable><Formula>R*2</Formula></IntSwissKnife>
<IntSwissKnife Name="FromFloat"><pVariable Name="F">Flt</pVariable><Formula>F*3</Formula></IntSwissKnife>
<SwissKnife Name="FloatSum"><pVariable Name="F">Flt</pVariable><pVariable Name="T">Tiny</pVariable><Formula>F+T</Formula></SwissKnife>
<IntSwissKnife Name="FromText"><pVariable Name="S">Text</pVariable><Formula>S</Formula></IntSwissKnife>
<Float Name="Tiny"><Value>0.000001</Value></Float>
<String Name="Text"><Value>x</Value></String>
<IntSwissKnife Name="Chained"><pVariable Name="X">FromReg</pVariable><Formula>X+1</Formula></IntSwissKnife>
<IntSwissKnife Name="Access"><pVariable Name="A">Reg</pVariable><pVariable Name="B">Reg2</pVariable><Formula>A</Formula></IntSwissKnife>
<IntReg Name="Reg"><Address>0x10</Address><AccessMode>RW</AccessMode></IntReg>
<IntReg Name="Reg2"><Address>0x14</Address><AccessMode>RO</AccessMode></IntReg>
<Float Name="Flt"><Value>1.5</Value></Float>
)");
    // FromReg takes this as 21*2 = 42, and Chained takes FromReg's result in turn as 42+1 = 43, so
    // one register drives both reads.
    camera.registers[0x10] = 21;
    EXPECT_EQ(Read("FromReg").GetInt64(), 42);
    EXPECT_EQ(Read("Chained").GetInt64(), 43);
    // An integer formula computes in integers: a floating variable is truncated where it is read
    // (1.5*3 gives 3, as Aravis reads it), a floating formula takes it whole.
    EXPECT_EQ(Read("FromFloat").GetInt64(), 3);
    // The sum 1.5 + 0.000001 has no exact binary form, hence the tolerant comparison. It also
    // shows that the small term is not rounded away.
    EXPECT_DOUBLE_EQ(Read("FloatSum").GetDouble(), 1.500001);
    // A variable that holds text is an error the caller sees, unlike a malformed formula, which
    // reads as empty.
    ExpectException([&] { Read("FromText"); }, ZBK_ERROR_FAILED, "bad variant access");
    // elementOnly: the last variable's node answers, nothing is evaluated or read.
    camera.log.clear();
    EXPECT_EQ(Read("Access", "AccessMode", true).GetString(), "RO");
    EXPECT_TRUE(camera.log.empty());

    // Register reads fail from here on, so this part has to stay at the end of the test.
    camera.failReads = true;
    camera.log.clear();
    EXPECT_TRUE(Read("Chained").IsEmpty());
    // Chained reaches the register through FromReg. One log entry means that the failed access was
    // tried once and not repeated on the way back up, while the caller gets an empty value instead
    // of an exception.
    EXPECT_EQ(camera.log.size(), 1u);
}

// Reading a converter evaluates FormulaFrom with TO set to the value of the pValue node. Scaled
// adds a variable to that: TO*K is 5*4 = 20.
TEST_F(FormulaNodeTest, ConverterReads) {
    Load(R"(
<Converter Name="Half"><FormulaFrom>TO/2</FormulaFrom><FormulaTo>FROM*2</FormulaTo><pValue>Five</pValue></Converter>
<IntConverter Name="Third"><FormulaFrom>TO/3</FormulaFrom><FormulaTo>FROM</FormulaTo><pValue>One</pValue></IntConverter>
<Converter Name="Wrap"><FormulaFrom>TO</FormulaFrom><FormulaTo>FROM</FormulaTo><pValue>AllOnes</pValue></Converter>
<Converter Name="Scaled"><pVariable Name="K">Four</pVariable><FormulaFrom>TO*K</FormulaFrom><FormulaTo>FROM/K</FormulaTo><pValue>Five</pValue></Converter>
<Converter Name="NoValue"><FormulaFrom>TO+1</FormulaFrom><FormulaTo>FROM</FormulaTo></Converter>
<Converter Name="Broken"><FormulaFrom>(TO</FormulaFrom><FormulaTo>(FROM</FormulaTo><pValue>Five</pValue></Converter>
<Converter Name="Unreadable"><FormulaFrom>TO</FormulaFrom><pValue>Reg</pValue></Converter>
<Converter Name="FloatSource"><FormulaFrom>TO</FormulaFrom><pValue>Flt</pValue></Converter>
<Integer Name="Five"><Value>5</Value></Integer>
<Integer Name="Four"><Value>4</Value></Integer>
<Integer Name="One"><Value>1</Value></Integer>
<Integer Name="AllOnes"><Value>4294967295</Value></Integer>
<Float Name="Flt"><Value>1.5</Value></Float>
<IntReg Name="Reg"><Address>0x10</Address></IntReg>
<Converter Name="Inverse"><FormulaFrom>1000/TO</FormulaFrom><FormulaTo>1000/FROM</FormulaTo><pValue>Reg</pValue></Converter>
<Converter Name="InverseBounded"><FormulaFrom>1000/TO</FormulaFrom><FormulaTo>1000/FROM</FormulaTo><pValue>Bounded</pValue></Converter>
<Integer Name="Bounded"><Value>20</Value><Min>10</Min><Max>100</Max></Integer>
)");
    // Converted limits, in order whatever the slope; a bound that converts to no finite number (a division by
    // zero) leaves none.
    EXPECT_EQ(Read("InverseBounded", "Min").GetDouble(), 10.0);
    // 1000/TO falls as TO grows: the source minimum 10 converts to 100 and the source maximum 100
    // to 10, so the two results must change places to stay in order.
    EXPECT_EQ(Read("InverseBounded", "Max").GetDouble(), 100.0);
    EXPECT_TRUE(Read("Inverse", "Min").IsEmpty());
    EXPECT_TRUE(Read("Inverse", "Max").IsEmpty());
    EXPECT_EQ(Read("Half").GetDouble(), 2.5);
    // An IntConverter is an integer feature; a Converter keeps double precision.
    const Variant third = Read("Third");
    // The kind is checked as well as the number, since 1/3 has to be an integer 0 and not a
    // fraction that is cut only when it is fetched.
    EXPECT_EQ(third.kind, Variant::kInt64);
    EXPECT_EQ(third.GetInt64(), 0);
    // All 32 low bits are set in this value. It must arrive as a positive number and not as -1.
    EXPECT_EQ(Read("Wrap").GetDouble(), 4294967295.0);
    EXPECT_DOUBLE_EQ(Read("FloatSource").GetDouble(), 1.5);
    EXPECT_EQ(Read("Scaled").GetDouble(), 20.0);
    // Without a pValue node TO counts as 0, so TO+1 gives 1.
    EXPECT_EQ(Read("NoValue").GetDouble(), 1.0);
    EXPECT_TRUE(Read("Broken").IsEmpty());
    // Set last because it affects every later register read. A converter whose source register
    // fails raises the error, whereas a SwissKnife in the same position reads as empty. The
    // expected text ends in a period here, but not in the write test.
    camera.failReads = true;
    ExpectException([&] { Read("Unreadable"); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register.");
}

// Writing evaluates FormulaTo with FROM set to the written value and passes the result to the
// pValue node. Several converters share Target, so each check of its text reflects the latest
// successful write and the statements cannot be reordered freely.
TEST_F(FormulaNodeTest, ConverterWrites) {
    Load(R"(
<Converter Name="Double"><FormulaFrom>TO/2</FormulaFrom><FormulaTo>FROM*2</FormulaTo><pValue>Target</pValue></Converter>
<Converter Name="Same"><FormulaFrom>TO</FormulaFrom><FormulaTo>FROM</FormulaTo><pValue>Target</pValue></Converter>
<Converter Name="ToReg"><FormulaFrom>TO</FormulaFrom><FormulaTo>FROM*1000</FormulaTo><pValue>Reg</pValue></Converter>
<Converter Name="NoValue"><FormulaFrom>TO</FormulaFrom><FormulaTo>FROM</FormulaTo></Converter>
<Converter Name="Broken"><FormulaFrom>TO</FormulaFrom><FormulaTo>(FROM</FormulaTo><pValue>Target</pValue></Converter>
<Converter Name="ToFloat"><FormulaFrom>TO</FormulaFrom><FormulaTo>FROM/3</FormulaTo><pValue>FloatTarget</pValue></Converter>
<IntConverter Name="IntDouble"><FormulaFrom>TO/2</FormulaFrom><FormulaTo>FROM*2</FormulaTo><pValue>Target</pValue></IntConverter>
<Float Name="FloatTarget"><Value>0</Value></Float>
<Converter Name="BadVar"><pVariable Name="V">Text</pVariable><FormulaFrom>TO</FormulaFrom><FormulaTo>FROM+V</FormulaTo><pValue>Target</pValue></Converter>
<Integer Name="Target"><Value>0</Value></Integer>
<String Name="Text"><Value>x</Value></String>
<IntReg Name="Reg"><Address>0x20</Address></IntReg>
)");
    // 1.5*2 is 3: the value is truncated after the formula, not before it, which would have given
    // 2.
    Write("Double", Dbl(1.5));
    EXPECT_EQ(TextOf("Target", "Value"), "3");
    Write("Same", Dbl(1.9));
    EXPECT_EQ(TextOf("Target", "Value"), "1");
    // Truncation goes toward zero, so -1.9 becomes -1; rounding down would give -2.
    Write("Same", Dbl(-1.9));
    EXPECT_EQ(TextOf("Target", "Value"), "-1");
    // The fraction survives until the formula is done: 0.25*1000 is 250.
    Write("ToReg", Dbl(0.25));
    EXPECT_EQ(camera.registers[0x20], 250u);
    // With no node behind the converter there is nowhere to store the result, and the write must
    // simply pass without an exception.
    Write("NoValue", Dbl(1.0));
    // A floating node behind takes the converted value with every digit of a double; an integer one
    // truncated.
    Write("ToFloat", Dbl(1.0));
    // Seventeen significant digits are what a double needs to be read back unchanged from text.
    EXPECT_EQ(TextOf("FloatTarget", "Value"), "0.33333333333333331");
    // Target held -1 before, so the "0" shows that the tiny value was really written, and as a
    // plain integer without an exponent.
    Write("Same", Dbl(0.000000125));
    EXPECT_EQ(TextOf("Target", "Value"), "0");
    Write("IntDouble", Int(21));
    EXPECT_EQ(TextOf("Target", "Value"), "42");
    // Puts -1 into Target as a marker. The three failing writes that follow must leave it alone,
    // which the last check of Target confirms.
    Write("Same", Dbl(-1.9));
    // Text is refused even when it spells a number; it is not parsed.
    ExpectException([&] { Write("Same", Str("1")); }, ZBK_ERROR_FAILED, "bad variant access");
    ExpectException([&] { Write("BadVar", Dbl(1.0)); }, ZBK_ERROR_FAILED, "bad variant access");
    // Evaluation errors reach the caller on writes.
    EXPECT_THROW(Write("Broken", Dbl(1.0)), std::runtime_error);
    EXPECT_EQ(TextOf("Target", "Value"), "-1");
    // Register writes fail from here on, so this step comes last.
    camera.failWrites = true;
    ExpectException([&] { Write("ToReg", Dbl(1.0)); }, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER,
                    "failed to access register");
}

TEST_F(FormulaNodeTest, IntegerFormulasComputeInIntegersAndFloatingOnesInDoubles) {
    Load(R"(
<IntSwissKnife Name="IntHalves"><pVariable Name="V">Five</pVariable><Formula>(V/2)*2</Formula></IntSwissKnife>
<SwissKnife Name="FloatHalves"><pVariable Name="V">Five</pVariable><Formula>(V/2)*2</Formula></SwissKnife>
<IntSwissKnife Name="Exact"><pVariable Name="V">Big</pVariable><Formula>V+1</Formula></IntSwissKnife>
<IntSwissKnife Name="Address"><pVariable Name="I">Index</pVariable><pVariable Name="B">Bits</pVariable><Formula>((I * B) / 32) * 4</Formula></IntSwissKnife>
<IntConverter Name="IntConv"><pVariable Name="K">Five</pVariable><FormulaFrom>(TO/2)*2+K/2</FormulaFrom><FormulaTo>(FROM/2)*2+1</FormulaTo><pValue>Target</pValue></IntConverter>
<IntConverter Name="BigConv"><FormulaFrom>TO-1</FormulaFrom><FormulaTo>FROM+1</FormulaTo><pValue>Big</pValue></IntConverter>
<Converter Name="FloatConv"><pVariable Name="K">Five</pVariable><FormulaFrom>(TO/2)*2+K/2</FormulaFrom><FormulaTo>FROM*10</FormulaTo><pValue>Target</pValue></Converter>
<Integer Name="Five"><Value>5</Value></Integer>
<Integer Name="Index"><Value>5</Value></Integer>
<Integer Name="Bits"><Value>12</Value></Integer>
<Integer Name="Target"><Value>5</Value></Integer>
<Integer Name="Big"><Value>9007199254740993</Value></Integer>
)");
    EXPECT_EQ(Read("IntHalves").GetInt64(), 4);
    EXPECT_EQ(Read("FloatHalves").GetDouble(), 5.0);
    // Beyond 2^53 a double would lose the low bit.
    EXPECT_EQ(Read("Exact").GetInt64(), 9007199254740994);
    // An indexed register address (5 * 12 bits lie in the second word): 4, not 7.5.
    EXPECT_EQ(Read("Address").GetInt64(), 4);
    // Both directions of an IntConverter in integers: 4 + 2 on reads; 5 gives 5 on writes.
    EXPECT_EQ(Read("IntConv").GetInt64(), 6);
    // In integers (5/2)*2+1 is 4+1 = 5, where doubles would give 6. Target thus holds 5
    // afterwards, and the FloatConv read further down relies on that.
    Write("IntConv", Int(5));
    EXPECT_EQ(TextOf("Target", "Value"), "5");
    EXPECT_EQ(Read("BigConv").GetInt64(), 9007199254740992);
    // The result is odd and above 2^53, so a detour through a double would store a neighbouring
    // even number. This write changes Big, hence it follows the reads of Exact and BigConv, which
    // expect the loaded value.
    Write("BigConv", Int(9007199254740994));
    EXPECT_EQ(TextOf("Big", "Value"), "9007199254740995");
    // A Converter in doubles: 5 + 2.5 on reads; 2.57 gives 25.7, written to the integer truncated.
    EXPECT_EQ(Read("FloatConv").GetDouble(), 7.5);
    Write("FloatConv", Dbl(2.57));
    EXPECT_EQ(TextOf("Target", "Value"), "25");
}

TEST_F(FormulaNodeTest, ManyVariablesOfOneNameNeverGrowTheFormula) {
    // Variables are terms of the formula, never text pasted into it: twenty variables named "1", whose value
    // 1.1 holds that name twice, would double a substituted text on each round.
    std::string variables = "<pVariable Name=\"A\">Seed</pVariable>";
    // Repeating a name must not stop the node from loading or working.
    for (int i = 0; i < 20; ++i) {
        variables += "<pVariable Name=\"1\">Seed</pVariable>";
    }
    // The formula's literal 10 begins with the repeated name "1". It has to remain a number, which
    // the result 1*10 = 10 confirms.
    Load("<IntSwissKnife Name=\"K\">" + variables + "<Formula>A*10</Formula></IntSwissKnife>" +
         "<Float Name=\"Seed\"><Value>1.1</Value></Float>" + "<Converter Name=\"C\">" + variables +
         "<FormulaFrom>A+TO</FormulaFrom><FormulaTo>A*FROM</FormulaTo><pValue>Seed</pValue></Converter>");
    // An integer formula takes the floating variable truncated.
    EXPECT_EQ(Read("K").GetInt64(), 10);
    // A and TO both come from Seed here: 1.1+1.1.
    EXPECT_DOUBLE_EQ(Read("C").GetDouble(), 2.2);
    // Seed is both the variable A and the target, so the formula uses its old value, 1.1*2, before
    // the result replaces it. The reads above need the loaded 1.1 and therefore come first.
    Write("C", Dbl(2.0));
    EXPECT_EQ(TextOf("Seed", "Value"), "2.2000000000000002");
}

TEST_F(FormulaNodeTest, ConstantAndExpressionTermsComputeInTheFormulasNumberKind) {
    // Inside the XML, &lt; and &amp; stand for < and &, so Shift computes H<<BITS and LowBits
    // MASK&TO. Expressions may build on one another: in Kelvin, K uses C, which uses the variable
    // T.
    Load(R"(
<Integer Name="High"><Value>0</Value></Integer>
<Integer Name="Low"><Value>1000000000</Value></Integer>
<IntReg Name="Raw"><Address>0x10</Address><Length>4</Length></IntReg>
<IntSwissKnife Name="Shift"><pVariable Name="H">High</pVariable><Constant Name="BITS">32</Constant><Formula>H&lt;&lt;BITS</Formula></IntSwissKnife>
<IntSwissKnife Name="Joined"><pVariable Name="S">Shift</pVariable><pVariable Name="L">Low</pVariable><Formula>S|L</Formula></IntSwissKnife>
<IntSwissKnife Name="OnlyConstant"><Constant Name="K">0x20</Constant><Formula>K+1</Formula></IntSwissKnife>
<IntSwissKnife Name="Underscored"><pVariable Name="H">High</pVariable><Constant Name="SK_32">32</Constant><Formula>(H+1)&lt;&lt;SK_32</Formula></IntSwissKnife>
<IntSwissKnife Name="IntHalf"><Constant Name="K">7</Constant><Expression Name="HALF">K/2</Expression><Formula>HALF*2</Formula></IntSwissKnife>
<SwissKnife Name="FloatHalf"><Constant Name="K">7</Constant><Expression Name="HALF">K/2</Expression><Formula>HALF*2</Formula></SwissKnife>
<SwissKnife Name="Kelvin"><pVariable Name="T">Raw</pVariable><Constant Name="OFF">0</Constant><Expression Name="C">T*0.5-10</Expression><Expression Name="K">C+273.15</Expression><Formula>(OFF=0)?K:C</Formula></SwissKnife>
<IntConverter Name="LowBits"><Expression Name="MASK">(1&lt;&lt;4)-1</Expression><FormulaFrom>MASK&amp;TO</FormulaFrom><FormulaTo>MASK&amp;FROM</FormulaTo><pValue>Raw</pValue></IntConverter>
<SwissKnife Name="Fractional"><Constant Name="K">2.5</Constant><Formula>K*2</Formula></SwissKnife>
<IntSwissKnife Name="IntFractional"><Constant Name="K">2.5</Constant><Formula>K*2</Formula></IntSwissKnife>
<SwissKnife Name="Loop"><Expression Name="A">B+1</Expression><Expression Name="B">A+1</Expression><Formula>A</Formula></SwissKnife>
<SwissKnife Name="SelfLoop"><Expression Name="A">A</Expression><Formula>A</Formula></SwissKnife>
<SwissKnife Name="BadConstant"><Constant Name="K">x</Constant><Formula>K</Formula></SwissKnife>
)");
    // Kelvin turns this into 100*0.5-10 = 40 for C and 313.15 for K, which it returns because OFF
    // is 0. LowBits keeps the lowest four bits of 100, which are 4.
    camera.registers[0x10] = 100;
    struct Case {
        const char* node;
        Variant expected;
    };
    // The pairs show the effect of the number kind: K/2 with K = 7 is 3 in integers, giving 6, but
    // 3.5 in doubles, giving 7. Likewise the constant 2.5 counts as 2 in an integer formula, so
    // K*2 is 4 instead of 5.
    const Case cases[] = {
        {"Shift", Int(0)},
        {"Joined", Int(1000000000)},
        {"OnlyConstant", Int(33)},
        {"Underscored", Int(int64_t{1} << 32)},
        // An expression computes in the number kind of the formula that uses it.
        {"IntHalf", Int(6)},
        {"FloatHalf", Dbl(7.0)},
        {"Kelvin", Dbl(313.15)},
        {"LowBits", Int(4)},
        {"Fractional", Dbl(5.0)},
        {"IntFractional", Int(4)},
        // Expressions that refer to themselves, and constants that are no numbers, leave the formula without
        // a value.
        {"Loop", Variant()},
        {"SelfLoop", Variant()},
        {"BadConstant", Variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const Variant v = Read(c.node);
        EXPECT_EQ(v.kind, c.expected.kind);
        EXPECT_EQ(v.intValue, c.expected.intValue);
        EXPECT_DOUBLE_EQ(v.floatValue, c.expected.floatValue);
    }
    // 0x2F masked with 15 is 15, and this replaces the whole register; the higher bits of the
    // earlier 100 are not merged in. It follows the table because Kelvin and LowBits expect 100
    // there.
    Write("LowBits", Int(0x2F));
    EXPECT_EQ(camera.registers[0x10], 15u);
}

TEST_F(FormulaNodeTest, OnlyTheBranchTakenReadsItsVariablesAndNotANumberCarriesThrough) {
    Load(R"(
<IntReg Name="Divisor"><Address>0x20</Address><Length>4</Length></IntReg>
<IntReg Name="Costly"><Address>0x24</Address><Length>4</Length></IntReg>
<IntSwissKnife Name="Guarded"><pVariable Name="D">Divisor</pVariable><pVariable Name="C">Costly</pVariable><Formula>(D=0)?0:C/D</Formula></IntSwissKnife>
<FloatReg Name="Raw"><Address>0x30</Address><Length>4</Length></FloatReg>
<SwissKnife Name="Doubled"><pVariable Name="X">Raw</pVariable><Formula>X*2</Formula></SwissKnife>
<SwissKnife Name="Branch"><pVariable Name="X">Raw</pVariable><Formula>(0=1)?X:5</Formula></SwissKnife>
<SwissKnife Name="Twice"><pVariable Name="X">Raw</pVariable><Formula>X+X+X</Formula></SwissKnife>
<Converter Name="Scaled"><pVariable Name="X">Raw</pVariable><FormulaFrom>TO*X</FormulaFrom><FormulaTo>FROM/X</FormulaTo><pValue>Costly</pValue></Converter>
)");
    // Starts the count at zero so that the log holds just what the next read causes.
    camera.log.clear();
    EXPECT_EQ(Read("Guarded").GetInt64(), 0);
    // A fatal check, because the next line indexes the log. The single access is the divisor,
    // which reads as 0, so the branch with C/D is skipped and the costly register stays untouched.
    ASSERT_EQ(camera.log.size(), 1u);
    EXPECT_EQ(camera.log[0].address, 0x20u);
    camera.registers[0x20] = 4;
    camera.registers[0x24] = 20;
    // With a divisor of 4 the other branch is taken: 20/4 = 5.
    EXPECT_EQ(Read("Guarded").GetInt64(), 5);

    camera.registers[0x30] = 0x7fc00000;  // a quiet NaN
    EXPECT_TRUE(std::isnan(Read("Doubled").GetDouble()));
    // One such term is enough: 20*NaN is NaN, and it reaches the caller as a value, not as an
    // error or an empty result.
    EXPECT_TRUE(std::isnan(Read("Scaled").GetDouble()));
    camera.log.clear();
    EXPECT_EQ(Read("Branch").GetDouble(), 5.0);
    // The condition 0=1 is false, so X is not even fetched, and the NaN still in its register
    // cannot spoil the 5.
    EXPECT_TRUE(camera.log.empty());
    // A variable is read once per evaluation, however often the formula takes it.
    camera.registers[0x30] = 0x40000000;  // 2.0f
    EXPECT_EQ(Read("Twice").GetDouble(), 6.0);
    // The log was empty before this read, so the one entry belongs to it: X+X+X gives 2+2+2 = 6
    // from a single register access.
    EXPECT_EQ(camera.Count(FakeRegisterCamera::Kind::ReadRegister), 1u);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
