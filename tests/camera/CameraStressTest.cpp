// One Camera used by several threads at once, in random order, against the simulated camera family of
// the camera tests (two streams that feed frames by themselves while started): GetImage in both forms with
// short and unbounded time-outs, register access, feature reads, Start and Stop of both streams, a Stop
// aimed at a pending GetImage, image and device-event callbacks, and Disconnect, Connect and failing
// Connects (the camera refuses the open, or its description cannot be read) in between. At quiet points
// the camera is what the answers said: connected or not, each stream started or not, its frames produced
// or not, and the camera's own acquisition on or off (off whenever the camera is not connected). Every call
// returns, nothing is reported by a sanitizer build, and the camera works afterwards. And a Start raced by
// a Stop or a Disconnect leaves the camera as the answers say.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "gentl/core/GenTLErrorCode.h"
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

class CameraStressFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GenTL::sim::InstallCameraSimFamily(); }

    void SetUp() override {
        CameraSimState& state = SimState();
        {
            const std::lock_guard guard(state.lock);
            std::fill(state.memory.begin(), state.memory.end(), 0);
            state.acquiring = false;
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

class CameraStressTest : public CameraStressFixture, public ::testing::WithParamInterface<uint32_t> {};

// A connect the camera refuses: the device will not open, or the description is gone from its memory.
Error FailingConnect(Camera& camera, Handle& handle, bool unreadable) {
    CameraSimState& state = SimState();
    uint64_t size = 0;
    {
        const std::lock_guard guard(state.lock);
        if (unreadable) {
            size = std::exchange(state.xmlSize, 0);
        } else {
            state.openError = GenTL::GC_ERR_ACCESS_DENIED;
        }
    }
    const Error result = camera.Connect(&handle, AM_CONTROL);
    const std::lock_guard guard(state.lock);
    if (unreadable) {
        state.xmlSize = size;
    } else {
        state.openError = 0;
    }
    return result;
}

// Whether the camera acquires: the start command written last, not the stop command.
std::optional<bool> Acquiring() {
    const std::lock_guard guard(SimState().lock);
    return SimState().acquiring;
}

// Whether the simulated stream s feeds frames.
std::optional<bool> Producing(unsigned s) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.hookLock);
    auto* stream = static_cast<GenTL::sim::CameraSimStream*>((s == 0 ? state.stream0 : state.stream1).load());
    return stream != nullptr && stream->ProducerRunning();
}

TEST_P(CameraStressTest, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.streams = 2;
    rig.framingStreams = 3;
    rig.scratchRegister = kScratchRegister;
    std::atomic<int> failing{0};
    rig.failingConnect = [&](Camera& camera) { return FailingConnect(camera, handle, failing++ % 2 == 0); };
    rig.producing = Producing;
    rig.acquiring = Acquiring;
    SimState().onStartCommand = &zembrak::testing::MarkStartCommand;
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    zembrak::testing::RunCameraStress(camera, rig, GetParam(), 2s, 6);
    SimState().onStartCommand = nullptr;
    zembrak::testing::ExpectCameraWorks(camera, rig);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CameraStressTest, ::testing::Values(1u, 2u, 3u));

// A Start raced by a Stop (or a Disconnect) on another thread: afterwards the camera delivers, and its
// start and stop commands leave it acquiring, exactly when the answers say the stream is started.
TEST_F(CameraStressFixture, AStartRacedByAStopLeavesTheCameraAsTheAnswersSay) {
    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.acquiring = Acquiring;
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    zembrak::testing::RunRacedStartStop(camera, rig, zembrak::testing::StartStopRounds(240));
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

}  // namespace
}  // namespace zembrak::CameraAPI
