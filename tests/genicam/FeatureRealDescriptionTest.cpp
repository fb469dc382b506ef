#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface_impl.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

struct PatternCamera {
    std::string xml;
    PatternRegisterCamera registers;
};

class PatternSource : public CameraDescriptionSource {
public:
    explicit PatternSource(PatternCamera* camera) : camera_(camera) {}
    const char* GetXML(bool) override { return camera_->xml.c_str(); }
    RegisterAccess* Registers() override { return &camera_->registers; }

private:
    PatternCamera* camera_;
};

std::unique_ptr<CameraDescriptionSource> ResolvePattern(Camera* camera) {
    return std::make_unique<PatternSource>(reinterpret_cast<PatternCamera*>(camera));
}

// A failure the node map reports is fine here; anything else is not.
void Tolerate(const std::function<void()>& action, int& failures) {
    try {
        action();
    } catch (Exception&) {
        ++failures;
    }
}

class FeatureRealDescriptionTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { SetCameraDescriptionResolver(&ResolvePattern); }
    void TearDown() override { SetCameraDescriptionResolver(nullptr); }
};

void Collect(CameraInterface& map, void* handle, std::vector<std::string>& names, int& nodes) {
    for (void* child = map.GetFirstChildFeature(handle); child != nullptr;
         child = map.GetNextSiblingFeature(child)) {
        ++nodes;
        names.emplace_back(map.GetFeatureName(child));
        Collect(map, child, names, nodes);
    }
}

TEST_P(FeatureRealDescriptionTest, EveryFeatureReadsByType) {
    PatternCamera camera;
    {
        std::ifstream file(std::string(ZBK_TESTDATA_DIR "/genicam/") + GetParam() + ".xml");
        ASSERT_TRUE(file);
        std::stringstream text;
        text << file.rdbuf();
        camera.xml = text.str();
    }
    std::unique_ptr<CameraInterface> loaded;
    {
        const QuietStdout quiet;
        loaded = std::make_unique<CameraInterface>(reinterpret_cast<Camera*>(&camera));
    }
    CameraInterface& map = *loaded;

    // The feature list, by the description's own category listing.
    Interface reference;
    ASSERT_EQ(reference.OpenFromMem(camera.xml), 0);
    // The feature list: the categories under Root, then their members of the
    // six value kinds (nested categories and register nodes are not listed).
    const std::vector<std::string> categories = reference.GetCategories();
    std::vector<std::string> listed = categories;
    for (const std::string& category : categories) {
        for (const std::string& feature : reference.GetCategoryFeatures(category)) {
            const char* type = CameraInterface_impl::GetFeatureType(reference, feature);
            if (type != nullptr && std::string(type) != "ICategory" && std::string(type) != "IRegister") {
                listed.push_back(feature);
            }
        }
    }
    std::vector<std::string> shown;
    int nodes = 0;
    Collect(map, nullptr, shown, nodes);
    EXPECT_GT(nodes, 5);

    int features = 0;
    int failures = 0;
    for (const std::string& name : listed) {
        const char* typeText = map.GetFeatureType(name.c_str());
        if (typeText == nullptr) {
            continue;
        }
        const std::string type = typeText;
        SCOPED_TRACE(name + " " + type);
        ITypeBase base = map.GetFeature<ITypeBase>(name.c_str());
        ++features;
        Tolerate([&] { base.GetAccessMode(); }, failures);
        Tolerate([&] { base.GetVisibility(); }, failures);
        Tolerate([&] { base.IsImplemented(); }, failures);
        Tolerate([&] { base.IsLocked(); }, failures);
        base.GetDisplayName();
        base.GetToolTip();
        if (type == "IInteger") {
            IInteger f = map.GetFeature<IInteger>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
            Tolerate([&] { f.GetMin(); }, failures);
            Tolerate([&] { f.GetMax(); }, failures);
            Tolerate([&] { f.GetInc(); }, failures);
            f.GetRepresentation();
            f.GetUnit();
        } else if (type == "IFloat") {
            IFloat f = map.GetFeature<IFloat>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
            Tolerate([&] { f.GetMin(); }, failures);
            Tolerate([&] { f.GetMax(); }, failures);
            f.GetRepresentation();
        } else if (type == "IString") {
            IString f = map.GetFeature<IString>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
            Tolerate([&] { f.GetMaxLength(); }, failures);
        } else if (type == "IBoolean") {
            IBoolean f = map.GetFeature<IBoolean>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
        } else if (type == "ICommand") {
            ICommand f = map.GetFeature<ICommand>(name.c_str());
            EXPECT_TRUE(f.IsDone());
        } else if (type == "IEnumeration") {
            IEnumeration f = map.GetFeature<IEnumeration>(name.c_str());
            // Entry values may be computed from registers too.
            const int count = f.GetNumberOfEntries();
            for (int i = 0; i < count; ++i) {
                IEnumEntry entry = f.GetEntry(i);
                Tolerate([&] { entry.GetValue(); }, failures);
                EXPECT_NE(std::string(entry.GetFeatureName()), "");
            }
            Tolerate([&] { f.GetSymbolicValue(); }, failures);
            Tolerate([&] { f.GetIntValue(); }, failures);
        }
    }
    EXPECT_EQ(features, static_cast<int>(listed.size()));
    EXPECT_GE(features, 5);
    // Most features of a real camera read fine from a responsive device.
    EXPECT_LT(failures, features * 4);
    RecordProperty("features", features);
}

INSTANTIATE_TEST_SUITE_P(Cameras, FeatureRealDescriptionTest,
                         testing::Values("AVT_Mako_G125B", "Orca_Fire_C16240-20UP", "PGR_Flea3_GE_28S4C",
                                         "Teledyne_ShadoBox"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
