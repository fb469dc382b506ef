// Firmware updates of a GigE Vision camera between two network namespaces: the simulated camera's
// firmware port in one, the library in the other, reached through Camera::UpdateFirmware. The byte
// stream the camera received, the replies that reach the device-event callback and the updater's
// outcome under the port's faults.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/internal/Camera_impl.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/internal/FirmwareMessage.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdaterGEV.h"
#include "ZembrakCameraAPI/Handle.h"
#include "sim/gev/GEVSimCamera.h"
#include "sim/gev/GEVSimFirmware.h"
#include "tests/camera/DeviceEventRecorder.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace zembrak::CameraAPI {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using sim::GEVSimCamera;
using sim::GEVSimConfig;
using sim::GEVSimFirmware;
using sim::GEVSimFirmwareFaults;
using testing::DeviceEventRecorder;
using testing::NetNs;
using testing::NetNsFixture;

// Host 1's address in the built network. It must agree with what BuildNetwork assigns, because the
// tests connect straight to it without discovery.
constexpr const char* kCameraAddress = "198.18.0.2";

// The shifted term is what tells the chunks apart. i * 31 alone repeats every 256 bytes, so all
// 1024-byte chunks would look alike; with i >> 8 mixed in, byte 0 is 0 but byte 1024 is 4, and the
// pattern repeats only after 65536 bytes. A chunk lost or swapped with a near one therefore
// changes the image.
Bytes Image(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
    }
    return image;
}

// The requests of one whole update of `size` bytes, as the camera must receive them.
std::vector<uint32_t> RequestsFor(size_t size) {
    // Adding 1023 rounds the division up, so a short last chunk counts as one request: 5000 bytes
    // give 6023 / 1024 = 5 chunks and eight codes in all, 2048 bytes give exactly 2 chunks.
    std::vector<uint32_t> codes = {FirmwareMessage::kStart, FirmwareMessage::kImageSize};
    codes.insert(codes.end(), (size + 1023) / 1024, FirmwareMessage::kImageChunk);
    codes.push_back(FirmwareMessage::kImageEnd);
    return codes;
}

// The simulated camera with its firmware port in host 1; the library works in host 0.
class GEVFirmwareNetNsTest : public NetNsFixture<> {
protected:
    // The order matters: the network must exist before anything starts in it, and the firmware
    // service is added before Start so that its port belongs to the camera from the beginning.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
        GEVSimConfig config;
        config.device = NetNs::kInterface;
        config.serial = "FW0001";
        // The camera layer reads the description in whole 256-byte blocks.
        config.descriptionSlack = 256;
        camera_ = std::make_unique<GEVSimCamera>(config);
        auto firmware = std::make_unique<GEVSimFirmware>();
        firmware_ = firmware.get();
        camera_->AddService(std::move(firmware));
        // Start runs inside host 1 because a socket belongs to the network namespace in which it
        // is created.
        const auto ec = net_->In(1, [&] { return camera_->Start(); });
        ASSERT_FALSE(ec) << ec.message();
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the camera may not have
        // been built yet.
        if (camera_) {
            camera_->Stop();
        }
    }

    // Runs the library's side of a test in host 0 and hands back whatever the callable returns,
    // with its exact type.
    template <typename Fn>
    decltype(auto) InHost(Fn&& fn) {
        return net_->In(0, std::forward<Fn>(fn));
    }

    // A handle of the camera, reached without discovery.
    void Find(Handle& handle) {
        // An ASSERT only leaves this helper, not the test, so callers wrap Find in
        // ASSERT_NO_FATAL_FAILURE before they use the handle.
        ASSERT_EQ(
            InHost([&] { return manager_.GetCameraHandleByIPAddressDirect(kCameraAddress, &handle, GEV); }),
            ZBK_OK);
    }

    // A template so that the same call serves both Camera and Camera_impl. The const_cast is there
    // only because UpdateFirmware takes a mutable pointer.
    template <class Target>
    Error Update(Target& target, const Bytes& file) {
        return InHost([&] {
            return target.UpdateFirmware(const_cast<unsigned char*>(file.data()),
                                         static_cast<int>(file.size()));
        });
    }

    std::unique_ptr<GEVSimCamera> camera_;
    // Not owned: the service was moved into camera_, so this pointer is valid only while camera_
    // lives.
    GEVSimFirmware* firmware_ = nullptr;
    DeviceManager manager_;
};

