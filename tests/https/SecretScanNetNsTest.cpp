// No copy of a secret outlives its use: an application process (tests/https/secret_scan_child.cpp)
// connects to a simulated HXS or JWD camera with a right or a wrong password, streams a frame when it
// can, lets go of everything, and then searches its own heap and anonymous memory for the password, the
// HXS session cookie and the Authorization texts (HTTP Digest and the stream's). The cameras run in their
// own network namespaces, as on a real network: discovery, HTTPS on 443, the TLS stream on 4902.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/https/HTTPSSim.h"
#include "tests/https/PeerProcess.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

using namespace std::chrono_literals;
using zembrak::testing::ChildProcess;
using zembrak::testing::HTTPSSim;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::PeerProcess;

constexpr const char* kUser = "heapscan-operator";
constexpr const char* kPassword = "heapscan-Pa55word-7f3a9c41";
constexpr const char* kWrongPassword = "heapscan-Wr0ng-5be21d07e";
constexpr const char* kCookie = "heapscan-cookie-0d5e77a1c2";

struct Family {
    const char* name;
    int host;
    const char* address;
    const char* mac;
};

const Family kHXS = {"hxs", 1, "198.18.0.2", "02:5a:48:00:00:51"};
const Family kJWD = {"jwd", 2, "198.18.0.3", "02:5a:4a:00:00:52"};

class SecretScanNetNsTest : public NetNsFixture<> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(3));
        dir_ = std::string(ZBK_BINARY_DIR) + "/tests/https/secret-scan-" + std::to_string(::getpid());
        ASSERT_EQ(
            std::system(("/bin/bash '" + std::string(ZBK_SOURCE_DIR) + "/sim/pki/make_test_pki.sh' '" + dir_ +
                         "/pki' " + kHXS.address + "," + kJWD.address + " 198.18.0.99 >/dev/null")
                            .c_str()),
            0);
        std::ofstream(dir_ + "/frame.bin", std::ios::binary) << std::string(3000, '\x5a');
        ::setenv("ZEMBRAK_CAMERATRUSTFILE", (dir_ + "/pki/ca.pem").c_str(), 1);
    }

    void TearDown() override {
        cameras_.clear();
        ::unsetenv("ZEMBRAK_CAMERATRUSTFILE");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    void StartCamera(const Family& family) {
        const bool hxs = std::string(family.name) == "hxs";
        std::vector<std::string> extra = {"--width", "64",        "--height", "48",      "--fps",
                                          "30",      "--payload", "jpeg",     "--frame", dir_ + "/frame.bin"};
        if (hxs) {
            extra.insert(extra.end(), {"--session-token", kCookie});
        }
        cameras_.push_back(std::make_unique<PeerProcess>(HTTPSSim::NetworkCommand(
            {hxs ? HTTPSSim::Family::HXS : HTTPSSim::Family::JWD, net_->Name(family.host), family.address,
             family.mac, std::string("SCAN-") + family.name, "SCAN-1", dir_ + "/pki/", kUser, kPassword,
             extra})));
    }

    std::string dir_;
    std::vector<std::unique_ptr<PeerProcess>> cameras_;
};

TEST_F(SecretScanNetNsTest, NoPasswordCookieOrAuthorizationIsLeftInTheHeap) {
    StartCamera(kHXS);
    StartCamera(kJWD);
    // Only one camera at a time answers discovery, so that the application finds the one it is to use.
    cameras_[1]->Command("discovery off");
    const struct {
        const Family* family;
        const char* password;
        bool connects;
    } cases[] = {{&kHXS, kPassword, true},
                 {&kHXS, kWrongPassword, false},
                 {&kJWD, kPassword, true},
                 {&kJWD, kWrongPassword, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family->name) + (c.connects ? " connected" : " refused"));
        cameras_[0]->Command(std::string("discovery ") + (c.family == &kHXS ? "on" : "off"));
        cameras_[1]->Command(std::string("discovery ") + (c.family == &kJWD ? "on" : "off"));
        const std::string report = dir_ + "/report-" + c.family->name + (c.connects ? "-ok" : "-fail");
        std::vector<std::string> argv = {ZBK_SECRET_SCAN_CHILD, report, c.connects ? "ok" : "fail", kUser,
                                         c.password};
        if (c.family == &kHXS) {
            argv.push_back(kCookie);
        }
        ChildProcess child = net_->Spawn(0, argv);
        const auto status = child.Wait(120s);
        ASSERT_TRUE(status) << "the application did not finish";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0) << "1 usage, 2 no camera, 3 connect result, 4 no frame";
        std::stringstream found;
        found << std::ifstream(report).rdbuf();
        EXPECT_EQ(found.str(), "clean\n");
    }
}

}  // namespace
