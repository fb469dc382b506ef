/*
 * Loads description files of real cameras and checks that the node map can create and read their
 * nodes. The parameterised test walks a file's named elements, reads seven properties of each
 * object against a pattern camera, then checks the access log for oversized memory accesses and
 * for writes. A separate test drives one file's Width against the plain fake camera, with exact
 * register values in both directions.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <exception>
#include <string>
#include <vector>

#include "NodeMapFixture.h"
#include "ZembrakCameraAPI/GenICam/internal/XEStringReg.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;
using Kind = FakeRegisterCamera::Kind;

// Every element with a Name attribute, entering Groups, in document order.
void CollectNamed(tinyxml2::XMLElement* parent, std::vector<tinyxml2::XMLElement*>& out) {
    for (tinyxml2::XMLElement* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (std::string(e->Name()) == "Group") {
            // A Group only wraps nodes, so its children join the same flat list and the Group
            // itself is not collected.
            CollectNamed(e, out);
        } else if (e->Attribute("Name") != nullptr) {
            out.push_back(e);
        }
    }
}

using PatternCamera = PatternRegisterCamera;

class RealDescriptionTest : public testing::TestWithParam<const char*> {
protected:
    std::string Path() const { return std::string(ZBK_TESTDATA_DIR "/") + GetParam() + ".xml"; }
};

TEST_P(RealDescriptionTest, LoadsAndReadsEveryNode) {
    PatternCamera camera;
    Interface map(&camera);
    ASSERT_EQ(map.Open(Path().c_str()), 0);
    tinyxml2::XMLElement* root = map.Document()->FirstChildElement("RegisterDescription");
    ASSERT_NE(root, nullptr);
    std::vector<tinyxml2::XMLElement*> nodes;
    CollectNamed(root, nodes);
    // A walk that missed most of the tree would otherwise let the loops below pass without
    // checking much.
    ASSERT_GT(nodes.size(), 20u);

    int objects = 0;
    int values = 0;
    // Standard output is swallowed from here to GetCapturedStdout, so the two calls must stay
    // paired.
    testing::internal::CaptureStdout();
    for (tinyxml2::XMLElement* node : nodes) {
        const ElementPtr element = map.CreateElement(node);
        // No object was made for this element; the check on objects below tolerates that for fewer
        // than half of the nodes.
        if (!element) {
            continue;
        }
        ++objects;
        for (const char* child : {"", "Min", "Max", "Inc", "Visibility", "AccessMode", "IsLocked"}) {
            try {
                const Variant v = element->GetValue(child, std::string(child) == "AccessMode");
                values += v.IsEmpty() ? 0 : 1;
            } catch (const Exception&) {
                // A description may ask for what its nodes cannot give; it must not crash.
            }
        }
        // These reads are outside the try, so an exception from an entry fails the test, unlike
        // one from a property above.
        for (const ElementPtr& entry : element->GetEntries()) {
            EXPECT_EQ(entry->NodeKind(), "EnumEntry");
            (void)entry->GetValue("", false);
        }
    }
    const std::vector<NodeRecord> table = map.BuildDependencyTable();
    const std::vector<std::string> categories = map.GetCategories();
    testing::internal::GetCapturedStdout();

    EXPECT_GT(objects, static_cast<int>(nodes.size() / 2));
    RecordProperty("values", values);
    // On average, more than one of the seven reads per object must give a value.
    EXPECT_GT(values, objects);
    EXPECT_FALSE(categories.empty());
    for (const auto& access : camera.log) {
        if (access.kind == Kind::ReadMemory || access.kind == Kind::WriteMemory) {
            EXPECT_LE(access.length, XEStringReg::kMaxLength);
        }
    }
    // No read writes anything.
    EXPECT_EQ(camera.Count(Kind::WriteRegister) + camera.Count(Kind::WriteMemory), 0u);

    // The standard Width feature computes to an integer through its chain.
    Variant width;
    ASSERT_EQ(map.GetElementValue("Width", width, "", false), 0);
    EXPECT_TRUE(width.IsInt64());
}

// Path() puts the test data directory before each name and .xml after it. A file added here must
// also meet the checks above, such as having a category and an integer Width.
INSTANTIATE_TEST_SUITE_P(Files, RealDescriptionTest,
                         testing::Values("genicam/AVT_Mako_G125B", "genicam/Orca_Fire_C16240-20UP",
                                         "genicam/PGR_Flea3_GE_28S4C", "genicam/Teledyne_ShadoBox",
                                         "genicam-more/AVT_GT1930", "genicam-more/Basler-acA1300-30gm",
                                         "genicam-more/FLIR-BFS-U3-161S7M", "genicam-more/FLIR_SC6700",
                                         "genicam-more/Tucsen_CXP_Dhyana6060BSI",
                                         "genicam-more/ViewWorks_VNP604"));

TEST(RealDescription, OrcaWidthReadsAndWritesItsRegister) {
    FakeRegisterCamera camera;
    Interface map(&camera);
    ASSERT_EQ(map.Open(ZBK_TESTDATA_DIR "/genicam/Orca_Fire_C16240-20UP.xml"), 0);
    // The register is big-endian: the camera layer delivers its bytes reversed.
    camera.registers[0xE2020098] = 0x00090000;
    Variant width;
    ASSERT_EQ(map.GetElementValue("Width", width, "", false), 0);
    // Reversing the bytes 00 09 00 00 gives 0x00000900, which is 2304. The other way, 1024 is
    // 0x00000400 and lands in the register as 0x00040000.
    EXPECT_EQ(width.GetInt64(), 2304);
    ASSERT_EQ(map.SetNodeValue(map.FindNode("Width"), Variant::FromInt64(1024)), 0);
    EXPECT_EQ(camera.registers[0xE2020098], 0x00040000u);
    // One read and one write: the write replaces the whole register and needs no read first.
    ASSERT_EQ(camera.log.size(), 2u);
    EXPECT_EQ(camera.log[1].kind, Kind::WriteRegister);
    camera.failWrites = true;
    ExpectException([&] { map.SetNodeValue(map.FindNode("Width"), Variant::FromInt64(1)); },
                    ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register");
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
