// One Camera used by several threads at once, in random order, against the simulated camera family of
// the camera tests (two streams that feed frames by themselves while started): GetImage in both forms with
// short and unbounded time-outs, register access, feature reads, Start and Stop of both streams, image
// callbacks, and Disconnect and Connect in between. Every call returns, nothing is reported by a sanitizer
// build, and the camera works afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/CameraStress.h"
#include "tests/camera/TestZip.h"

namespace zembrak::CameraAPI {
namespace {

using GenTL::sim::CameraSimState;
using GenTL::sim::SimState;
using namespace std::chrono_literals;

constexpr uint32_t kPayloadRegister = 0x100;
constexpr uint32_t kScratchRegister = 0x300;

class CameraStressTest : public ::testing::TestWithParam<uint32_t> {
protected:
    static void SetUpTestSuite() { GenTL::sim::InstallCameraSimFamily(); }

    void SetUp() override {
        CameraSimState& state = SimState();
        {
            const std::lock_guard guard(state.lock);
            std::fill(state.memory.begin(), state.memory.end(), 0);
            const uint32_t payload = 4096;
            std::memcpy(state.memory.data() + kPayloadRegister, &payload, sizeof payload);
        }
        // Features are found below the Root category.
        std::string xml = GenTL::sim::kSimCameraDescription;
        xml.insert(xml.find("<Integer"),
                   "<Category Name=\"Root\"><pFeature>PayloadSize</pFeature></Category>\n");
        state.PutDescription(Zip({{"camera.xml", xml}}));
        state.autoFrameBytes = 256;
        ASSERT_EQ(manager.Update(), ZBK_OK);
        ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
    }

    void TearDown() override { SimState().autoFrameBytes = 0; }

    DeviceManager manager;
    Handle handle;
};

TEST_P(CameraStressTest, EveryCallReturnsAndTheCameraWorksAfterwards) {
    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.streams = 2;
    rig.scratchRegister = kScratchRegister;
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    zembrak::testing::RunCameraStress(camera, rig, GetParam(), 2s, 6);
    zembrak::testing::ExpectCameraWorks(camera, rig);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CameraStressTest, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace zembrak::CameraAPI
