// A streaming GigE Vision camera that is lost or held by someone else, between two network namespaces,
// seen through the public Camera: the simulated camera program drops our control (SIGUSR1, as a camera does
// that missed our heartbeat or restarted) or is killed (SIGKILL). The application gets one disconnect event,
// GetImage fails at once (also one that is already waiting), Stop and Disconnect return at once, and the
// process is left with the threads and descriptors it had before it connected.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "tests/support/ProcessResources.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace zembrak::CameraAPI;
using zembrak::testing::ChildProcess;
using zembrak::testing::DescriptorCount;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::ThreadCount;
using Clock = std::chrono::steady_clock;

struct EventLog {
    std::atomic<int> calls{0};
    std::atomic<int32_t> event{0};
    std::mutex lock;
    std::string message;
};

void OnDeviceEvent(SeverityLevel, DeviceEvent event, char* message, void* user) {
    auto& log = *static_cast<EventLog*>(user);
    {
        const std::lock_guard guard(log.lock);
        log.message = message != nullptr ? message : "";
    }
    log.event = event;
    log.calls.fetch_add(1);
}

// Discovers on the calling thread's network, which must hold exactly one camera. The camera program
// needs a moment before it answers; discovery runs until it does.
void FindTheCamera(DeviceManager& manager, Handle& handle) {
    unsigned count = 0;
    const auto found = Clock::now() + 20s;
    while (count == 0 && Clock::now() < found) {
        ASSERT_EQ(manager.Update(), ZBK_OK);
        ASSERT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
    }
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
}

double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct LossCase {
    const char* name;
    int signal;
    const char* message;
};

class CameraLossNetNs : public NetNsFixture<::testing::TestWithParam<LossCase>> {};

