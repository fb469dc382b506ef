// One Camera used by several threads at once, in random order, against a simulated USB3 camera behind the
// simulated driver (the real control port, device and bulk stream), with failing connects while the
// camera's memory holds no readable description: every call returns, at quiet points the camera is what
// the answers said (its acquisition register too), nothing is reported by a sanitizer build, and the camera
// works afterwards. And a Start raced by a Stop or a Disconnect leaves the camera as the answers say.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "gentl/zu3/DataStreamZU3.h"
#include "gentl/zu3/DeviceZU3.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "sim/gev/GEVSimStoredZip.h"
#include "tests/camera/CameraStress.h"
#include "tests/zu3/ZU3Fixture.h"

namespace zembrak::CameraAPI {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 16;
constexpr uint32_t kUnit = 1024;
constexpr uint32_t kMono8Code = 3;
constexpr uint32_t kPayloadRegister = 0x50000300;
constexpr uint32_t kScratchRegister = 0x50000310;
// AcquisitionStart writes 1 here and AcquisitionStop 0: the camera's own acquisition.
constexpr uint32_t kAcquisitionRegister = 0x50000304;

constexpr const char* kDescription = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="ZU3-Sim" VendorName="Zembrak">
<Category Name="Root"><pFeature>PayloadSize</pFeature></Category>
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x50000300</Address><Length>4</Length><AccessMode>RO</AccessMode><Endianess>LittleEndian</Endianess></IntReg>
<Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x50000304</Address><Length>4</Length><AccessMode>RW</AccessMode><Endianess>LittleEndian</Endianess></IntReg>
<Command Name="AcquisitionStop"><pValue>StartReg</pValue><CommandValue>0</CommandValue></Command>
</RegisterDescription>
)";

// Only the USB3 family is listed, over a simulated driver with one camera that streams 64 x 16 Mono8
// frames in 1024-byte units.
class ZU3CameraStressFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& factory = GenTL::InterfaceFactory::Instance();
        for (const auto& family : factory.Families()) {
            if (family.typeText != "ZU3") {
                factory.Unregister(family.typeText);
            }
        }
    }

    void SetUp() override {
        driver_ = std::make_shared<sim::ZU3SimDriver>();
        camera_ = std::make_shared<sim::ZU3SimCamera>(zembrak::testing::ZU3Fixture::Identity("STRESS"));
        const std::string xml = kDescription;
        const Bytes zip = sim::GEVSimStoredZip::Build("camera.xml", Bytes(xml.begin(), xml.end()));
        camera_->SetDescriptionFile(zip);
        description_ = zip;
        description_.resize(zip.size() + 256, 0);
        camera_->MapMemory(sim::ZU3SimCamera::kDescriptionAddress, description_);
        camera_->SetRegister(GenTL::DeviceZU3::kRegisterUnitSize, kUnit);
        camera_->SetRegister(GenTL::DataStreamZU3::kRegisterGeometry, GenTL::ZU3Unit::MakeTag(kWidth, kHeight, 0));
        camera_->SetRegister(kPayloadRegister, kWidth * kHeight);
        camera_->SetRegister(kScratchRegister, 0);
        camera_->SetRegister(kAcquisitionRegister, 0);
        driver_->Plug(camera_);
        GenTL::ZU3Driver::InstallProcessDriver(driver_);
        ASSERT_NO_FATAL_FAILURE(zembrak::testing::DiscoverTheCamera(manager_, handle_));
    }

    void TearDown() override {
        StopFeeding();
        GenTL::ZU3Driver::InstallProcessDriver(nullptr);
    }

    void QueueFrame(uint32_t id) {
        Bytes payload(kWidth * kHeight);
        std::iota(payload.begin(), payload.end(), static_cast<uint8_t>(id));
        camera_->QueueFrame(id, kWidth, kHeight, kMono8Code, payload, kUnit, kUnit);
    }

    // A frame every few milliseconds, as a free-running camera sends them.
    void StartFeeding() {
        feeder_ = std::thread([this] {
            std::unique_lock lock(feedLock_);
            for (uint32_t id = 1; !stopFeeding_; ++id) {
                lock.unlock();
                QueueFrame(id);
                lock.lock();
                feedWake_.wait_for(lock, 3ms, [this] { return stopFeeding_; });
            }
        });
    }

    void StopFeeding() {
        {
            const std::lock_guard guard(feedLock_);
            stopFeeding_ = true;
        }
        feedWake_.notify_all();
        if (feeder_.joinable()) {
            feeder_.join();
        }
    }

    // A connect while the description in the camera's memory is no zip archive.
    Error FailingConnect(Camera& camera) {
        camera_->MapMemory(sim::ZU3SimCamera::kDescriptionAddress, Bytes(description_.size(), 0x5A));
        const Error result = camera.Connect(&handle_, AM_CONTROL);
        camera_->MapMemory(sim::ZU3SimCamera::kDescriptionAddress, description_);
        return result;
    }

    // What the stress checks and the raced Start/Stop share.
    zembrak::testing::CameraStressRig Rig() {
        zembrak::testing::CameraStressRig rig;
        rig.handle = &handle_;
        rig.scratchRegister = kScratchRegister;
        rig.acquiring = [this] {
            return std::optional<bool>(camera_->GetRegister(kAcquisitionRegister) != 0);
        };
        return rig;
    }

    DeviceManager manager_;
    Handle handle_;
    Bytes description_;
    std::shared_ptr<sim::ZU3SimDriver> driver_;
    std::shared_ptr<sim::ZU3SimCamera> camera_;
    std::mutex feedLock_;
    std::condition_variable feedWake_;
    bool stopFeeding_ = false;
    std::thread feeder_;
};

class ZU3CameraStressTest : public ZU3CameraStressFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ZU3CameraStressTest, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    zembrak::testing::CameraStressRig rig = Rig();
    rig.failingConnect = [this](Camera& camera) { return FailingConnect(camera); };
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle_, AM_CONTROL), ZBK_OK);
    StartFeeding();
    zembrak::testing::RunCameraStress(camera, rig, GetParam(), 2s, 6);
    zembrak::testing::ExpectCameraWorks(camera, rig);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ZU3CameraStressTest, ::testing::Values(1u, 2u));

// A Start raced by a Stop (or a Disconnect) on another thread: afterwards the camera delivers, and its
// acquisition register reads started, exactly when the answers say the stream is started.
TEST_F(ZU3CameraStressFixture, AStartRacedByAStopLeavesTheCameraAsTheAnswersSay) {
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle_, AM_CONTROL), ZBK_OK);
    StartFeeding();
    zembrak::testing::RunRacedStartStop(camera, Rig(), zembrak::testing::StartStopRounds(160));
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

}  // namespace
}  // namespace zembrak::CameraAPI