TEST_F(GEVFirmwareNetNsTest, CameraSendsTheFileAndPassesTheRepliesOn) {
    Handle handle;
    ASSERT_NO_FATAL_FAILURE(Find(handle));
    Camera camera;
    ASSERT_EQ(InHost([&] { return camera.Connect(&handle, AM_CONTROL); }), ZBK_OK);
    DeviceEventRecorder events;
    ASSERT_EQ(camera.SetDeviceEventCallback(&DeviceEventRecorder::Callback, &events), ZBK_OK);

    // Two full chunks: no chunk reply is passed on.
    const Bytes small = Image(2048);
    ASSERT_EQ(Update(camera, small), ZBK_OK);
    EXPECT_EQ(firmware_->Image(), small);
    EXPECT_EQ(firmware_->DeclaredSize(), 2048u);
    EXPECT_EQ(firmware_->Requests(), RequestsFor(2048));
    // One update makes one connection, and the client opens it with the fixed greeting before the
    // first request.
    const auto greetings = firmware_->Greetings();
    ASSERT_EQ(greetings.size(), 1u);
    const auto hello = TCPClient::Greeting();
    EXPECT_EQ(greetings[0], Bytes(hello.begin(), hello.end()));
    // Six events: one empty text each for the replies to the start and size requests, then the
    // four texts that follow the end request.
    ASSERT_TRUE(events.WaitFor(6));
    EXPECT_EQ(events.FirmwareTexts(), (std::vector<std::string>{"", "", "erasing flash", "writing flash",
                                                                "verifying", "firmware updated"}));

    // 300 chunks and a short one: the replies of the chunks more than 128 KiB past the last one passed
    // on (at 132096 and 264192) and of the short last chunk.
    events.Clear();
    const Bytes large = Image(300 * 1024 + 100);
    ASSERT_EQ(Update(camera, large), ZBK_OK);
    EXPECT_EQ(firmware_->Image(), large);
    EXPECT_EQ(firmware_->DeclaredSize(), large.size());
    // Nine events: two for start and size, three chunk replies, four at the end. The distance must
    // exceed 131072 bytes, not just reach it, so the first chunk reply passed on is that of chunk
    // 129.
    ASSERT_TRUE(events.WaitFor(9));
    EXPECT_EQ(events.FirmwareTexts(),
              (std::vector<std::string>{"", "", "", "", "", "erasing flash", "writing flash", "verifying",
                                        "firmware updated"}));
    // The second update greeted the camera again, so each update uses a connection of its own.
    // Greetings accumulate, whereas the image and declared size are those of the latest update.
    EXPECT_EQ(firmware_->Greetings().size(), 2u);
    EXPECT_EQ(InHost([&] { return camera.Disconnect(); }), ZBK_OK);
}

struct FaultCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    GEVSimFirmwareFaults faults;
    // The expected FirmwareUpdater state. It also decides the expected return code and whether the
    // received image is compared.
    int32_t state;
    // What the camera received of a 5000-byte update.
    std::vector<uint32_t> requests;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class GEVFirmwareFaultTest : public GEVFirmwareNetNsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GEVFirmwareFaultTest, OutcomeOfTheUpdate) {
    const FaultCase& c = GetParam();
    Handle handle;
    ASSERT_NO_FATAL_FAILURE(Find(handle));
    // Camera_impl is used directly because the test needs its updater's state: the public result
    // is the same ZBK_ERROR_FAILED for a refused connection and for a bad reply.
    Camera_impl impl;
    ASSERT_EQ(InHost([&] { return impl.Connect(&handle, AM_CONTROL); }), ZBK_OK);
    firmware_->SetFaults(c.faults);
    const Bytes file = Image(5000);
    EXPECT_EQ(Update(impl, file), c.state == FirmwareUpdater::kSucceeded ? ZBK_OK : ZBK_ERROR_FAILED);
    EXPECT_EQ(impl.GEVFirmwareUpdater().State(), c.state);
    // Busy must be cleared on the failure paths as well as after success.
    EXPECT_FALSE(impl.GEVFirmwareUpdater().Busy());
    EXPECT_EQ(firmware_->Requests(), c.requests);
    if (c.state == FirmwareUpdater::kSucceeded) {
        EXPECT_EQ(firmware_->Image(), file);
    }
}

