/*
 * Checks the layer below the nodes: the Variant that carries a value, the number reader for hex or
 * decimal text, and the simple types that turn an element's text into a Variant. The Variant tests
 * fix which kind each maker sets and which error a wrong access gives. The simple type tests then
 * go through the schema: node kind and element name give a type name, the type name gives a parser
 * object, and the parser gives the value. Malformed text yields a fallback value, not an
 * exception.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "NodeMapFixture.h"
#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"
#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

TEST(Variant, DefaultIsEmptyAndMakersSetOneField) {
    const Variant empty;
    // The numeric kinds are fixed here: 0 for empty, 2 for a double and 3 for a string.
    EXPECT_EQ(empty.kind, 0);
    EXPECT_EQ(empty.intValue, 0);
    EXPECT_EQ(empty.floatValue, 0.0);
    EXPECT_TRUE(empty.stringValue.empty());

    const Variant d = Variant::FromDouble(2.5);
    EXPECT_EQ(d.kind, 2);
    // A maker leaves the fields of other kinds at their defaults. The table tests rely on this
    // when they compare the fields of two Variants without looking at the kind first.
    EXPECT_EQ(d.intValue, 0);
    EXPECT_EQ(d.GetDouble(), 2.5);
    const Variant s = Variant::FromString("abc");
    // Assigned after construction, so that assignment, not the copy constructor, has to carry over
    // both the kind and the text.
    Variant copy;
    copy = s;
    EXPECT_EQ(copy.kind, 3);
    EXPECT_EQ(copy.GetString(), "abc");
    EXPECT_EQ(Variant::FromInt64(-7).GetInt64(), -7);
}

TEST(Variant, TypedAccessThrowsForEmptyAndOtherKinds) {
    const Variant empty;
    // All three hold the number one in some form. Access still fails across kinds, because the
    // getters check the kind and do not convert.
    const Variant i = Variant::FromInt64(1);
    const Variant d = Variant::FromDouble(1.0);
    const Variant s = Variant::FromString("1");
    for (const auto& [name, action] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"int of empty", [&] { (void)empty.GetInt64(); }},
             {"double of empty", [&] { (void)empty.GetDouble(); }},
             {"string of empty", [&] { (void)empty.GetString(); }},
         }) {
        SCOPED_TRACE(name);
        ExpectException(action, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    for (const auto& [name, action] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"int of double", [&] { (void)d.GetInt64(); }},
             {"int of string", [&] { (void)s.GetInt64(); }},
             {"double of int", [&] { (void)i.GetDouble(); }},
             {"string of int", [&] { (void)i.GetString(); }},
         }) {
        SCOPED_TRACE(name);
        ExpectException(action, ZBK_ERROR_FAILED, "bad variant access");
    }
}

TEST(NumberText, HexOrDecimalReadings) {
    // Every HexOrDecimal_t value is 64 bits wide (addresses, values, limits, offsets), as GenApi reads it.
    struct Case {
        const char* text;
        int64_t value;
    };
    // Too large a decimal stops at the nearest 64-bit limit, while hex gives the bit pattern, so
    // sixteen F digits read as -1. Values just past 32 bits catch narrowing: -4294967297 cut to 32
    // bits would be -1. Trailing text is ignored in "12abc", which gives 12, but a lower-case x
    // after another digit makes "1x10" read as 0.
    const Case cases[] = {
        {"0x10", 16},
        {"0X10", 0},  // only a lower-case x selects hex; decimal stops after the 0
        {"0x", 0},
        {"-1", -1},
        {"4294967295", 4294967295},
        {"0xFFFFFFFF", 4294967295},
        {"0x100000000", 4294967296},
        {"0xffffd0000000", 0xffffd0000000},
        {"4294967296", 4294967296},
        {"-4294967297", -4294967297},
        {"9223372036854775807", 9223372036854775807},
        {"0x7FFFFFFFFFFFFFFF", 9223372036854775807},
        {"0xFFFFFFFFFFFFFFFF", -1},  // the 64-bit pattern
        {"0x"
         "FFFFFFFFFFFFFFFFFF",
         -1},
        {"99999999999999999999", 9223372036854775807},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {"abc", 0},
        {"", 0},
        {"1x10", 0},
        {"  42", 42},
        {" \t0x20 ", 32},  // the schema allows white space around the literal
        {"12abc", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseHexOrDecimal(c.text), c.value);
    }
}

// Each simple type over one literal child, reached through the schema the way
// the nodes reach it.
class SimpleTypeTest : public NodeMapTest {};

TEST_F(SimpleTypeTest, ParsersByElementType) {
    struct Case {
        const char* node;     // node kind
        const char* element;  // child element
        const char* text;
        Variant expected;
    };
    // Enumerated texts are matched with case, and an unknown one gives the first choice:
    // "hexnumber" reads as IR_Linear and "bigendian" as LittleEndian. Floats skip leading blanks
    // and stop at the first character that does not fit, so "  2.5e1xyz" is 25. Numeric booleans
    // behave as if cut to an integer and tested for being positive: 2 is true, while 0.9 and -1
    // are false.
    const std::vector<Case> cases = {
        {"Integer", "Value", "0x10", Int(16)},
        {"Integer", "Value", "0X10", Int(0)},
        {"Integer", "Value", "-1", Int(-1)},
        {"Integer", "Value", "4294967295", Int(4294967295)},
        {"Integer", "Value", "0xffffd0000000", Int(0xffffd0000000)},
        {"Integer", "Min", "-4294967296", Int(-4294967296)},
        {"Integer", "Max", "0x7FFFFFFFFFFFFFFF", Int(9223372036854775807)},
        {"IntReg", "Address", "0x100000000", Int(4294967296)},
        {"Boolean", "OnValue", "0x100000000", Int(4294967296)},
        {"EnumEntry", "Value", "-0", Int(0)},
        {"Command", "CommandValue", "12345678901", Int(12345678901)},
        {"Integer", "Value", "", Int(0)},
        {"Integer", "Inc", "0x100000000", Int(4294967296)},  // PositiveHexOrDecimal_t is 64-bit
        {"Integer", "Representation", "Linear", Int(IR_Linear)},
        {"Integer", "Representation", "HexNumber", Int(IR_HexNumber)},
        {"Integer", "Representation", "MACAddress", Int(IR_MACAddress)},
        {"Integer", "Representation", "hexnumber", Int(IR_Linear)},
        {"Float", "Representation", "Logarithmic", Int(FR_Logarithmic)},
        {"Float", "Representation", "PureNumber", Int(FR_PureNumber)},
        {"Float", "Representation", "Other", Int(FR_Linear)},
        {"IntReg", "Endianess", "BigEndian", Int(BigEndian)},
        {"IntReg", "Endianess", "bigendian", Int(LittleEndian)},
        {"IntReg", "Sign", "", Int(Signed)},
        {"IntReg", "Sign", "Unsigned", Int(Unsigned)},
        {"IntReg", "AccessMode", "RO", Str("RO")},
        {"Integer", "Visibility", "Expert", Str("Expert")},
        {"Float", "Value", "  2.5e1xyz", Dbl(25.0)},
        {"Float", "Value", "nonsense", Dbl(0.0)},
        {"Boolean", "Value", "true", Int(1)},
        {"Boolean", "Value", "false", Int(0)},
        {"Boolean", "Value", "1", Int(1)},
        {"Boolean", "Value", "2", Int(1)},
        {"Boolean", "Value", "0.5", Int(0)},
        {"Boolean", "Value", "0.9", Int(0)},
        {"Boolean", "Value", "-1", Int(0)},
        {"String", "Value", "text with  spaces", Str("text with  spaces")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + "/" + c.element + " '" + c.text + "'");
        Load(std::string("<") + c.node + " Name=\"N\"><" + c.element + ">" + c.text + "</" + c.element +
             "></" + c.node + ">");
        // Fetched again after each Load, because the pointer refers to an element of the
        // description just loaded.
        tinyxml2::XMLElement* child = map.FindNode("N")->FirstChildElement(c.element);
        // The type depends on the node kind as well as the element name: Value is a number under
        // Integer, a truth value under Boolean and plain text under String.
        const ElementPtr parser = map.CreateSchemaElement(map.GetElementSchemaType(c.node, c.element), child);
        // Creation gives a null pointer for a type without a parser, so this has to stop the test
        // before the pointer is used.
        ASSERT_TRUE(parser);
        EXPECT_TRUE(parser->IsSimpleType());
        const Variant v = parser->GetValue("", false);
        EXPECT_EQ(v.kind, c.expected.kind);
        EXPECT_EQ(v.intValue, c.expected.intValue);
        // Exact comparison is fine here, as the expected doubles, 25.0 and 0.0, have exact binary
        // forms.
        EXPECT_EQ(v.floatValue, c.expected.floatValue);
        EXPECT_EQ(v.stringValue, c.expected.stringValue);
    }
}

TEST_F(SimpleTypeTest, ElementWithoutTextIsEmptyText) {
    Load("<IntReg Name=\"R\"><Sign/><Endianess/><AccessMode/></IntReg>");
    EXPECT_EQ(Read("R", "Sign", true).GetInt64(), Signed);
    EXPECT_EQ(Read("R", "Endianess", true).GetInt64(), LittleEndian);
    // The result is a string Variant with no characters, not an empty Variant, for which GetString
    // would throw.
    EXPECT_EQ(Read("R", "AccessMode", true).GetString(), "");
}

TEST_F(SimpleTypeTest, TypesWithoutParserGiveNoObject) {
    Load("<Integer Name=\"N\"><pValue>X</pValue></Integer>");
    tinyxml2::XMLElement* child = map.FindNode("N")->FirstChildElement("pValue");
    // The element passed in is a valid one, so the null result comes from the type name alone. The
    // list mixes simple types with the types of whole nodes.
    for (const char* type : {"CName_t", "YesNo_t", "nonNegativeHexOrDecimal_t", "BooleanType", "CommandType",
                             "EnumerationType", "StructRegType", "SwissKnifeType", ""}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(map.CreateSchemaElement(type, child));
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
