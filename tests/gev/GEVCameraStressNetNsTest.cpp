// One Camera used by several threads at once, in random order, against the simulated GigE Vision camera
// program in a network namespace of its own (GVCP control, a GVSP stream on the first of two channels),
// and against Debian's Aravis fake camera, with failing connects while another controller holds the camera
// exclusively: every call returns, at quiet points the camera is what the answers said (each stream
// answers as started exactly while it is, the first delivers while the camera acquires), nothing is
// reported by a sanitizer build, and the camera works afterwards. And a Start raced by a Stop or a
// Disconnect leaves the fake camera as the answers say.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "sim/gev/GEVSimRegisterMap.h"
#include "tests/camera/CameraStress.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace zembrak::CameraAPI;
using zembrak::testing::ChildProcess;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::ScopedNetNs;
using Clock = std::chrono::steady_clock;

// A connect refused the control channel while another controller holds it (when the camera under test
// held it, the holder is refused instead and the connect goes through).
Error ConnectWhileAnotherControls(Camera& camera, Handle& handle) {
    Camera holder;
    holder.Connect(&handle, AM_EXCLUSIVE);
    const Error result = camera.Connect(&handle, AM_CONTROL);
    holder.Disconnect();
    return result;
}

class GEVCameraStressNetNs : public NetNsFixture<::testing::TestWithParam<uint32_t>> {};

TEST_P(GEVCameraStressNetNs, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    ChildProcess camera =
        net_->Spawn(1, {ZBK_SIM_GEV_CAMERA, "--device", NetNs::kInterface, "--serial", "STRESS1", "--stream",
                        "--channels", "2", "--width", "64", "--height", "48", "--fps", "200"});
    // Every socket and thread of the library lives in host 0 from here on.
    const ScopedNetNs inside(net_->Name(0));
    DeviceManager manager;
    Handle handle;
    ASSERT_NO_FATAL_FAILURE(zembrak::testing::DiscoverTheCamera(manager, handle));

    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.streams = 2;
    rig.scratchRegister = zembrak::sim::GEVSimRegisterMap::kUserName;
    rig.buffers = 8;
    // A connect reads the description over GVCP, which takes a while.
    rig.keepConnectedMs = 400;
    rig.framingStreams = 1;
    rig.failingConnect = [&](Camera& subject) { return ConnectWhileAnotherControls(subject, handle); };
    Camera subject;
    ASSERT_EQ(subject.Connect(&handle, AM_CONTROL), ZBK_OK);
    unsigned streams = 0;
    ASSERT_EQ(subject.GetNumDataStreams(&streams), ZBK_OK);
    ASSERT_EQ(streams, 2u);
    zembrak::testing::RunCameraStress(subject, rig, GetParam(), 3s, 6);
    zembrak::testing::ExpectCameraWorks(subject, rig);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GEVCameraStressNetNs, ::testing::Values(1u, 2u));

// AcquisitionStart and AcquisitionStop in the fake camera's description write 1 and 0 here.
constexpr unsigned kAcquisitionCommandRegister = 0x124;

// The same against Debian's Aravis fake camera (arv-fake-gv-camera-0.8), a GigE Vision peer that no one
// here wrote: one stream, a control channel that drops an application not heard from within its
// heartbeat time-out, an acquisition register that must read stopped whenever the camera under test is not
// connected, and a fresh connection and start that must deliver afterwards (a camera left acquiring by a
// Disconnect may go on sending to the connection that is gone, whatever a later controller writes to the
// stream channel registers).
template <class Base>
class FakeCameraNetNs : public NetNsFixture<Base> {
protected:
    // Starts the camera in host 1 and makes host 0 the library's, with the camera's handle in `handle_`
    // and `subject_` connected to it.
    void StartAndConnect() {
        ASSERT_NO_FATAL_FAILURE(this->BuildNetwork(2));
        camera_ =
            this->net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "ARV-STRESS"});
        inside_ = std::make_unique<ScopedNetNs>(this->net_->Name(0));
        ASSERT_NO_FATAL_FAILURE(zembrak::testing::DiscoverTheCamera(manager_, handle_));
        Error connected = ZBK_ERROR_FAILED;
        // The program answers discovery before its control channel takes a connection.
        for (const auto until = Clock::now() + 20s; connected != ZBK_OK && Clock::now() < until;) {
            connected = subject_.Connect(&handle_, AM_CONTROL);
        }
        ASSERT_EQ(connected, ZBK_OK);
    }

    zembrak::testing::CameraStressRig Rig() {
        zembrak::testing::CameraStressRig rig;
        rig.handle = &handle_;
        rig.streams = 1;
        // The bootstrap's user-defined name: the camera keeps what is written there and does nothing with it.
        rig.scratchRegister = 0x00E8;
        rig.feature = "Width";
        rig.buffers = 8;
        rig.keepConnectedMs = 400;
        rig.framingStreams = 1;
        rig.acquiring = [this] { return Acquiring(); };
        return rig;
    }

    // The camera's acquisition register, read through the camera under test or, while that one is not
    // connected, through a connection of its own; empty when neither can read it.
    std::optional<bool> Acquiring() {
        unsigned value = 0;
        if (subject_.ReadRegister(kAcquisitionCommandRegister, &value) == ZBK_OK) {
            return ntohl(value) == 1;
        }
        Camera reader;
        if (reader.Connect(&handle_, AM_CONTROL) != ZBK_OK ||
            reader.ReadRegister(kAcquisitionCommandRegister, &value) != ZBK_OK) {
            return std::nullopt;
        }
        reader.Disconnect();
        return ntohl(value) == 1;
    }

    // Gone in this order: the camera under test with the library's objects, then host 0, then the camera.
    ChildProcess camera_;
    std::unique_ptr<ScopedNetNs> inside_;
    DeviceManager manager_;
    Handle handle_;
    Camera subject_;
};

class FakeCameraStressNetNs : public FakeCameraNetNs<::testing::TestWithParam<uint32_t>> {};

TEST_P(FakeCameraStressNetNs, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    zembrak::testing::CameraStressRig rig = Rig();
    rig.failingConnect = [&](Camera& subject) { return ConnectWhileAnotherControls(subject, handle_); };
    zembrak::testing::RunCameraStress(subject_, rig, GetParam(), 3s, 6);
    zembrak::testing::ExpectCameraWorks(subject_, rig);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FakeCameraStressNetNs, ::testing::Values(1u, 2u));

class FakeCameraRacedStressNetNs : public FakeCameraNetNs<::testing::Test> {};

// A Start raced by a Stop (or a Disconnect) on another thread: afterwards frames flow, and the camera's
// acquisition register reads started, exactly when the answers say the stream is started.
TEST_F(FakeCameraRacedStressNetNs, AStartRacedByAStopLeavesHostAndCameraAsTheAnswersSay) {
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    zembrak::testing::RunRacedStartStop(subject_, Rig(), zembrak::testing::StartStopRounds(200));
}

}  // namespace
