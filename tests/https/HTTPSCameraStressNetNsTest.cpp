// One Camera used by several threads at once, in random order, against a simulated HXS or JWD camera in a
// network namespace of its own (HTTPS register interface, ZBKSP/1.0 TLS stream): the random calls of the
// camera stress, with connects by user and password and failing connects with a wrong password. At quiet
// points the camera is what the answers said, and the simulated camera sends frames exactly while its
// stream is started. Every call returns, nothing is reported by a sanitizer build, and the camera works
// afterwards.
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

using Case = std::tuple<HTTPSSim::Family, uint32_t>;

class HTTPSCameraStressNetNs : public NetNsFixture<::testing::TestWithParam<Case>> {
protected:
    static void SetUpTestSuite() { media_ = new Media(); }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    static inline Media* media_ = nullptr;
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

TEST_P(HTTPSCameraStressNetNs, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    const auto [family, seed] = GetParam();
    ASSERT_TRUE(media_->Made());
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    const bool hxs = family == HTTPSSim::Family::HXS;
    PeerProcess camera(HTTPSSim::NetworkCommand({family,
                                                 net_->Name(1),
                                                 kAddress,
                                                 "02:5a:48:00:00:42",
                                                 "STRESS-1",
                                                 hxs ? "HX-100" : "JW-200",
                                                 media_->PKI(),
                                                 kUser,
                                                 kPassword,
                                                 {"--width", "64", "--height", "48", "--fps", "60",
                                                  "--payload", "jpeg", "--frame", media_->Frame()}}));
    // Every socket and thread of the library lives in host 0 from here on.
    const ScopedNetNs inside(net_->Name(0));
    ::setenv("ZEMBRAK_CAMERATRUSTFILE", (media_->PKI() + "ca.pem").c_str(), 1);
    DeviceManager manager;
    Handle handle;
    ASSERT_NO_FATAL_FAILURE(zembrak::testing::DiscoverTheCamera(manager, handle));
    ASSERT_EQ(handle.GetInterfaceType(), hxs ? HXS : JWD);

    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.scratchRegister = kScratchRegister;
    rig.buffers = 8;
    // A connect logs in and reads the description over HTTPS, which takes a while.
    rig.keepConnectedMs = 1000;
    rig.quietEvery = 700ms;
    rig.connect = [&](Camera& subject) { return subject.Connect(&handle, kUser, kPassword); };
    rig.failingConnect = [&](Camera& subject) { return subject.Connect(&handle, kUser, "wrong"); };
    rig.producing = [&](unsigned) { return Producing(camera); };
    Camera subject;
    // A wrong password opens nothing.
    ASSERT_EQ(rig.failingConnect(subject), ZBK_ERROR_FAILED_TO_OPEN);
    ASSERT_FALSE(subject.IsConnected());
    ASSERT_EQ(rig.connect(subject), ZBK_OK);
    // The checks at the quiet points count against the run (that of a stopped stream takes 1.5 s): five
    // seconds hold three quiet points or more.
    zembrak::testing::RunCameraStress(subject, rig, seed, 5s, 6);
    zembrak::testing::ExpectCameraWorks(subject, rig);
    ::unsetenv("ZEMBRAK_CAMERATRUSTFILE");
}

INSTANTIATE_TEST_SUITE_P(Seeds, HTTPSCameraStressNetNs,
                         ::testing::Combine(::testing::Values(HTTPSSim::Family::HXS, HTTPSSim::Family::JWD),
                                            ::testing::Values(1u, 2u)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(std::get<0>(info.param) == HTTPSSim::Family::HXS ? "HXS"
                                                                                                 : "JWD") +
                                    "_" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
