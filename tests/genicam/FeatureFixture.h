#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeRegisterCamera.h"
#include "NodeMapFixture.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraDescriptionSource.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"

namespace zembrak::CameraAPI::GenICam::testing_support {

// Stands in for a connected camera: a description text and a register route.
// Its address is handed to CameraInterface as the Camera pointer; the test
// resolver below turns it back into a description source.
struct FakeDescribedCamera {
    std::string xml;
    bool connected = true;
    FakeRegisterCamera registers;

    Camera* AsCamera() { return reinterpret_cast<Camera*>(this); }
};

class FakeDescriptionSource : public CameraDescriptionSource {
public:
    explicit FakeDescriptionSource(FakeDescribedCamera* camera) : camera_(camera) {}
    const char* GetXML(bool) override { return camera_->connected ? camera_->xml.c_str() : nullptr; }
    RegisterAccess* Registers() override { return &camera_->registers; }

private:
    FakeDescribedCamera* camera_;
};

inline std::unique_ptr<CameraDescriptionSource> ResolveFakeCamera(Camera* camera) {
    return std::make_unique<FakeDescriptionSource>(reinterpret_cast<FakeDescribedCamera*>(camera));
}

// Every member sits directly in a category under Root, so every one is listed.
inline std::string Listed(const std::vector<std::string>& names, const std::string& nodes) {
    std::string members;
    for (const std::string& name : names) {
        members += "<pFeature>" + name + "</pFeature>";
    }
    return "<Category Name=\"Root\"><pFeature>All</pFeature></Category>\n<Category Name=\"All\">" + members +
           "</Category>\n" + nodes;
}

// For failures whose text belongs to the register layer: only the code counts.
inline void ExpectCode(const std::function<void()>& action, ErrorType type) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected type " << type;
    } catch (Exception& e) {
        EXPECT_EQ(e.Type(), type) << e.What();
    }
}

// Swallows what the node map prints while it lives. Kept around single calls:
// test failures are reported on standard output too.
class QuietStdout {
public:
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout() { testing::internal::GetCapturedStdout(); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

// Installs the fake resolver for the test's lifetime.
class FeatureTest : public testing::Test {
protected:
    void SetUp() override { SetCameraDescriptionResolver(&ResolveFakeCamera); }
    void TearDown() override { SetCameraDescriptionResolver(nullptr); }

    // A node map over inline nodes, reached through the camera constructor.
    std::unique_ptr<CameraInterface> Load(const std::string& nodes, bool quiet = true) {
        camera.xml = Describe(nodes);
        if (!quiet) {
            return std::make_unique<CameraInterface>(camera.AsCamera());
        }
        const QuietStdout silence;
        return std::make_unique<CameraInterface>(camera.AsCamera());
    }

    FakeDescribedCamera camera;
};

}  // namespace zembrak::CameraAPI::GenICam::testing_support
