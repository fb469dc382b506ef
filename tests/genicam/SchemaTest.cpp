/*
 * Checks how a GenICam XML schema is read into lookup tables and whether the copy built into the
 * library answers the questions asked of it. Most tests query one shared embedded instance through
 * two small helpers, while the others load a short hand-written schema, the schema file of the
 * source tree or deliberately unusable input into their own instance. The tables hold type
 * records, each with a node kind and a list of child entries, and a lookup goes from node kind and
 * child name to a type name, with an empty string meaning no answer. The last part walks camera
 * description files, gathers the distinct parent and child pairs that occur in them and puts each
 * pair to the same lookup.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/EmbeddedSchema.h"
#include "ZembrakCameraAPI/GenICam/internal/Schema.h"
#include "ZembrakCameraAPI/GenICam/internal/XMLBase.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

// The reference points into the shared instance, so it relies on that instance outliving the
// pointer this call returns. LoadsOnceAndIsShared is the test that asserts the pointer is not
// null.
const Schema& Embedded() {
    return *SharedEmbeddedSchema();
}

// Does a linear search by exact type name, such as "IntegerType", not by node kind such as
// "Integer". The result points into the schema's own table, so it is usable only while that schema
// keeps the table; an unknown name gives nullptr.
const NodeRecord* FindType(const Schema& schema, const std::string& name) {
    const auto& types = schema.Types();
    const auto it =
        std::find_if(types.begin(), types.end(), [&](const NodeRecord& r) { return r.name == name; });
    return it != types.end() ? &*it : nullptr;
}

TEST(EmbeddedSchema, LoadsOnceAndIsShared) {
    const auto first = SharedEmbeddedSchema();
    const auto second = SharedEmbeddedSchema();
    ASSERT_NE(first, nullptr);
    // Comparing addresses proves that both calls hand out one object, not two equal parses.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_FALSE(first->Types().empty());
    const std::string_view text = EmbeddedSchemaText();
    EXPECT_NE(text.find("id=\"GenApiSchema_1_1\""), std::string_view::npos);
    // The view must cover the text alone: a terminating zero counted in its length would show up
    // here.
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
}

TEST(EmbeddedSchema, MatchesAFreshParseOfItsText) {
    Schema fresh;
    // The view is copied into a string first, and the parse goes into a separate Schema, so the
    // shared one is not touched.
    ASSERT_EQ(fresh.OpenFromMem(std::string(EmbeddedSchemaText())), 0);
    // This has to be an ASSERT, because the loop below indexes both tables with the same counter.
    ASSERT_EQ(fresh.Types().size(), Embedded().Types().size());
    for (std::size_t i = 0; i < fresh.Types().size(); ++i) {
        // Comparing index by index also fixes the order of the types, not just the set of names.
        EXPECT_EQ(fresh.Types()[i].name, Embedded().Types()[i].name);
        EXPECT_EQ(fresh.Types()[i].nodeKind, Embedded().Types()[i].nodeKind);
        EXPECT_EQ(fresh.Types()[i].complex.elements.size(), Embedded().Types()[i].complex.elements.size());
    }
}

TEST(EmbeddedSchema, TypeTableHasTheSchemasShape) {
    const auto& types = Embedded().Types();
    EXPECT_EQ(types.size(), 56u);
    // Both halves are counted so that a type filed under the wrong kind is noticed even when the
    // total stays right: 25 simple and 31 complex make 56.
    const auto simple = std::count_if(types.begin(), types.end(),
                                      [](const NodeRecord& r) { return r.kind == NodeRecord::kSimpleType; });
    EXPECT_EQ(simple, 25);
    EXPECT_EQ(types.size() - simple, 31u);
    // A record has room for both descriptions, but only the one selected by its kind is filled.
    // The other must stay empty, so code has to look at the kind before it reads either part.
    for (const NodeRecord& r : types) {
        if (r.kind == NodeRecord::kSimpleType) {
            EXPECT_EQ(r.simple.name, r.name);
            EXPECT_TRUE(r.complex.elements.empty());
        } else {
            EXPECT_EQ(r.complex.name, r.name);
            EXPECT_TRUE(r.simple.name.empty());
        }
    }
}

TEST(EmbeddedSchema, IntegerTypeEntriesAndContexts) {
    const NodeRecord* integer = FindType(Embedded(), "IntegerType");
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->kind, NodeRecord::kComplexType);
    EXPECT_EQ(integer->nodeKind, "Integer");
    // The count covers the entries pulled in from referenced groups as well as those the type
    // declares itself.
    EXPECT_EQ(integer->complex.elements.size(), 35u);
    ASSERT_EQ(integer->complex.attributes.size(), 4u);
    // The order matters here, since each name is compared with the attribute at the same index.
    const std::vector<std::string> attributeNames = {"Name", "NameSpace", "MergePriority", "ExposeStatic"};
    for (std::size_t i = 0; i < attributeNames.size(); ++i) {
        EXPECT_EQ(integer->complex.attributes[i].name, attributeNames[i]);
        EXPECT_EQ(integer->complex.attributes[i].context, "NodeAttributeTemplate");
    }
    const auto& elements = integer->complex.elements;
    // ValueIndexed has an inline type and therefore no entry.
    EXPECT_TRUE(std::none_of(elements.begin(), elements.end(),
                             [](const ElementRecord& e) { return e.name == "ValueIndexed"; }));
    // Returns a copy of the first entry with that name, or a default-constructed record when there
    // is none, so the checks below can read a field without testing for a missing entry.
    const auto entry = [&](const std::string& name) {
        const auto it = std::find_if(elements.begin(), elements.end(),
                                     [&](const ElementRecord& e) { return e.name == name; });
        return it != elements.end() ? *it : ElementRecord{};
    };
    // The context is the name of the group through which an entry came into the type. Entries
    // declared directly in the type have an empty context, as Value does below.
    EXPECT_EQ(entry("ToolTip").context, "NodeElementTemplate");
    EXPECT_EQ(entry("Visibility").context, "NodeElementTemplate");
    EXPECT_EQ(entry("ImposedAccessMode").context, "NodeElementTemplate");
    EXPECT_EQ(entry("Value").context, "");
    EXPECT_EQ(entry("Value").type, "HexOrDecimal_t");
    EXPECT_EQ(entry("pValue").context, "");
    // Template entries come first, in schema order.
    EXPECT_EQ(elements.front().name, "Extension");
    // A type's entries keep the order in which the schema lists them, with a group expanded at the
    // place of its reference. The template group is referenced first, so its entries lead the list
    // and the type's own pSelected closes it.
    EXPECT_EQ(elements.front().context, "NodeElementTemplate");
    EXPECT_EQ(elements.back().name, "pSelected");
}

TEST(EmbeddedSchema, SimpleTypeFacets) {
    const NodeRecord* hex = FindType(Embedded(), "HexOrDecimal_t");
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex->kind, NodeRecord::kSimpleType);
    // The name has no "Type" in it to drop, so the node kind equals the type name.
    EXPECT_EQ(hex->nodeKind, "HexOrDecimal_t");
    // The base is kept as written, with its "xs:" prefix; later checks use that prefix to
    // recognise built-in types.
    EXPECT_EQ(hex->simple.base, "xs:string");
    EXPECT_TRUE(hex->simple.enumerations.empty());
    EXPECT_FALSE(hex->simple.pattern.empty());

    const NodeRecord* representation = FindType(Embedded(), "IntRepresentation_t");
    ASSERT_NE(representation, nullptr);
    std::vector<std::string> values;
    // Each enumeration is a pair of value and documentation text. Only the values are collected,
    // and the comparison below depends on their order.
    for (const auto& [value, doc] : representation->simple.enumerations) {
        values.push_back(value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber",
                                                "IPV4Address", "MACAddress"}));

    const NodeRecord* floatLength = FindType(Embedded(), "FloatLength_t");
    ASSERT_NE(floatLength, nullptr);
    ASSERT_EQ(floatLength->simple.enumerations.size(), 2u);
    // Enumeration values stay text even when they look like numbers, so the comparison is with "4"
    // and not with 4.
    EXPECT_EQ(floatLength->simple.enumerations[0].first, "4");
    EXPECT_EQ(floatLength->simple.enumerations[1].first, "8");

    const NodeRecord* access = FindType(Embedded(), "Access_t");
    ASSERT_NE(access, nullptr);
    ASSERT_EQ(access->simple.enumerations.size(), 3u);
    // The second half of the pair is the documentation attached to the value.
    EXPECT_EQ(access->simple.enumerations[0], (std::pair<std::string, std::string>{"RO", "Read only"}));

    const NodeRecord* merge = FindType(Embedded(), "MergePriority_t");
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->simple.base, "xs:integer");
    // The limits are converted to integers, sign included, which gives the range -1 to 1.
    EXPECT_EQ(merge->simple.minInclusive, -1);
    EXPECT_EQ(merge->simple.maxInclusive, 1);
    EXPECT_EQ(FindType(Embedded(), "nonEmptyString_t")->simple.minLength, 1);
}

TEST(EmbeddedSchema, NodeKindsComeFromTheNodesTemplateOrTheTypeName) {
    const auto& nodes = Embedded().NodesTemplate();
    // The entries of this group map an element name to its type, and that is where node kinds are
    // taken from first.
    EXPECT_EQ(nodes.size(), 24u);
    for (const auto& e : nodes) {
        EXPECT_EQ(e.context, "NodesTemplate");
    }
    // DcamLockType shows which source wins: its kind is AdvFeatureLock, which cannot be made from
    // the type name. Where no node element uses a type, the kind is the type name without "Type",
    // so GroupType becomes Group, and a name without that word, such as HexOrDecimal_t, stays
    // whole.
    const std::pair<const char*, const char*> kinds[] = {
        {"IntegerType", "Integer"},
        {"DcamLockType", "AdvFeatureLock"},
        {"StructEntryType", "StructEntry"},
        {"pIndexType", "pIndex"},
        {"EnumEntryType", "EnumEntry"},
        {"SmartFeatureType", "SmartFeature"},
        {"GroupType", "Group"},
        {"HexOrDecimal_t", "HexOrDecimal_t"},
    };
    for (const auto& [type, kind] : kinds) {
        const NodeRecord* record = FindType(Embedded(), type);
        ASSERT_NE(record, nullptr) << type;
        EXPECT_EQ(record->nodeKind, kind) << type;
    }
}

// Every (node kind, child element) question the node map asks.
TEST(EmbeddedSchema, AnswersTheNodeMapsLookups) {
    // Each row holds node kind, child element and expected type. The same child can have different
    // types under different kinds: pIndex is a CName_t under Integer but a pIndexType under
    // IntReg, and Value is HexOrDecimal_t under Integer but xs:float under Float. The empty
    // answers at the end cover a child with an inline type (ValueIndexed), an attribute asked for
    // as an element (Name), children the kind does not have, and an unknown kind.
    const std::tuple<const char*, const char*, const char*> lookups[] = {
        // Literal values and their limits.
        {"Integer", "Value", "HexOrDecimal_t"},
        {"Integer", "ValueDefault", "HexOrDecimal_t"},
        {"Integer", "Min", "HexOrDecimal_t"},
        {"Integer", "Max", "HexOrDecimal_t"},
        {"Integer", "Inc", "PositiveHexOrDecimal_t"},
        {"Integer", "Representation", "IntRepresentation_t"},
        {"Integer", "Unit", "xs:string"},
        {"Integer", "pValue", "CName_t"},
        {"Integer", "pMin", "CName_t"},
        {"Integer", "pIndex", "CName_t"},
        {"Float", "Value", "xs:float"},
        {"Float", "Min", "xs:float"},
        {"Float", "Max", "xs:float"},
        {"Float", "Inc", "xs:float"},
        {"Float", "ValueDefault", "xs:float"},
        {"Float", "Representation", "FloatRepresentation_t"},
        {"Float", "Unit", "xs:string"},
        {"Boolean", "Value", "xs:boolean"},
        {"Boolean", "OnValue", "HexOrDecimal_t"},
        {"String", "Value", "xs:string"},
        {"Enumeration", "EnumEntry", "EnumEntryType"},
        {"Enumeration", "Value", "HexOrDecimal_t"},
        {"EnumEntry", "Value", "HexOrDecimal_t"},
        {"EnumEntry", "NumericValue", "xs:float"},
        {"Command", "Value", "HexOrDecimal_t"},
        {"Command", "CommandValue", "HexOrDecimal_t"},
        {"Command", "pCommandValue", "CName_t"},
        {"Category", "pFeature", "CName_t"},
        // Access and visibility of every node kind the node map builds.
        {"Integer", "ImposedAccessMode", "Access_t"},
        {"Integer", "Visibility", "Visibility_t"},
        {"Float", "Visibility", "Visibility_t"},
        {"Boolean", "ImposedAccessMode", "Access_t"},
        {"String", "Visibility", "Visibility_t"},
        {"Enumeration", "ImposedAccessMode", "Access_t"},
        {"EnumEntry", "Visibility", "Visibility_t"},
        {"Command", "Visibility", "Visibility_t"},
        {"Category", "Visibility", "Visibility_t"},
        {"IntSwissKnife", "Visibility", "Visibility_t"},
        {"SwissKnife", "ImposedAccessMode", "Access_t"},
        {"Converter", "Visibility", "Visibility_t"},
        {"IntConverter", "ImposedAccessMode", "Access_t"},
        {"StringReg", "Visibility", "Visibility_t"},
        {"Integer", "DisplayName", "xs:string"},
        {"Integer", "ToolTip", "xs:string"},
        {"Integer", "Description", "xs:string"},
        {"Integer", "pIsLocked", "CName_t"},
        {"Integer", "pIsImplemented", "CName_t"},
        // Registers.
        {"IntReg", "Address", "HexOrDecimal_t"},
        {"IntReg", "Length", "PositiveHexOrDecimal_t"},
        {"IntReg", "Endianess", "Endianess_t"},
        {"IntReg", "Sign", "Sign_t"},
        {"IntReg", "AccessMode", "Access_t"},
        {"IntReg", "pAddress", "CName_t"},
        {"IntReg", "pIndex", "pIndexType"},
        {"IntReg", "Representation", "IntRepresentation_t"},
        {"MaskedIntReg", "Address", "HexOrDecimal_t"},
        {"MaskedIntReg", "Endianess", "Endianess_t"},
        {"MaskedIntReg", "Sign", "Sign_t"},
        {"MaskedIntReg", "AccessMode", "Access_t"},
        {"FloatReg", "Address", "HexOrDecimal_t"},
        {"FloatReg", "Endianess", "Endianess_t"},
        {"FloatReg", "AccessMode", "Access_t"},
        {"StructReg", "Address", "HexOrDecimal_t"},
        {"StructReg", "Endianess", "Endianess_t"},
        {"StructReg", "AccessMode", "Access_t"},
        {"StructReg", "StructEntry", "StructEntryType"},
        {"StringReg", "Address", "HexOrDecimal_t"},
        {"StringReg", "Length", "PositiveHexOrDecimal_t"},
        {"StringReg", "pLength", "CName_t"},
        {"StringReg", "AccessMode", "Access_t"},
        // Formula nodes.
        {"IntSwissKnife", "Formula", "xs:string"},
        {"IntSwissKnife", "pVariable", "pVariableType"},
        {"SwissKnife", "Formula", "xs:string"},
        {"Converter", "FormulaFrom", "xs:string"},
        {"Converter", "FormulaTo", "xs:string"},
        {"Converter", "pValue", "CName_t"},
        {"IntConverter", "FormulaFrom", "xs:string"},
        {"IntConverter", "Representation", "IntRepresentation_t"},
        // Questions without an answer.
        {"Integer", "ValueIndexed", ""},
        {"Integer", "Name", ""},
        {"IntReg", "Name", ""},
        {"Integer", "IsLocked", ""},
        {"EnumEntry", "IsImplemented", ""},
        {"Integer", "AccessMode", ""},
        {"NoSuchKind", "Value", ""},
        {"Integer", "NoSuchElement", ""},
    };
    for (const auto& [kind, element, type] : lookups) {
        // EXPECT keeps the loop going, so one run reports each wrong row by kind and element.
        EXPECT_EQ(Embedded().GetElementType(kind, element), type) << kind << "/" << element;
    }
}

TEST(EmbeddedSchema, EveryNodeKindCarriesTheCommonElements) {
    // These kinds must answer for address, length, access mode and port in addition to the
    // elements common to all nodes.
    const std::set<std::string> registers = {"IntReg",    "MaskedIntReg", "FloatReg",
                                             "StringReg", "Register",     "StructReg"};
    // The kinds are read from the schema and not listed here, so a node element added to the
    // template group is checked without a change to this test.
    for (const ElementRecord& node : Embedded().NodesTemplate()) {
        const std::string& kind = node.name;
        EXPECT_EQ(Embedded().GetElementType(kind, "Visibility"), "Visibility_t") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "ImposedAccessMode"), "Access_t") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "ToolTip"), "xs:string") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "DisplayName"), "xs:string") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "Description"), "xs:string") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "pIsImplemented"), "CName_t") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "pIsLocked"), "CName_t") << kind;
        EXPECT_EQ(Embedded().GetElementType(kind, "pInvalidator"), "CName_t") << kind;
        if (registers.count(kind) != 0) {
            EXPECT_EQ(Embedded().GetElementType(kind, "Address"), "HexOrDecimal_t") << kind;
            EXPECT_EQ(Embedded().GetElementType(kind, "pAddress"), "CName_t") << kind;
            EXPECT_EQ(Embedded().GetElementType(kind, "Length"), "PositiveHexOrDecimal_t") << kind;
            EXPECT_EQ(Embedded().GetElementType(kind, "AccessMode"), "Access_t") << kind;
            EXPECT_EQ(Embedded().GetElementType(kind, "pPort"), "CName_t") << kind;
        }
    }
}

TEST(EmbeddedSchema, EveryReferencedTypeIsBuiltInOrDefined) {
    std::set<std::string> defined;
    // The set is filled completely before any reference is checked, because a type may refer to
    // one defined further down.
    for (const NodeRecord& r : Embedded().Types()) {
        // insert reports false in its second member when the name is already present. Type names
        // must be unique, since a search by name stops at the first match.
        EXPECT_TRUE(defined.insert(r.name).second) << "defined twice: " << r.name;
    }
    const auto check = [&](const ElementRecord& e, const std::string& owner) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: "xs:string" gives 0, while "CName_t" gives npos.
        const bool builtIn = e.type.rfind("xs:", 0) == 0;
        EXPECT_TRUE(builtIn || defined.count(e.type) != 0) << owner << "/" << e.name << ": " << e.type;
    };
    for (const NodeRecord& r : Embedded().Types()) {
        for (const auto& e : r.complex.elements) {
            check(e, r.name);
        }
        for (const auto& e : r.complex.attributes) {
            check(e, r.name);
        }
        if (r.kind == NodeRecord::kSimpleType) {
            // Simple types must restrict a built-in type directly, so finding the base of a value
            // never takes more than one step.
            EXPECT_EQ(r.simple.base.rfind("xs:", 0), 0u) << r.name;
        }
    }
    // The node elements are kept in a table of their own, so their types are checked separately
    // from the type records.
    for (const auto& e : Embedded().NodesTemplate()) {
        check(e, "NodesTemplate");
    }
}

TEST(Schema, FindChildByNameMatchesAnyNameKeyIgnoringCaseButNotTheValue) {
    XMLBase doc;
    ASSERT_EQ(doc.OpenFromMem(R"(<r>
        <a id="x" NAME="first"/>
        <b Name="second"/>
        <c name="Third"/>
        <d other="fourth" name="fourth"/>
        <e name="second"/>
    </r>)"),
              0);
    // Any spelling of the attribute key counts (NAME, Name, name), but the value must match
    // exactly, so "third" does not find "Third". Of several matches the first child wins, which is
    // b and not e for "second". The "x" of the id attribute is no match, and a null parent gives
    // nullptr.
    const tinyxml2::XMLElement* root = doc.Document()->FirstChildElement("r");
    EXPECT_STREQ(Schema::FindChildByName(root, "first")->Name(), "a");
    EXPECT_STREQ(Schema::FindChildByName(root, "second")->Name(), "b");
    EXPECT_STREQ(Schema::FindChildByName(root, "fourth")->Name(), "d");
    EXPECT_EQ(Schema::FindChildByName(root, "third"), nullptr);
    EXPECT_EQ(Schema::FindChildByName(root, "x"), nullptr);
    EXPECT_EQ(Schema::FindChildByName(nullptr, "first"), nullptr);
}

// Packs the edge cases of the reader into one schema: a group that refers to itself, a reference
// to a group that is not defined, an element with an inline type, one with no type, an attribute
// declared directly in a type, numeric facets that do not parse cleanly, and a repeated pattern.
// The test below expects exact entries and positions, so any change here has to be carried over to
// it.
const char* const kSmallSchema = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:group name="NodesTemplate"><xs:choice>
    <xs:element name="Thing" type="WidgetType"/>
  </xs:choice></xs:group>
  <xs:group name="Loop"><xs:sequence>
    <xs:element name="Looped" type="xs:string"/>
    <xs:group ref="Loop"/>
  </xs:sequence></xs:group>
  <xs:complexType name="WidgetType">
    <xs:sequence>
      <xs:element name="Size" type="Count_t"/>
      <xs:element name="Inline"><xs:complexType><xs:sequence>
        <xs:element name="Nested" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="Untyped"/>
      <xs:group ref="Loop"/>
      <xs:group ref="Missing"/>
    </xs:sequence>
    <xs:attribute name="Direct" type="xs:string"/>
  </xs:complexType>
  <xs:simpleType name="Count_t">
    <xs:restriction base="xs:integer">
      <xs:minInclusive value=" -12abc"/>
      <xs:maxInclusive value="99999999999"/>
      <xs:minLength value="abc"/>
      <xs:pattern value="first"/>
      <xs:pattern value="second"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:complexType name="TypeTypeType"><xs:sequence/></xs:complexType>
</xs:schema>)";

TEST(Schema, ReadsAHandWrittenSchemaAndStopsAtCyclicGroups) {
    Schema schema;
    ASSERT_EQ(schema.OpenFromMem(kSmallSchema), 0);
    // Only the named top-level types become records; the two groups and the inline type do not.
    // Records follow document order, which the indexes below depend on.
    ASSERT_EQ(schema.Types().size(), 3u);
    const NodeRecord& widget = schema.Types()[0];
    // The kind comes from the element that uses the type, Thing, and not from the type name, which
    // would give Widget.
    EXPECT_EQ(widget.nodeKind, "Thing");
    std::vector<std::tuple<std::string, std::string, std::string>> entries;
    for (const auto& e : widget.complex.elements) {
        entries.emplace_back(e.name, e.context, e.type);
    }
    // The inline type's elements are walked; the self-referencing group is expanded once.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"Size", "", "Count_t"},
        {"Nested", "", "xs:string"},
        {"Looped", "Loop", "xs:string"},
    };
    // Inline and Untyped have no type name and so yield no entry of their own, and the reference
    // to the undefined group adds nothing. Without a stop at the self-reference, expanding Loop
    // would never end.
    EXPECT_EQ(entries, expected);
    // The attribute named Direct is declared in the type itself and yields no entry, unlike the
    // attributes of IntegerType, which carry a group name as context.
    EXPECT_TRUE(widget.complex.attributes.empty());

    const NodeRecord& count = schema.Types()[1];
    EXPECT_EQ(count.simple.base, "xs:integer");
    // The number is read from the front of the text: the leading space is skipped and reading ends
    // at "abc", so " -12abc" gives -12.
    EXPECT_EQ(count.simple.minInclusive, -12);
    // 99999999999 does not fit a 32-bit int and is clamped to the largest one.
    EXPECT_EQ(count.simple.maxInclusive, 2147483647);
    // Text without a leading number gives 0 and does not make the load fail.
    EXPECT_EQ(count.simple.minLength, 0);
    // A single pattern is stored, so a later one replaces an earlier one.
    EXPECT_EQ(count.simple.pattern, "second");
    // Nothing is left of TypeTypeType once each "Type" is removed, so an empty node kind is
    // possible.
    EXPECT_EQ(schema.Types()[2].nodeKind, "");
    EXPECT_EQ(schema.GetElementType("Thing", "Size"), "Count_t");
}

TEST(Schema, FailedLoadKeepsThePreviousTables) {
    Schema schema;
    ASSERT_EQ(schema.OpenFromMem(kSmallSchema), 0);
    // Stdout is captured around the failing parse so that anything it prints stays out of the test
    // output. The capture must be ended by the matching call below, whose text is dropped on
    // purpose.
    testing::internal::CaptureStdout();
    EXPECT_EQ(schema.OpenFromMem("<xs:schema"), -1);
    testing::internal::GetCapturedStdout();
    // A load that returns -1 must leave types and lookups as the earlier successful load set them.
    // The same holds for malformed text and for a file that cannot be opened.
    EXPECT_EQ(schema.Types().size(), 3u);
    EXPECT_EQ(schema.GetElementType("Thing", "Size"), "Count_t");
    EXPECT_EQ(schema.Open("/nonexistent/schema.xsd"), -1);
    EXPECT_EQ(schema.Types().size(), 3u);
}

TEST(Schema, OpensTheSchemaFileOfTheSourceTree) {
    Schema schema;
    // The directory macro must be a string literal, because it is joined to the path at compile
    // time.
    ASSERT_EQ(schema.Open(ZBK_SOURCE_DIR "/ZembrakCameraAPI/GenICam/schema/GenApiSchema_Version_1_1.xsd"), 0);
    // Equal type counts tie the schema file on disk to the embedded text, so adding or removing a
    // type in just one of them fails here.
    EXPECT_EQ(schema.Types().size(), Embedded().Types().size());
    EXPECT_EQ(schema.GetElementType("IntReg", "Length"), "PositiveHexOrDecimal_t");
}

TEST(Schema, TextWithoutASchemaRootGivesEmptyTables) {
    Schema schema;
    // Well-formed XML with a different root is not a load error: the result is 0, the tables are
    // empty and each lookup gives an empty string. Callers cannot tell from the return value alone
    // that a schema was found.
    EXPECT_EQ(schema.OpenFromMem("<RegisterDescription/>"), 0);
    EXPECT_TRUE(schema.Types().empty());
    EXPECT_TRUE(schema.NodesTemplate().empty());
    EXPECT_EQ(schema.GetElementType("Integer", "Value"), "");
}

// Every (node kind, child element) pair in the real camera descriptions (and in
// our own description holding every node kind) must be answered by the schema,
// except the elements the schema declares with inline types.
class CameraDescriptions : public testing::TestWithParam<const char*> {};

// Records the node's element name with the name of each direct child; the set drops repeats. It
// goes one level deeper only for EnumEntry inside Enumeration and StructEntry inside StructReg,
// since these children have children of their own to look up. In the recursive call the entry's
// own name becomes the kind, giving pairs such as EnumEntry and Value.
void CollectPairs(const tinyxml2::XMLElement* node, std::set<std::pair<std::string, std::string>>& pairs) {
    const std::string kind = node->Name();
    for (const tinyxml2::XMLElement* child = node->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        pairs.emplace(kind, child->Name());
        if ((kind == "Enumeration" && std::string_view(child->Name()) == "EnumEntry") ||
            (kind == "StructReg" && std::string_view(child->Name()) == "StructEntry")) {
            CollectPairs(child, pairs);
        }
    }
}

// Groups may be nested, so they are walked recursively, and nodes inside them are recorded as if
// they stood directly under the root. A Group holding one Integer with a Value gives three pairs:
// Group and Integer, RegisterDescription and Integer, Integer and Value.
void CollectNodes(const tinyxml2::XMLElement* parent, std::set<std::pair<std::string, std::string>>& pairs) {
    for (const tinyxml2::XMLElement* node = parent->FirstChildElement(); node != nullptr;
         node = node->NextSiblingElement()) {
        if (std::string_view(node->Name()) == "Group") {
            // Only the first child stands for the group's contents here, and an empty string for a
            // group without children; the recursion below visits them all.
            pairs.emplace("Group", node->FirstChildElement() ? node->FirstChildElement()->Name() : "");
            CollectNodes(node, pairs);
        } else {
            pairs.emplace("RegisterDescription", node->Name());
            CollectPairs(node, pairs);
        }
    }
}

TEST_P(CameraDescriptions, EveryChildElementHasASchemaType) {
    XMLBase description;
    ASSERT_EQ(description.Open(GetParam()), 0);
    const tinyxml2::XMLElement* root = description.Document()->FirstChildElement("RegisterDescription");
    ASSERT_NE(root, nullptr);
    std::set<std::pair<std::string, std::string>> pairs;
    CollectNodes(root, pairs);
    // Without a lower bound, a description that yields hardly any pairs would pass with almost
    // nothing checked.
    ASSERT_GT(pairs.size(), 20u);
    // These elements have no type name to return, so an empty answer is the required one and is
    // checked as such below.
    const std::set<std::string> inlineTyped = {"ValueIndexed", "pValueIndexed"};
    std::vector<std::string> unanswered;
    for (const auto& [kind, child] : pairs) {
        const std::string type = Embedded().GetElementType(kind, child);
        if (inlineTyped.count(child) != 0) {
            EXPECT_EQ(type, "") << kind << "/" << child;
        } else if (type.empty()) {
            // Gaps are collected and reported together, so one run shows each missing pair of a
            // description.
            unanswered.push_back(kind + "/" + child);
        }
    }
    EXPECT_TRUE(unanswered.empty()) << testing::PrintToString(unanswered);
}

INSTANTIATE_TEST_SUITE_P(Files, CameraDescriptions,
                         testing::Values(ZBK_TESTDATA_DIR "/genicam/AVT_Mako_G125B.xml",
                                         ZBK_TESTDATA_DIR "/genicam/Orca_Fire_C16240-20UP.xml",
                                         ZBK_TESTDATA_DIR "/genicam/PGR_Flea3_GE_28S4C.xml",
                                         ZBK_TESTDATA_DIR "/genicam/Teledyne_ShadoBox.xml",
                                         ZBK_SOURCE_DIR "/tests/genicam/data/AllNodeKinds.xml"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts only letters, digits and underscores in the name
                             // of a parameterized test, so the path is reduced to the file name up
                             // to its first dot and other characters become underscores. A path
                             // ending in /data/AllNodeKinds.xml gives AllNodeKinds. The names must
                             // also be unique, so two files may not differ only in their directory
                             // or in replaced characters.
                             std::string name = info.param;
                             name = name.substr(name.rfind('/') + 1);
                             name = name.substr(0, name.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
