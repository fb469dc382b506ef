/*
 * Checks how one GenICam node map, held by an Interface, loads XML and answers questions about it.
 * The tests hand a few nodes to Load and then query `map`: first lookup by name and the factory
 * that turns a node into an element object, then categories and values. The later tests build on
 * references between nodes: GetValueReferences follows them from one node, and
 * BuildDependencyTable combines such chains with the invalidators and lockers the nodes name.
 * Another Load within a test replaces the document, so each set of expectations concerns the
 * latest one.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "NodeMapFixture.h"
#include "ZembrakCameraAPI/GenICam/internal/XEIntSwissKnife.h"
#include "ZembrakCameraAPI/GenICam/internal/XEStructReg.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

class InterfaceTest : public NodeMapTest {};

TEST_F(InterfaceTest, EmptyMapAnswersNothing) {
    Interface empty;
    EXPECT_EQ(empty.FindNode("X"), nullptr);
    EXPECT_FALSE(empty.CreateElement("X"));
    EXPECT_TRUE(empty.GetCategories().empty());
    EXPECT_TRUE(empty.BuildDependencyTable().empty());
    EXPECT_EQ(empty.GetElementSchemaType("Integer", "Value"), "");
    // Starts with a value, so that a failed read which wrote to its output would show up in the
    // last check.
    Variant out = Int(5);
    EXPECT_EQ(empty.GetElementValue("X", out, "", false), -1);
    EXPECT_EQ(out.GetInt64(), 5);  // untouched
}

TEST_F(InterfaceTest, LoadFailuresReturnNegativeAndDropTheOldDocument) {
    // A good document comes first. Without it, the failed lookup of A below could not tell a
    // dropped document from one that was never there.
    Load("<Integer Name=\"A\"><Value>1</Value></Integer>");
    testing::internal::CaptureStdout();
    EXPECT_EQ(map.OpenFromMem("<RegisterDescription><Integer"), -1);
    // With position 0, rfind can match only at the very start, so this tests the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("xml parse error - ", 0), 0u);
    EXPECT_EQ(map.FindNode("A"), nullptr);
    EXPECT_EQ(map.Open("/nonexistent/file.xml"), -1);
    // After two failed loads the same object must still accept a good file; a failure leaves no
    // lasting state behind.
    EXPECT_EQ(map.Open(ZBK_TESTDATA_DIR "/genicam/Orca_Fire_C16240-20UP.xml"), 0);
    EXPECT_NE(map.FindNode("Root"), nullptr);
}

TEST_F(InterfaceTest, SchemaTypesOfChildElements) {
    // The map must hold some document, since an empty one answers "" even for Integer/Value. It
    // holds no IntReg or Float, yet their types are expected below, so the answers do not depend
    // on which nodes are present.
    Load("<Integer Name=\"A\"/>");
    struct Case {
        const char* kind;
        const char* element;
        const char* type;
    };
    // An empty type covers three cases: Name, which nodes carry as an attribute and not as a
    // child, an unknown child, and an unknown kind.
    for (const Case& c :
         {Case{"Integer", "Value", "HexOrDecimal_t"}, Case{"IntReg", "Address", "HexOrDecimal_t"},
          Case{"IntReg", "Length", "PositiveHexOrDecimal_t"}, Case{"Float", "Value", "xs:float"},
          Case{"IntReg", "Name", ""}, Case{"Integer", "NoSuchChild", ""}, Case{"NoSuchKind", "Value", ""},
          Case{"Enumeration", "EnumEntry", "EnumEntryType"}}) {
        EXPECT_EQ(map.GetElementSchemaType(c.kind, c.element), c.type) << c.kind << "/" << c.element;
    }
}

TEST_F(InterfaceTest, NodeLookupRules) {
    Load(R"(
<Group Comment="first">
  <Integer Name="Shared"><Value>1</Value></Integer>
  <Group><Integer name="Deep"><Value>7</Value></Integer></Group>
</Group>
<Integer Name="Shared"><Value>2</Value></Integer>
<StructReg Comment="s"><Address>0x10</Address><IntSwissKnife Name="StructOffset"><Formula>4</Formula></IntSwissKnife>
  <StructEntry Name="Flag"><Bit>0</Bit></StructEntry>
</StructReg>
<IntReg Name="Reg"><Address>0x20</Address><IntSwissKnife Name="RegOffset"><Formula>8</Formula></IntSwissKnife></IntReg>
<Enumeration Name="E"><EnumEntry Name="E1"><Value>1</Value></EnumEntry></Enumeration>
<Category NAME="Cat"/>
)");
    // Depth first in document order: the grouped node precedes the top-level one.
    EXPECT_EQ(Read("Shared").GetInt64(), 1);
    // Deep lies two groups down and spells its attribute `name`, while Cat spells it `NAME`.
    // Lookup has to pass through nested groups and accept these spellings as well as `Name`.
    EXPECT_EQ(Read("Deep").GetInt64(), 7);
    EXPECT_NE(map.FindNode("Cat"), nullptr);
    // A StructEntry name finds its StructReg; the element object carries the entry's name.
    tinyxml2::XMLElement* found = map.FindNode("Flag");
    // Stops the test here on a null pointer, which the next line would dereference.
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->Name(), "StructReg");
    const ElementPtr entry = map.CreateElement("Flag");
    ASSERT_TRUE(entry);
    EXPECT_NE(dynamic_cast<XEStructReg*>(entry.get()), nullptr);
    EXPECT_EQ(entry->Name(), "Flag");
    EXPECT_EQ(entry->NodeKind(), "StructReg");
    EXPECT_TRUE(entry->IsRegister());
    // A formula written in place inside a register is a node of its own name, in a StructReg too.
    for (const char* inlined : {"StructOffset", "RegOffset"}) {
        SCOPED_TRACE(inlined);
        tinyxml2::XMLElement* node = map.FindNode(inlined);
        ASSERT_NE(node, nullptr);
        EXPECT_STREQ(node->Name(), "IntSwissKnife");
        // Searching below the root must give the very same element as FindNode, not merely one
        // with an equal name.
        EXPECT_EQ(map.FindChildNode(map.Document()->RootElement(), inlined), node);
        EXPECT_NE(dynamic_cast<XEIntSwissKnife*>(map.CreateElement(inlined).get()), nullptr);
    }
    // The inlined formula is evaluated by itself: 8 is its own result, with the register's address
    // 0x20 playing no part.
    EXPECT_EQ(Read("RegOffset").GetInt64(), 8);
    EXPECT_EQ(map.FindChildNode(map.Document()->RootElement(), "Flag"), map.FindNode("Flag"));
    // Entries of an enumeration are not nodes of their own.
    EXPECT_EQ(map.FindNode("E1"), nullptr);
    EXPECT_FALSE(map.CreateElement("E1"));
}

TEST_F(InterfaceTest, FactoryByKind) {
    // byName and byElement tell whether CreateElement yields an object when given the node's name
    // or its XML element. They differ for EnumEntry alone. isRegister is checked only where
    // byElement is true.
    struct Case {
        const char* kind;
        bool byName;
        bool byElement;
        bool isRegister;
    };
    const Case cases[] = {
        {"Category", true, true, false},       {"Integer", true, true, false},
        {"IntReg", true, true, true},          {"Float", true, true, false},
        {"FloatReg", true, true, true},        {"IntSwissKnife", true, true, false},
        {"SwissKnife", true, true, false},     {"MaskedIntReg", true, true, true},
        {"Converter", true, true, false},      {"IntConverter", true, true, false},
        {"String", true, true, false},         {"StringReg", true, true, true},
        {"Boolean", true, true, false},        {"Enumeration", true, true, false},
        {"EnumEntry", false, true, false},     {"StructReg", true, true, true},
        {"Command", true, true, false},        {"Node", false, false, false},
        {"Register", false, false, false},     {"Port", false, false, false},
        {"IntKey", false, false, false},       {"AdvFeatureLock", false, false, false},
        {"SmartFeature", false, false, false}, {"ConfRom", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The node has a name and no children, so the factory must manage without a value, address
        // or formula.
        Load(std::string("<") + c.kind + " Name=\"N\"/>");
        const ElementPtr byName = map.CreateElement("N");
        EXPECT_EQ(static_cast<bool>(byName), c.byName);
        // An EnumEntry outside any Enumeration is found by FindNode, unlike E1 in the lookup test,
        // and can be built from its element although not by name.
        const ElementPtr byElement = map.CreateElement(map.FindNode("N"));
        EXPECT_EQ(static_cast<bool>(byElement), c.byElement);
        // Kinds that yield no object leave the pointer empty, so its methods may be called only
        // inside this branch.
        if (byElement) {
            EXPECT_EQ(byElement->Name(), "N");
            EXPECT_EQ(byElement->NodeKind(), c.kind);
            EXPECT_EQ(byElement->IsRegister(), c.isRegister);
            EXPECT_FALSE(byElement->IsSimpleType());
            EXPECT_EQ(byElement->NodeMap(), &map);
        }
    }
}

TEST_F(InterfaceTest, CategoriesAreFoundInsideGroupsToo) {
    Load(R"(
<Group><Category Name="Hidden"><pFeature>H</pFeature></Category></Group>
<Group Comment="no name"><Integer Name="I"/></Group>
<Category Name="Root"><pFeature>A</pFeature><pFeature/><pFeature>B</pFeature></Category>
<Category Name="A"><pFeature>X</pFeature><pFeature>Y</pFeature></Category>
)");
    // The list comes from Root's pFeature texts, not from the Category nodes: B is listed without
    // having a node, Hidden has a node but is not listed, and the empty pFeature is skipped.
    EXPECT_EQ(map.GetCategories(), (Strings{"A", "B"}));
    EXPECT_EQ(map.GetCategoryFeatures("A"), (Strings{"X", "Y"}));
    // B is listed under Root but has no Category node, which gives an empty list and not an error.
    EXPECT_TRUE(map.GetCategoryFeatures("B").empty());
    EXPECT_EQ(map.GetCategoryFeatures("Hidden"), (Strings{"H"}));

    // Here Root itself sits inside a group and must still be found.
    Load("<Group><Category Name=\"Root\"><pFeature>A</pFeature></Category></Group>");
    EXPECT_EQ(map.GetCategories(), (Strings{"A"}));
}

TEST_F(InterfaceTest, ValueAccessThroughTheDocument) {
    Load(R"(
<Integer Name="I"><Value>5</Value></Integer>
<Category Name="C"><Visibility>Expert</Visibility></Category>
<Port Name="P"/>
)");
    Variant out;
    EXPECT_EQ(map.GetNodeValue(map.FindNode("I"), out, ""), 0);
    EXPECT_EQ(out.GetInt64(), 5);
    EXPECT_EQ(map.SetNodeValue(map.FindNode("I"), Int(9)), 0);
    EXPECT_EQ(Read("I").GetInt64(), 9);
    EXPECT_EQ(map.SetNodeValue(map.FindNode("C"), Int(1)), 0);  // a category stores nothing
    // Port is among the kinds the factory builds nothing for. Writing and reading it both answer
    // -1, whereas the write to the category reports success.
    EXPECT_EQ(map.SetNodeValue(map.FindNode("P"), Int(1)), -1);
    EXPECT_EQ(map.GetNodeValue(map.FindNode("P"), out, ""), -1);
    EXPECT_EQ(map.GetElementValue("Missing", out, "", false), -1);
    // The second argument selects a child element to read in place of the node's value.
    EXPECT_EQ(Read("C", "Visibility").GetString(), "Expert");
}

TEST_F(InterfaceTest, ValueChainFollowsPValueAndPVariable) {
    Load(R"(
<Integer Name="F"><pValue>K</pValue></Integer>
<IntSwissKnife Name="K"><pVariable Name="A">R1</pVariable><pVariable Name="B">R2</pVariable><Formula>A+B</Formula></IntSwissKnife>
<IntReg Name="R1"><Address>0</Address></IntReg>
<Integer Name="R2"><pValue>R1</pValue><pValue>Missing</pValue></Integer>
<Integer Name="Loop1"><pValue>Loop2</pValue></Integer>
<Integer Name="Loop2"><pValue>Loop1</pValue></Integer>
)");
    Strings chain;
    map.GetValueReferences("F", chain);
    // F leads to K, K's variables lead to R1 and R2, and R2 leads to R1 again. A node reached
    // along two branches is listed twice, and Missing, which has no node, is left out.
    EXPECT_EQ(chain, (Strings{"F", "K", "R1", "R2", "R1"}));
    chain.clear();
    map.GetValueReferences("Loop1", chain);
    // Loop2 points back to Loop1, which is already on the path being followed, so the walk ends
    // there. Repeats are kept across branches but not along one path.
    EXPECT_EQ(chain, (Strings{"Loop1", "Loop2"}));
}

TEST_F(InterfaceTest, ValueChainOfAReferenceLatticeIsBounded) {
    // Each level names the next twice: 2^40 names without a bound.
    std::string nodes = "<Category Name=\"Root\"><pFeature>Cat</pFeature></Category><Category Name=\"Cat\">";
    // Listing L0 twenty times makes the table meet the same lattice again and again, so the bound
    // has to hold there too.
    for (int f = 0; f < 20; ++f) {
        nodes += "<pFeature>L0</pFeature>";
    }
    nodes += "</Category>";
    for (int i = 0; i < 40; ++i) {
        const std::string next = "L" + std::to_string(i + 1);
        nodes += "<Integer Name=\"L" + std::to_string(i) + "\"><pValue>" + next + "</pValue><pValue>" + next +
                 "</pValue></Integer>";
    }
    // The last level names L39 as its invalidator, which gives the table one dependency to report
    // from deep inside the lattice.
    nodes += "<Integer Name=\"L40\"><Value>1</Value><pInvalidator>L39</pInvalidator></Integer>";
    Load(nodes);
    Strings chain;
    map.GetValueReferences("L0", chain);
    // The chain is cut off at the limit; what was gathered up to there is kept.
    EXPECT_EQ(chain.size(), Interface::kMaxValueChain);
    const std::vector<NodeRecord> table = map.BuildDependencyTable();
    ASSERT_EQ(table.size(), 1u);
    // L39 is reported as L0, the feature whose chain contains it, and the twenty listings still
    // produce a single record.
    EXPECT_EQ(table[0].nodeKind, "L0");
}

TEST_F(InterfaceTest, DependencyTableNamesFeatures) {
    // Writing B (whose chain holds node Y) invalidates A (whose chain holds node X).
    Load(R"(
<Category Name="Root"><pFeature>Cat</pFeature></Category>
<Category Name="Cat"><pFeature>A</pFeature><pFeature>B</pFeature><pFeature>C</pFeature></Category>
<Integer Name="A"><pValue>X</pValue></Integer>
<IntReg Name="X"><pInvalidator>Y</pInvalidator><Address>0</Address></IntReg>
<Integer Name="B"><pValue>Y</pValue><pIsLocked>L</pIsLocked></Integer>
<IntReg Name="Y"><Address>4</Address></IntReg>
<Integer Name="C"><pValue>Y</pValue></Integer>
<Group><Integer Name="Orphan"><pInvalidator>Nothing</pInvalidator></Integer></Group>
<Integer Name="L"><Value>0</Value><pInvalidator>Unlisted</pInvalidator></Integer>
<Integer Name="Unlisted"><Value>0</Value></Integer>
)");
    const std::vector<NodeRecord> table = map.BuildDependencyTable();
    // The four are B, C, L and Unlisted. Orphan adds none, because the invalidator it names has no
    // node.
    ASSERT_EQ(table.size(), 4u);
    // Node Y lies in the chains of B and C: each feature gets its own record.
    EXPECT_EQ(table[0].nodeKind, "B");
    // A record belongs to the node that is written and lists what this affects. Register X names Y
    // as invalidator, and X is reported as A because it lies in A's chain. The nodeKind field
    // holds a name here, not an element kind.
    EXPECT_EQ(table[0].complex.invalidators, (Strings{"A"}));
    EXPECT_EQ(table[1].nodeKind, "C");
    EXPECT_EQ(table[1].complex.invalidators, (Strings{"A"}));
    // Nodes outside every feature's chain keep their node names.
    EXPECT_EQ(table[2].nodeKind, "L");
    // L has a record because B names it as its lock. L's own pInvalidator counts for the node it
    // names, so it appears under Unlisted below.
    EXPECT_TRUE(table[2].complex.invalidators.empty());
    EXPECT_EQ(table[2].complex.lockers, (Strings{"B"}));
    EXPECT_EQ(table[3].nodeKind, "Unlisted");
    EXPECT_EQ(table[3].complex.invalidators, (Strings{"L"}));

    Load("<Integer Name=\"A\"><Value>1</Value></Integer>");
    EXPECT_TRUE(map.BuildDependencyTable().empty());
}

TEST_F(InterfaceTest, LockersAreCollectedAfterInvalidators) {
    Load(R"(
<Category Name="Root"><pFeature>Cat</pFeature></Category>
<Category Name="Cat"><pFeature>Gain</pFeature><pFeature>Auto</pFeature></Category>
<Integer Name="Gain"><pValue>GainReg</pValue><pIsLocked>Auto</pIsLocked><pInvalidator>Auto</pInvalidator></Integer>
<IntReg Name="GainReg"><Address>0</Address></IntReg>
<Integer Name="Auto"><Value>0</Value></Integer>
)");
    const std::vector<NodeRecord> table = map.BuildDependencyTable();
    // Gain names Auto both as locker and as invalidator, and the two roles must share one record
    // instead of making one each.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].nodeKind, "Auto");
    EXPECT_EQ(table[0].complex.invalidators, (Strings{"Gain"}));
    EXPECT_EQ(table[0].complex.lockers, (Strings{"Gain"}));
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
