// One Camera used by several threads at once, in random order, against the simulated GigE Vision camera
// program in a network namespace of its own (GVCP control, a GVSP stream on the first of two channels),
// with failing connects while another controller holds the camera exclusively: every call returns, at
// quiet points the camera is what the answers said (each stream answers as started exactly while it is,
// the first delivers while the camera acquires), nothing is reported by a sanitizer build, and the camera
// works afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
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

// The same against Debian's Aravis fake camera (arv-fake-gv-camera-0.8), a GigE Vision peer that no one
// here wrote: one stream, a control channel that drops an application not heard from within its
// heartbeat time-out, and a fresh connection and start that must deliver afterwards.
class FakeCameraStressNetNs : public NetNsFixture<::testing::TestWithParam<uint32_t>> {};

TEST_P(FakeCameraStressNetNs, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    ChildProcess camera = net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "ARV-STRESS"});
    const ScopedNetNs inside(net_->Name(0));
    DeviceManager manager;
    Handle handle;
    ASSERT_NO_FATAL_FAILURE(zembrak::testing::DiscoverTheCamera(manager, handle));

    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.streams = 1;
    // The bootstrap's user-defined name: the camera keeps what is written there and does nothing with it.
    rig.scratchRegister = 0x00E8;
    rig.feature = "Width";
    rig.buffers = 8;
    rig.keepConnectedMs = 400;
    rig.framingStreams = 1;
    rig.failingConnect = [&](Camera& subject) { return ConnectWhileAnotherControls(subject, handle); };
    Camera subject;
    Error connected = ZBK_ERROR_FAILED;
    // The program answers discovery before its control channel takes a connection.
    for (const auto until = Clock::now() + 20s; connected != ZBK_OK && Clock::now() < until;) {
        connected = subject.Connect(&handle, AM_CONTROL);
    }
    ASSERT_EQ(connected, ZBK_OK);
    zembrak::testing::RunCameraStress(subject, rig, GetParam(), 3s, 6);
    // A Disconnect leaves the camera's acquisition alone, so the stress may end with this camera still
    // acquiring. It may then go on sending to the port its running acquisition already sends to, whatever
    // a later controller writes to the channel registers, until an AcquisitionStop ends that acquisition.
    // One Stop from a connection of its own ends it, so the check below rests on its own connect and start.
    ASSERT_EQ(subject.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_EQ(subject.Stop(), ZBK_OK);
    EXPECT_EQ(subject.Disconnect(), ZBK_OK);
    zembrak::testing::ExpectCameraWorks(subject, rig);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FakeCameraStressNetNs, ::testing::Values(1u, 2u));

}  // namespace
