/*
 * Drives the camera node map facade through a fake camera whose description text and registers
 * each test sets. One shared description feeds most tests. They load it through the camera
 * constructor, a file, a text or a copy, then query it by name or by opaque tree handle. Walk
 * flattens the tree into one string, so a single comparison covers order, nesting and types. The
 * later tests unload, reload or break the document and check what old handles and the facade still
 * answer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

// Root lists two categories; a selector shows the feature it selects; a
// feature is listed twice; a nested category and a register node are listed.
const char* const kTreeNodes = R"(
<Category Name="Root"><pFeature>ImageFormat</pFeature><pFeature>Control</pFeature></Category>
<Category Name="ImageFormat">
  <pFeature>Width</pFeature><pFeature>Mode</pFeature><pFeature>Gain</pFeature>
  <pFeature>Raw</pFeature><pFeature>Nested</pFeature>
</Category>
<Category Name="Control">
  <pFeature>Start</pFeature><pFeature>Flag</pFeature><pFeature>Label</pFeature>
  <pFeature>Serial</pFeature><pFeature>Width</pFeature>
</Category>
<Category Name="Nested"><pFeature>Height</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue><pInvalidator>Mode</pInvalidator></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length></IntReg>
<Integer Name="Height"><Value>480</Value></Integer>
<Enumeration Name="Mode">
  <pSelected>Gain</pSelected>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<IntReg Name="ModeReg"><Address>0x104</Address><Length>4</Length></IntReg>
<Float Name="Gain"><Value>1.5</Value><pIsLocked>Flag</pIsLocked></Float>
<IntReg Name="Raw"><Address>0x108</Address><Length>4</Length></IntReg>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x10C</Address><Length>4</Length></IntReg>
<Boolean Name="Flag"><Value>0</Value></Boolean>
<String Name="Label"><Value>hello</Value></String>
<StringReg Name="Serial"><Address>0x200</Address><Length>8</Length></StringReg>
<Register Name="Blob"><Address>0x300</Address><Length>4</Length></Register>
)";

using Names = std::vector<std::string>;

// Every tree node below `handle`, depth first, as "name:type" with children in brackets.
std::string Walk(CameraInterface& map, void* handle) {
    // Passing null starts at the top, where the first child is the first category under Root. The
    // recursion has no cycle guard of its own: it ends because the map lets each sibling chain and
    // each nesting path run out in null.
    std::string out;
    for (void* child = map.GetFirstChildFeature(handle); child != nullptr;
         child = map.GetNextSiblingFeature(child)) {
        // The space goes only between siblings, so a level never starts with one. Name and type
        // are appended as C strings, which relies on both being non-null for a handle the map has
        // just returned.
        out +=
            std::string(out.empty() ? "" : " ") + map.GetFeatureName(child) + ":" + map.GetFeatureType(child);
        // Each level builds its own string, so the separator test starts afresh inside the
        // brackets. A leaf returns an empty string and gets no brackets: Width prints as
        // "Width:IInteger", not "Width:IInteger[]".
        const std::string below = Walk(map, child);
        if (!below.empty()) {
            out += "[" + below + "]";
        }
    }
    return out;
}

class CameraInterfaceTest : public FeatureTest {};

// The Python module allocates these objects itself: a table pointer and one owned pointer each.
template <typename T>
constexpr bool kTwoPointers = sizeof(T) == 2 * sizeof(void*) && std::is_polymorphic_v<T>;
// The check runs at build time for ten types. Another data member or a second polymorphic base in
// one of them stops the build here, before code that allocates by the old size can break. State
// beyond the single pointer has to live behind it.
static_assert(kTwoPointers<CameraInterface> && kTwoPointers<ITypeBase> && kTwoPointers<ICategory> &&
              kTwoPointers<IInteger> && kTwoPointers<IFloat> && kTwoPointers<IString> &&
              kTwoPointers<IBoolean> && kTwoPointers<ICommand> && kTwoPointers<IEnumeration> &&
              kTwoPointers<IEnumEntry>);

// Tree contents come from pFeature and pSelected links, so WidthReg, ModeReg and StartReg stay out
// although they carry the values. Gain is listed by ImageFormat but hangs under Mode, which
// selects it, and Width shows under ImageFormat but not again under Control.
TEST_F(CameraInterfaceTest, TreeShowsNestedCategoriesRegistersAndSelectedFeaturesOnce) {
    // Capture has to begin before the load, and the load is told not to be quiet: googletest
    // allows one standard output capture at a time, and the quiet path would start a second.
    testing::internal::CaptureStdout();
    auto map = Load(kTreeNodes, false);
    // Every member has a kind of its own: an integer register is an IInteger.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(Walk(*map, nullptr),
              "ImageFormat:ICategory[Width:IInteger Mode:IEnumeration[Gain:IFloat] Raw:IInteger "
              "Nested:ICategory[Height:IInteger]] "
              "Control:ICategory[Start:ICommand Flag:IBoolean Label:IString Serial:IString]");

    // For the first child, null means the top of the tree. For the next sibling it means nothing
    // and answers null, so the two calls treat a null handle differently.
    void* imageFormat = map->GetFirstChildFeature(nullptr);
    void* control = map->GetNextSiblingFeature(imageFormat);
    EXPECT_STREQ(map->GetFeatureName(control), "Control");
    EXPECT_EQ(map->GetNextSiblingFeature(control), nullptr);
    EXPECT_EQ(map->GetNextSiblingFeature(nullptr), nullptr);
    // The address of a local variable stands for a pointer the map never handed out. The answer
    // must be null, so a handle has to be matched with the map's own nodes before anything is read
    // through it.
    int foreign = 0;
    EXPECT_EQ(map->GetFirstChildFeature(&foreign), nullptr);
    EXPECT_EQ(map->GetFeatureName(&foreign), nullptr);
    EXPECT_EQ(map->GetFeatureName(nullptr), nullptr);
    // The cast picks the tree handle overload. GetFeatureType also takes a name, and a bare
    // nullptr would fit both.
    EXPECT_EQ(map->GetFeatureType(static_cast<void*>(nullptr)), nullptr);

    // A tree handle yields a typed handle of its entry.
    void* width = map->GetFirstChildFeature(imageFormat);
    EXPECT_STREQ(map->GetFeature<IInteger>(width).GetFeatureName(), "Width");
    // With no name to print, a null handle gets the general text. A name that is unknown gets
    // "Could not find feature '...'" under the same code.
    ExpectException([&] { map->GetFeature<IInteger>(static_cast<void*>(nullptr)); },
                    ZBK_ERROR_FEATURE_NOT_FOUND, "Feature is not found.");
}

// The lookup by name reaches further than the tree: Blob is in no category, yet it answers
// IRegister. Nodes that share a handle type share the answer too, as with String and StringReg, or
// Integer and IntReg.
TEST_F(CameraInterfaceTest, FeatureTypesByNodeKind) {
    auto map = Load(kTreeNodes);
    struct Case {
        const char* name;
        const char* type;
    };
    const std::vector<Case> cases = {
        {"ImageFormat", "ICategory"}, {"Width", "IInteger"},    {"Gain", "IFloat"},    {"Label", "IString"},
        {"Serial", "IString"},        {"Mode", "IEnumeration"}, {"Start", "ICommand"}, {"Flag", "IBoolean"},
        {"Blob", "IRegister"},        {"Raw", "IInteger"},      {"Missing", nullptr},
    };
    // The quiet load has ended its own capture by now, so this one can start. A failed check
    // inside the loop prints to standard output as well and would therefore also upset the
    // comparison after it.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* type = map->GetFeatureType(c.name);
        if (c.type == nullptr) {
            EXPECT_EQ(type, nullptr);
        } else {
            EXPECT_STREQ(type, c.type);
        }
    }
    // Ten names resolve and print nothing. The single line comes from Missing, which shows that an
    // unknown name is reported once and still returns null instead of throwing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "XML Error - invalid feature type or feature not found. [featureName = Missing]\n");
    // This query runs after the capture has ended, so only its null result is checked, not what it
    // may print.
    EXPECT_EQ(map->GetFeatureType(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(CameraInterfaceTest, FeatureListOrderAndCanonicalEntry) {
    auto map = Load(kTreeNodes);
    // Root, the categories, then their members in document order; Width twice.
    ITypeBase root = map->GetFeature<ITypeBase>("Root");
    // Root opens through the base view alone: its handle calls itself ITypeBase, and asking for
    // ICategory is a mismatch even though the message names that very type. Control, an ordinary
    // category, does open as ICategory.
    EXPECT_STREQ(root.GetType(), "ITypeBase");
    EXPECT_EQ(root.GetElement("DisplayName"), nullptr);
    ExpectException([&] { map->GetFeature<ICategory>("Root"); }, ZBK_ERROR_FEATURE_TYPE_MISMATCH,
                    "Feature type is not matched. Feature 'Root' is 'ICategory' type.");
    EXPECT_STREQ(map->GetFeature<ICategory>("Control").GetTypeName(),
                 "class zembrak::CameraAPI::GenICam::ICategory");
    // Features of nested categories and registers listed as features are taken too.
    EXPECT_EQ(map->GetFeature<IInteger>("Height").GetValue(), 480);
    // The value is placed straight into the fake device at Raw's address, 0x108, so the 77 read
    // back shows that the handle goes to the register. Height needs no device, since its 480 is a
    // literal in the description.
    camera.registers.registers[0x108] = 77;
    EXPECT_EQ(map->GetFeature<IInteger>("Raw").GetValue(), 77);
    // Having a type is not enough for a handle. Blob answers IRegister when asked for its type by
    // name, but a lookup treats it as not found.
    ExpectException([&] { map->GetFeature<ITypeBase>("Blob"); }, ZBK_ERROR_FEATURE_NOT_FOUND,
                    "Could not find feature 'Blob'.");
}

TEST_F(CameraInterfaceTest, TypedLookupMismatchesAndBaseView) {
    auto map = Load(kTreeNodes);
    // Existence is settled before type. Gain and Mode exist, so a wrong handle type gives a
    // mismatch that names the real type, while Nowhere gives not found whichever type is asked
    // for.
    ExpectException([&] { map->GetFeature<IInteger>("Gain"); }, ZBK_ERROR_FEATURE_TYPE_MISMATCH,
                    "Feature type is not matched. Feature 'Gain' is 'IFloat' type.");
    ExpectException([&] { map->GetFeature<IEnumEntry>("Mode"); }, ZBK_ERROR_FEATURE_TYPE_MISMATCH,
                    "Feature type is not matched. Feature 'Mode' is 'IEnumeration' type.");
    ExpectException([&] { map->GetFeature<IEnumEntry>("Nowhere"); }, ZBK_ERROR_FEATURE_NOT_FOUND,
                    "Could not find feature 'Nowhere'.");
    ExpectException([&] { map->GetFeature<IString>(static_cast<const char*>(nullptr)); },
                    ZBK_ERROR_FEATURE_NOT_FOUND, "Feature is not found.");
    // ITypeBase accepts a feature of another type and keeps that type: the handle reports
    // IInteger, not the view it was fetched through.
    ITypeBase base = map->GetFeature<ITypeBase>("Width");
    EXPECT_STREQ(base.GetType(), "IInteger");
    EXPECT_STREQ(base.GetTypeName(), "class zembrak::CameraAPI::GenICam::IInteger");
    // A long name is cut to the exception's capacity, not written past it.
    const std::string longName(5000, 'x');
    try {
        map->GetFeature<IInteger>(longName.c_str());
        ADD_FAILURE();
    } catch (Exception& e) {
        // The name alone has 5000 characters, so the full message cannot fit. Comparing with
        // exactly 2047 catches a cut that comes too early as well as one that comes too late.
        EXPECT_EQ(std::string(e.What()).size(), 2047u);
    }
}

TEST_F(CameraInterfaceTest, DependencyListsFollowTheDocumentAndDoNotGrowOnReload) {
    auto map = Load(kTreeNodes);
    // Named after the features whose value chains hold the nodes, each feature once.
    Interface reference;
    // A second parser reads the same text, which the load above left in the camera. The expected
    // lists thus come from the document layer and not from the facade under test.
    ASSERT_EQ(reference.OpenFromMem(camera.xml), 0);
    // Breadth-first order of the tree without Root, with Width once although two categories list
    // it.
    const std::vector<std::string> features = {"ImageFormat", "Control", "Width",  "Mode",
                                               "Gain",        "Raw",     "Nested", "Start",
                                               "Flag",        "Label",   "Serial", "Height"};
    const std::vector<NodeRecord> table = reference.BuildDependencyTable(&features);
    // Records exist only for nodes something depends on, and they point the opposite way to the
    // description. Width names Mode as its invalidator, so the record of Mode lists Width. Gain is
    // locked by Flag, so the record of Flag lists Gain.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].nodeKind, "Mode");
    EXPECT_EQ(table[0].complex.invalidators, (Names{"Width"}));
    EXPECT_EQ(table[1].nodeKind, "Flag");
    EXPECT_EQ(table[1].complex.lockers, (Names{"Gain"}));
    // An ASSERT inside the lambda leaves only the lambda, which is why its return type has to stay
    // void. The count is asserted before the loop, because comparing a null entry with a
    // std::string would be undefined.
    const auto check = [&] {
        for (const NodeRecord& record : table) {
            SCOPED_TRACE(record.nodeKind);
            const char* name = record.nodeKind.c_str();
            ASSERT_EQ(map->GetNumberOfInvalidator(name), record.complex.invalidators.size());
            for (std::size_t i = 0; i < record.complex.invalidators.size(); ++i) {
                EXPECT_EQ(map->GetInvalidator(name, static_cast<int>(i)), record.complex.invalidators[i]);
            }
            ASSERT_EQ(map->GetNumberOfLocker(name), record.complex.lockers.size());
            for (std::size_t i = 0; i < record.complex.lockers.size(); ++i) {
                EXPECT_EQ(map->GetLocker(name, static_cast<int>(i)), record.complex.lockers[i]);
            }
            // Both ends of the range are probed. Mode has one invalidator, so index 0 is valid
            // while -1 and 1 give null. Flag has none, so index 0 is already past the end.
            const int count = static_cast<int>(record.complex.invalidators.size());
            EXPECT_EQ(map->GetInvalidator(name, -1), nullptr);
            EXPECT_EQ(map->GetInvalidator(name, count), nullptr);
        }
    };
    check();
    // The same text is loaded into the same facade. If the lists were appended to instead of
    // rebuilt, Mode would now count two invalidators and the second check would fail.
    ASSERT_EQ(map->OpenFromMem(camera.xml.c_str()), 0);
    check();
    EXPECT_EQ(map->GetNumberOfInvalidator("Label"), 0u);
    EXPECT_EQ(map->GetNumberOfLocker(nullptr), 0u);
    EXPECT_EQ(map->GetLocker(nullptr, 0), nullptr);
}

TEST_F(CameraInterfaceTest, CameraConstructorFailures) {
    // Disconnected, the fake source returns null for its text. A constructor has no status to
    // return, so this failure arrives as an exception, with a code different from that of a text
    // that does not parse.
    camera.connected = false;
    ExpectException([&] { CameraInterface map(camera.AsCamera()); }, ZBK_ERROR_FAILED_TO_LOAD_XML,
                    "Failed to load xml file.");
    camera.connected = true;
    camera.xml = "<RegisterDescription><Unclosed>";
    // Whatever the parser prints about the broken text is captured and dropped. The capture spans
    // only this one call, so that failures reported later stay visible.
    testing::internal::CaptureStdout();
    ExpectException([&] { CameraInterface map(camera.AsCamera()); }, ZBK_ERROR_XML_PARSE_ERROR,
                    "Failed to parse register description xml file.");
    testing::internal::GetCapturedStdout();
    // No camera layer route installed: nothing to load from.
    SetCameraDescriptionResolver(nullptr);
    // A good description is put back while the camera stays connected, which leaves the removed
    // resolver as the only cause of the failure. Nothing is restored afterwards, since SetUp
    // installs the resolver again for the next test.
    camera.xml = Describe(kTreeNodes);
    ExpectException([&] { CameraInterface map(camera.AsCamera()); }, ZBK_ERROR_FAILED_TO_LOAD_XML,
                    "Failed to load xml file.");
}

TEST_F(CameraInterfaceTest, OpenFromFileBuildsWhatOpenFromMemBuilds) {
    const std::string path = std::string(ZBK_BINARY_DIR) + "/features_open_from_file.xml";
    {
        // The stream lives in its own block so that it is flushed and closed before the facade
        // opens the path.
        std::ofstream file(path);
        file << Describe(kTreeNodes);
    }
    CameraInterface map;
    ASSERT_EQ(map.Open(path.c_str()), 0);
    EXPECT_STREQ(map.GetFeature<IString>("Label").GetValue(), "hello");
    CameraInterface fromText;
    ASSERT_EQ(fromText.OpenFromMem(Describe(kTreeNodes).c_str()), 0);
    // Comparing the two walks covers names, types, order and nesting at once. The two calls after
    // it check the dependency lists, which Walk does not show.
    EXPECT_EQ(Walk(map, nullptr), Walk(fromText, nullptr));
    EXPECT_EQ(map.GetNumberOfInvalidator("Mode"), 1u);
    EXPECT_EQ(map.GetNumberOfLocker("Flag"), 1u);
    // Open reports failure through a negative status, not an exception. The good path is opened
    // again before the assignment below, because a failed load can leave the facade without a
    // document.
    EXPECT_LT(map.Open((path + ".missing").c_str()), 0);
    EXPECT_LT(map.Open(nullptr), 0);

    // Assignment reloads the printed text in full, tree included.
    ASSERT_EQ(map.Open(path.c_str()), 0);
    CameraInterface copy;
    copy = map;
    EXPECT_NE(copy.GetFirstChildFeature(nullptr), nullptr);
    std::remove(path.c_str());
}

TEST_F(CameraInterfaceTest, CloseAssignmentAndCopies) {
    auto map = Load(kTreeNodes);
    // Close leaves a usable but empty facade: the tree is null and a lookup says not found. The
    // invalid interface error belongs to handles fetched before the close.
    EXPECT_EQ(map->Close(), 0);
    EXPECT_EQ(map->GetFirstChildFeature(nullptr), nullptr);
    ExpectException([&] { map->GetFeature<IInteger>("Width"); }, ZBK_ERROR_FEATURE_NOT_FOUND,
                    "Could not find feature 'Width'.");

    // Assigning from an empty facade changes only the camera: the document stays.
    auto loaded = Load(kTreeNodes);
    // The two checks after the assignment use different sources. Label is a literal and needs only
    // the document, while Width has to reach register 0x100 and so needs the camera that has just
    // been replaced.
    CameraInterface empty;
    *loaded = empty;
    EXPECT_STREQ(loaded->GetFeature<IString>("Label").GetValue(), "hello");
    // Without the camera the register route is gone.
    ExpectException([&] { loaded->GetFeature<IInteger>("Width").GetValue(); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to get feature value, featureName = Width");

    // A copy has its own document, the same camera and its own caches.
    auto original = Load(kTreeNodes);
    // The register is set after the copy is made, so reading 12 through the copy shows that it
    // talks to the same device. Destroying the original before the cache is read shows that the
    // cached 12 belongs to the copy.
    CameraInterface copy(*original);
    camera.registers.registers[0x100] = 12;
    EXPECT_EQ(copy.GetFeature<IInteger>("Width").GetValue(), 12);
    original.reset();
    EXPECT_EQ(copy.GetFeature<IInteger>("Width").GetCacheValue(), 12);
    // Eleven is the length of "ImageFormat", the first name in the walk, so this checks that the
    // copied tree starts where the original does.
    EXPECT_EQ(Walk(copy, nullptr).substr(0, 11), "ImageFormat");
}

TEST_F(CameraInterfaceTest, StaleHandlesFailInsteadOfTouchingFreedNodes) {
    auto map = Load(kTreeNodes);
    IInteger width = map->GetFeature<IInteger>("Width");
    IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
    ASSERT_EQ(mode.GetNumberOfEntries(), 2);
    IEnumEntry off = mode.GetEntry(0);
    void* tree = map->GetFirstChildFeature(nullptr);

    // Five ways to end a document: close, reload of the same text, a load that fails, assignment,
    // and destruction of the facade. The lambdas capture the map variable by reference, so they
    // act on the map each round creates and not on the first one.
    const std::vector<std::function<void()>> unloads = {
        [&] { map->Close(); },
        [&] { map->OpenFromMem(camera.xml.c_str()); },
        [&] { EXPECT_LT(map->OpenFromMem("<broken"), 0); },
        [&] {
            CameraInterface other(camera.AsCamera());
            *map = other;
        },
        [&] { map.reset(); },
    };
    for (std::size_t i = 0; i < unloads.size(); ++i) {
        SCOPED_TRACE(i);
        // Each round needs a new map and new handles, since the step before has invalidated the
        // old ones and the last step leaves the pointer null.
        map = Load(kTreeNodes);
        width = map->GetFeature<IInteger>("Width");
        mode = map->GetFeature<IEnumeration>("Mode");
        ASSERT_EQ(mode.GetNumberOfEntries(), 2);
        off = mode.GetEntry(0);
        tree = map->GetFirstChildFeature(nullptr);
        unloads[i]();
        // The handle still says it is valid and still knows its name after the document is gone.
        // IsValid therefore does not tell whether a value can be read.
        EXPECT_TRUE(width.IsValid());
        EXPECT_STREQ(width.GetFeatureName(), "Width");
        // Reads, writes, metadata, access queries and entry handles must all notice the loss.
        // Reloading an identical text does not revive a handle: it belongs to one load, not to a
        // feature name.
        const std::vector<std::function<void()>> uses = {
            [&] { width.GetValue(); },
            [&] { width.SetValue(4); },
            [&] { width.GetElement("Min"); },
            [&] { width.IsImplemented(); },
            [&] { width.GetAccessMode(); },
            [&] { mode.GetSymbolicValue(); },
            [&] { mode.GetNumberOfEntries(); },
            [&] { mode.GetEntry(0); },
            [&] { off.GetValue(); },
            [&] { off.GetDisplayName(); },
        };
        for (const auto& use : uses) {
            ExpectException(use, ZBK_ERROR_INVALID_CAMERA_INTERFACE, "Invalid camera interface.");
        }
        // The last round destroys the map itself. In the others the old tree handle may be unknown
        // or may coincide with a node of the new tree, so null and "ImageFormat" are both
        // accepted.
        if (map) {
            EXPECT_EQ(map->GetFeatureName(tree) == nullptr ||
                          std::string(map->GetFeatureName(tree)) == "ImageFormat",
                      true);
        }
    }
}

TEST_F(CameraInterfaceTest, FailedLoadOffersNothingOfTheDiscardedDocument) {
    auto map = Load(kTreeNodes);
    // There is no falling back to the earlier document: after the failed parse the tree is empty
    // and even Root is gone.
    EXPECT_LT(map->OpenFromMem("<RegisterDescription><x"), 0);
    EXPECT_EQ(map->GetFirstChildFeature(nullptr), nullptr);
    ExpectException([&] { map->GetFeature<ITypeBase>("Root"); }, ZBK_ERROR_FEATURE_NOT_FOUND,
                    "Could not find feature 'Root'.");
    // The text of the last successful load survives for assignment.
    CameraInterface copy(*map);
    // The copy has a tree although its source has none at this point, so copying works from the
    // kept text and not from the current document.
    EXPECT_NE(copy.GetFirstChildFeature(nullptr), nullptr);
}

// A lists B, and B lists A and Root, so following the links blindly would never end. A comes
// first, B is taken beneath it, its links to A and Root are dropped, and X lands under B. By then
// A's own X and Root's own B are already used, which leaves one branch.
TEST_F(CameraInterfaceTest, CyclicCategoriesEndAndKeepEachNameOnce) {
    auto map = Load(R"(
<Category Name="Root"><pFeature>A</pFeature><pFeature>B</pFeature></Category>
<Category Name="A"><pFeature>B</pFeature><pFeature>X</pFeature></Category>
<Category Name="B"><pFeature>A</pFeature><pFeature>Root</pFeature><pFeature>X</pFeature></Category>
<Integer Name="X"><Value>1</Value></Integer>
)");
    // B is consumed under A; X shows once, at its first depth-first place.
    EXPECT_EQ(Walk(*map, nullptr), "A:ICategory[B:ICategory[X:IInteger]]");
}

TEST_F(CameraInterfaceTest, GroupsAreSearchedForTreeNodes) {
    auto map = Load(R"(
<Category Name="Root"><pFeature>A</pFeature></Category>
<Category Name="A"><pFeature>X</pFeature><pFeature>Y</pFeature></Category>
<Group Comment="outer">
  <Group Comment="inner"><Integer Name="X"><Value>1</Value></Integer></Group>
</Group>
<Integer Name="Y"><Value>2</Value></Integer>
)");
    // X sits two groups deep and Y in none, yet both appear, in the order in which the category
    // lists them. Groups add no level to the tree.
    EXPECT_EQ(Walk(*map, nullptr), "A:ICategory[X:IInteger Y:IInteger]");
    EXPECT_EQ(map->GetFeature<IInteger>("X").GetValue(), 1);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