const std::vector<uint32_t> kWhole = RequestsFor(5000);
// The camera closes after three of the five chunks, so neither the fourth chunk nor the end
// request may appear.
const std::vector<uint32_t> kUpToChunk3 = {FirmwareMessage::kStart, FirmwareMessage::kImageSize,
                                           FirmwareMessage::kImageChunk, FirmwareMessage::kImageChunk,
                                           FirmwareMessage::kImageChunk};

// Each wrong reply ends the list at the request it answers, which shows that the updater waits for
// a reply before it sends on, even between chunks. The split and merged cases must still succeed,
// since TCP keeps no message boundaries and a reply may arrive in parts or together with the next.
INSTANTIATE_TEST_SUITE_P(
    Faults, GEVFirmwareFaultTest,
    ::testing::Values(
        FaultCase{"Refused", {.refuse = true}, FirmwareUpdater::kConnectionFailed, {}},
        FaultCase{"WrongStartReply",
                  {.wrongReplyTo = FirmwareMessage::kStart},
                  FirmwareUpdater::kFailed,
                  {FirmwareMessage::kStart}},
        FaultCase{"WrongSizeReply",
                  {.wrongReplyTo = FirmwareMessage::kImageSize},
                  FirmwareUpdater::kFailed,
                  {FirmwareMessage::kStart, FirmwareMessage::kImageSize}},
        FaultCase{"WrongChunkReply",
                  {.wrongReplyTo = FirmwareMessage::kImageChunk},
                  FirmwareUpdater::kFailed,
                  {FirmwareMessage::kStart, FirmwareMessage::kImageSize, FirmwareMessage::kImageChunk}},
        FaultCase{
            "FailedAtTheEnd", {.wrongReplyTo = FirmwareMessage::kImageEnd}, FirmwareUpdater::kFailed, kWhole},
        FaultCase{"ClosedMidTransfer", {.closeAfterChunks = 3}, FirmwareUpdater::kFailed, kUpToChunk3},
        FaultCase{"RepliesInPieces", {.splitRepliesInto = 100}, FirmwareUpdater::kSucceeded, kWhole},
        FaultCase{"FinalRepliesTogether", {.mergeFinalReplies = true}, FirmwareUpdater::kSucceeded, kWhole},
        FaultCase{"FinalRepliesTogetherInPieces",
                  {.splitRepliesInto = 700, .mergeFinalReplies = true},
                  FirmwareUpdater::kSucceeded,
                  kWhole}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(GEVFirmwareNetNsTest, SilentCameraFailsTheFirstExchange) {
    firmware_->SetFaults({.silent = true});
    // The receive time-out is shortened here; the camera layer's updater waits 10 s.
    FirmwareUpdaterGEV updater(300ms);
    const Bytes file = Image(100);
    // The updater is driven without a connected camera, so nothing but the firmware port takes
    // part.
    InHost([&] { updater.Update(kCameraAddress, file.data(), static_cast<int>(file.size())); });
    // Silence has a state of its own, apart from a wrong reply (kFailed) and a failed connection
    // (kConnectionFailed).
    EXPECT_EQ(updater.State(), FirmwareUpdater::kNoAnswer);
    EXPECT_FALSE(updater.Busy());
    EXPECT_EQ(firmware_->Requests(), std::vector<uint32_t>{FirmwareMessage::kStart});
    EXPECT_TRUE(updater.TakeMessages().empty());
}

TEST_F(GEVFirmwareNetNsTest, UnreachableCameraGivesUpAfterTheBoundedConnect) {
    FirmwareUpdaterGEV updater;
    const Bytes file = Image(100);
    const auto before = std::chrono::steady_clock::now();
    InHost([&] {
        // The temporary address text lives until the whole call expression ends, so the pointer
        // stays valid throughout Update.
        updater.Update(NetNs::Blackhole(0).AddressText().c_str(), file.data(), static_cast<int>(file.size()));
    });
    EXPECT_EQ(updater.State(), FirmwareUpdater::kConnectionFailed);
    // The limit is generous for a slow machine, yet well below the minutes that an unanswered TCP
    // connect can take by the system's defaults.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

}  // namespace
}  // namespace zembrak::CameraAPI