TEST_P(CameraLossNetNs, LostCameraIsReportedOnceAndReleasedAtOnce) {
    const LossCase& loss = GetParam();
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    // A heartbeat time-out of 3 s: with 1 s, a busy machine that holds our heartbeat back for more than the
    // 500 ms left makes the camera drop our control before it is killed, and the loss then reads as that
    // of control.
    ChildProcess camera = net_->Spawn(1, {ZBK_SIM_GEV_CAMERA, "--device", NetNs::kInterface, "--serial",
                                          "LOSS1", "--stream", "--heartbeat-ms", "3000"});
    net_->In(0, [&] {
        DeviceManager manager;
        Handle handle;
        ASSERT_NO_FATAL_FAILURE(FindTheCamera(manager, handle));
        const std::size_t threads = ThreadCount();
        const std::size_t descriptors = DescriptorCount();
        EventLog log;
        {
            Camera cam;
            ASSERT_EQ(cam.Connect(&handle, AM_CONTROL), ZBK_OK);
            ASSERT_EQ(cam.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
            ASSERT_EQ(cam.Start(), ZBK_OK);
            Image image;
            ASSERT_EQ(cam.GetImage(&image, 5000), ZBK_OK) << "the camera streams";
            ASSERT_EQ(cam.SetDeviceEventCallback(&OnDeviceEvent, &log), ZBK_OK);
            // Waits for frame after frame until the camera is gone.
            Error last = ZBK_OK;
            std::thread waiter([&] {
                Image frame;
                do {
                    last = cam.GetImage(&frame, 0xFFFFFFFFu);
                } while (last == ZBK_OK || last == ZBK_ERROR_INCOMPLETE_IMAGE);
            });

            ASSERT_EQ(::kill(camera.PID(), loss.signal), 0);
            const auto lostAt = Clock::now();
            while (log.calls.load() == 0 && Clock::now() < lostAt + 30s) {
                std::this_thread::sleep_for(5ms);
            }
            const auto noticed = Clock::now() - lostAt;
            waiter.join();
            ASSERT_EQ(log.calls.load(), 1);
            {
                const std::lock_guard guard(log.lock);
                EXPECT_EQ(log.message, loss.message);
            }
            EXPECT_EQ(log.event.load(), ZBK_DEVICE_DISCONNECTED);
            EXPECT_EQ(last, ZBK_ERROR_NOT_OPENED);
            EXPECT_FALSE(cam.IsConnected());
            auto before = Clock::now();
            EXPECT_EQ(cam.GetImage(&image, 5000), ZBK_ERROR_NOT_OPENED);
            const auto getImage = Clock::now() - before;
            testing::internal::CaptureStdout();
            before = Clock::now();
            EXPECT_EQ(cam.Stop(), ZBK_OK);
            const auto stop = Clock::now() - before;
            before = Clock::now();
            EXPECT_EQ(cam.Disconnect(), ZBK_OK);
            const auto disconnect = Clock::now() - before;
            const std::string releasing = testing::internal::GetCapturedStdout();
            // Noticing a killed camera takes up to a heartbeat period and three reads that go unanswered
            // (6 s in all); the rest is meant to be well under 200 ms. The bounds only catch hangs and
            // waits for a time-out: GetImage's 5 s, or the attempts of an acknowledged write to the camera
            // (3 of 500 ms), which none of them makes.
            EXPECT_LT(noticed, 20s);
            EXPECT_LT(getImage, 4s);
            EXPECT_LT(stop, 1400ms);
            EXPECT_LT(disconnect, 1400ms);
            EXPECT_EQ(releasing.find("PortGEV::Write() error - timeout"), std::string::npos) << releasing;
            std::printf("%s: noticed after %.0f ms; GetImage %.1f ms, Stop %.1f ms, Disconnect %.1f ms\n",
                        loss.name, Millis(noticed), Millis(getImage), Millis(stop), Millis(disconnect));
        }
        EXPECT_EQ(log.calls.load(), 1) << "one event only";
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_EQ(DescriptorCount(), descriptors);
    });
}

// A second application that asks for control of a camera another one holds is told so at once, with
// the access-denied code, on each of its attempts.
class CameraControlNetNs : public NetNsFixture<> {};

TEST_F(CameraControlNetNs, SecondControllerIsRefusedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    ChildProcess camera =
        net_->Spawn(1, {ZBK_SIM_GEV_CAMERA, "--device", NetNs::kInterface, "--serial", "HELD1", "--stream"});
    net_->In(0, [&] {
        DeviceManager manager;
        Handle handle;
        ASSERT_NO_FATAL_FAILURE(FindTheCamera(manager, handle));
        Camera holder;
        ASSERT_EQ(holder.Connect(&handle, AM_CONTROL), ZBK_OK);
        Camera second;
        // The bound only catches a request that waits out its attempts (3 of 500 ms), which the output
        // would show as well.
        testing::internal::CaptureStdout();
        const auto before = Clock::now();
        EXPECT_EQ(second.Connect(&handle, AM_CONTROL), ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED);
        const auto took = Clock::now() - before;
        const std::string refusing = testing::internal::GetCapturedStdout();
        EXPECT_LT(took, 1400ms);
        EXPECT_EQ(refusing.find("failed to read camera status"), std::string::npos) << refusing;
        EXPECT_EQ(refusing.find("PortGEV::Write() error - timeout"), std::string::npos) << refusing;
        std::printf("refused after %.1f ms\n", Millis(took));
        EXPECT_FALSE(second.IsConnected());
        EXPECT_TRUE(holder.IsConnected());
        // Looking on without control is allowed.
        Camera reader;
        EXPECT_EQ(reader.Connect(&handle, AM_READ_ONLY), ZBK_OK);
    });
}

INSTANTIATE_TEST_SUITE_P(Losses, CameraLossNetNs,
                         ::testing::Values(LossCase{"DropsControl", SIGUSR1, "Control privilege lost\n"},
                                           LossCase{"Killed", SIGKILL, "Heartbeat timeout\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
