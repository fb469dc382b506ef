// One Camera used by several threads at once, in random order, against a simulated HXS or JWD camera in a
// network namespace of its own (HTTPS register interface, ZBKSP/1.0 TLS stream): the random calls of the
// camera stress, with connects by user and password and failing connects with a wrong password. At quiet
// points the camera is what the answers said, and the simulated camera sends frames exactly while its
// stream is started (and never while the camera is not connected). Every call returns, nothing is
// reported by a sanitizer build, and the camera works afterwards. And a Start raced by a Stop or a
// Disconnect leaves the camera as the answers say.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "tests/camera/CameraStress.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/PeerProcess.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"
#include "tests/netns/ScopedNetNs.h"

namespace {

using namespace std::chrono_literals;
using namespace zembrak::CameraAPI;
using zembrak::testing::HTTPSSim;
using zembrak::testing::NetNsFixture;
using zembrak::testing::PeerProcess;
using zembrak::testing::ScopedNetNs;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "operator";
constexpr const char* kPassword = "s3cret pass";
constexpr const char* kAddress = "198.18.0.2";
// Not named by the description: any value may be written there.
constexpr uint32_t kScratchRegister = 0x30000;

// The test PKI for the camera's address and a small JPEG frame, made once for the suite.
class Media {
public:
    Media() {
        char pattern[] = "/tmp/zbk-https-stress-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        dir_ = pattern;
        made_ = std::system(("/bin/bash '" + std::string(ZBK_SOURCE_DIR) + "/sim/pki/make_test_pki.sh' '" +
                             dir_ + "/pki' " + kAddress + " 198.18.0.99 >/dev/null")
                                .c_str()) == 0;
        Image image;
        image.Create(64, 48, Mono8, 0);
        for (uint32_t i = 0; i < image.data_size; ++i) {
            image.data[i] = static_cast<uint8_t>(i);
        }
        made_ = made_ && image.Save((dir_ + "/frame.jpg").c_str(), JPEG) == ZBK_OK;
    }
    ~Media() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    bool Made() const { return made_; }
    std::string PKI() const { return dir_ + "/pki/"; }
    std::string Frame() const { return dir_ + "/frame.jpg"; }

private:
    std::string dir_;
    bool made_ = false;
};

// Whether the camera sends frames: its count of frames sent moves within a second. None once its stream has
// been stopped (a frame already on its way when the client left may still be counted, hence the pause
// before the count). A running stream (60 frames a second) shows within a frame or two; only a stopped one
// waits out the whole second.
std::optional<bool> Producing(PeerProcess& camera) {
    const auto sent = [&camera] {
        const std::string answer = camera.Command("frames-sent");
        return std::stoll(answer.substr(answer.find(' ') + 1));
    };
    std::this_thread::sleep_for(500ms);
    const long long before = sent();
    for (const auto until = Clock::now() + 1s;;) {
        // The count is read once more after the deadline, should the camera have been held up till then.
        const bool last = Clock::now() >= until;
        if (sent() != before) {
            return true;
        }
        if (last) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Whether the camera sends frames to a stream client (until it finds the client gone).
std::optional<bool> Streaming(PeerProcess& camera) {
    const std::string answer = camera.Command("streaming");
    return std::stoll(answer.substr(answer.find(' ') + 1)) > 0;
}

std::string FamilyName(HTTPSSim::Family family) {
    return family == HTTPSSim::Family::HXS ? "HXS" : "JWD";
}

// A network of two hosts with the simulated camera of one family in host 1 (HTTPS register access, a 64 x 48
// JPEG stream at 60 frames a second), its test PKI made once per suite.
template <class Param>
class HTTPSCameraNetwork : public NetNsFixture<::testing::TestWithParam<Param>> {
protected:
    static void SetUpTestSuite() { media_ = new Media(); }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void TearDown() override { ::unsetenv("ZEMBRAK_CAMERATRUSTFILE"); }

    // Starts the camera and finds it from host 0, where every socket and thread of the library lives from
    // here on; the rig connects by user and password.
    void StartCamera(HTTPSSim::Family family) {
        ASSERT_TRUE(media_->Made());
        ASSERT_NO_FATAL_FAILURE(this->BuildNetwork(2));
        const bool hxs = family == HTTPSSim::Family::HXS;
        camera_ = std::make_unique<PeerProcess>(
            HTTPSSim::NetworkCommand({family,
                                      this->net_->Name(1),
                                      kAddress,
                                      "02:5a:48:00:00:42",
                                      "STRESS-1",
                                      hxs ? "HX-100" : "JW-200",
                                      media_->PKI(),
                                      kUser,
                                      kPassword,
                                      {"--width", "64", "--height", "48", "--fps", "60", "--payload", "jpeg",
                                       "--frame", media_->Frame()}}));
        inside_ = std::make_unique<ScopedNetNs>(this->net_->Name(0));
        ::setenv("ZEMBRAK_CAMERATRUSTFILE", (media_->PKI() + "ca.pem").c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(zembrak::testing::DiscoverTheCamera(manager_, handle_));
        ASSERT_EQ(handle_.GetInterfaceType(), hxs ? HXS : JWD);
        rig_.handle = &handle_;
        rig_.scratchRegister = kScratchRegister;
        rig_.buffers = 8;
        rig_.connect = [this](Camera& subject) { return subject.Connect(&handle_, kUser, kPassword); };
        rig_.acquiring = [this] { return Streaming(*camera_); };
    }

    static inline Media* media_ = nullptr;
    // Gone in this order: the library's objects, then host 0, then the camera.
    std::unique_ptr<PeerProcess> camera_;
    std::unique_ptr<ScopedNetNs> inside_;
    DeviceManager manager_;
    Handle handle_;
    zembrak::testing::CameraStressRig rig_;
};

using Case = std::tuple<HTTPSSim::Family, uint32_t>;

class HTTPSCameraStressNetNs : public HTTPSCameraNetwork<Case> {};

TEST_P(HTTPSCameraStressNetNs, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    const auto [family, seed] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartCamera(family));
    // A connect logs in and reads the description over HTTPS, which takes a while.
    rig_.keepConnectedMs = 1000;
    rig_.quietEvery = 700ms;
    rig_.failingConnect = [this](Camera& subject) { return subject.Connect(&handle_, kUser, "wrong"); };
    rig_.producing = [this](unsigned) { return Producing(*camera_); };
    Camera subject;
    // A wrong password opens nothing.
    ASSERT_EQ(rig_.failingConnect(subject), ZBK_ERROR_FAILED_TO_OPEN);
    ASSERT_FALSE(subject.IsConnected());
    ASSERT_EQ(rig_.connect(subject), ZBK_OK);
    // The checks at the quiet points count against the run (that of a stopped stream takes 1.5 s): five
    // seconds hold three quiet points or more.
    zembrak::testing::RunCameraStress(subject, rig_, seed, 5s, 6);
    zembrak::testing::ExpectCameraWorks(subject, rig_);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HTTPSCameraStressNetNs,
                         ::testing::Combine(::testing::Values(HTTPSSim::Family::HXS, HTTPSSim::Family::JWD),
                                            ::testing::Values(1u, 2u)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return FamilyName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

class HTTPSCameraRacedStressNetNs : public HTTPSCameraNetwork<HTTPSSim::Family> {};

// A Start raced by a Stop (or a Disconnect) on another thread: afterwards the camera delivers, and sends
// frames over its TLS stream, exactly when the answers say the stream is started.
TEST_P(HTTPSCameraRacedStressNetNs, AStartRacedByAStopLeavesTheCameraAsTheAnswersSay) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(GetParam()));
    Camera subject;
    ASSERT_EQ(rig_.connect(subject), ZBK_OK);
    zembrak::testing::RunRacedStartStop(subject, rig_, zembrak::testing::StartStopRounds(32));
    EXPECT_EQ(subject.Disconnect(), ZBK_OK);
}

INSTANTIATE_TEST_SUITE_P(Families, HTTPSCameraRacedStressNetNs,
                         ::testing::Values(HTTPSSim::Family::HXS, HTTPSSim::Family::JWD),
                         [](const ::testing::TestParamInfo<HTTPSSim::Family>& info) {
                             return FamilyName(info.param);
                         });

}  // namespace
