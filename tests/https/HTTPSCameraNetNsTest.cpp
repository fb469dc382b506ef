// HXS and JWD cameras end to end between network namespaces: the library in host 0 (198.18.0.1), a
// simulated HXS camera in host 1 and a simulated JWD camera in host 2, each answering GVCP discovery with
// its class marker, serving its HTTPS register interface on 443 and streaming over ZBKSP/1.0 on 4902.
// The device manager finds both; Camera connects with user and password, the node map reads the
// description, and the frames from the TLS stream decode byte for byte as djpeg (JPEG) and ffmpeg (H.264)
// decode the same payloads. Then a wrong password, a lost camera, and ForceIP with credentials.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/GenICam/IString.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/HXSCameraInfo.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"
#include "ZembrakCameraAPI/JWDCameraInfo.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/Statistics.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"
#include "tests/https/PeerProcess.h"
#include "tests/imaging/VideoStreamFixture.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"
#include "tests/netns/ScopedNetNs.h"

namespace {

using namespace zembrak::CameraAPI;
using namespace std::chrono_literals;
using zembrak::testing::DescriptorCount;
using zembrak::testing::HTTPSSim;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::PeerProcess;
using zembrak::testing::ScopedNetNs;
using zembrak::testing::ThreadCount;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 5;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr const char* kUser = "operator";
constexpr const char* kPassword = "s3cret pass";

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Text(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

// The simulated cameras' identities.
struct CameraSpec {
    const char* family;
    int host;
    const char* model;
    const char* serial;
    const char* mac;
    const char* address;
};

const CameraSpec kHXS = {"hxs", 1, "HX-100", "HXS-0042", "02:5a:48:00:00:42", "198.18.0.2"};
const CameraSpec kJWD = {"jwd", 2, "JW-200", "JWD-0007", "02:5a:4a:00:00:07", "198.18.0.3"};

struct MediaDir {
    video_test::TempDir dir;
};

class HTTPSCameraNetNsTest : public NetNsFixture<> {
protected:
    static void SetUpTestSuite() {
        media_ = new MediaDir();
        PrepareMedia(media_->dir.Path());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // The test PKI for the cameras' addresses (and those ForceIP moves them to), five JPEG frames with
    // djpeg's decode, five all-intra H.264 access units with ffmpeg's decode.
    static void PrepareMedia(const std::string& dir) {
        ASSERT_TRUE(Shell("/bin/bash '" + std::string(ZBK_SOURCE_DIR) + "/sim/pki/make_test_pki.sh' '" + dir +
                          "/pki' 198.18.0.2,198.18.0.3,198.18.0.66,198.18.0.67 198.18.0.99 >/dev/null"));
        ASSERT_TRUE(Shell("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=" +
                          std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=10 -frames:v " +
                          std::to_string(kFrames) + " -q:v 4 '" + dir + "/frame%d.jpg'"));
        for (int i = 1; i <= kFrames; ++i) {
            const std::string jpeg = dir + "/frame" + std::to_string(i) + ".jpg";
            ASSERT_TRUE(Shell("djpeg -dct fast -ppm '" + jpeg + "' > '" + jpeg + ".ppm'"));
            const auto ppm = video_test::ReadFile(jpeg + ".ppm");
            const std::string header =
                "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
            ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())),
                      header);
            jpegReference_.emplace_back(ppm.begin() + static_cast<std::ptrdiff_t>(header.size()), ppm.end());
            jpegFiles_.push_back(jpeg);
        }
        video_test::EncodedStream stream;
        std::string why;
        ASSERT_TRUE(video_test::Encode(zembrak::CameraAPI::H264AccessUnit::Codec::H264, dir, "jwd", kWidth,
                                       kHeight, kFrames,
                                       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "1", "-bf", "0",
                                        "-x264-params", "repeat-headers=1"},
                                       stream, why))
            << why;
        ASSERT_EQ(stream.units.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(stream.reference.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            const std::string unit = dir + "/unit" + std::to_string(i + 1) + ".h264";
            std::ofstream(unit, std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.units[static_cast<size_t>(i)].data()),
                       static_cast<std::streamsize>(stream.units[static_cast<size_t>(i)].size()));
            h264Files_.push_back(unit);
        }
        h264Reference_ = stream.reference;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(3));
        // Every socket and thread of the library lives in host 0 from here on.
        inside_ = std::make_unique<ScopedNetNs>(net_->Name(0));
        ::setenv("ZEMBRAK_CAMERATRUSTFILE", (media_->dir.Path() + "/pki/ca.pem").c_str(), 1);
    }

    void TearDown() override {
        cameras_.clear();
        inside_.reset();
        ::unsetenv("ZEMBRAK_CAMERATRUSTFILE");
    }

    PeerProcess& StartCamera(const CameraSpec& spec, std::vector<std::string> extra = {}) {
        const bool hxs = std::string(spec.family) == "hxs";
        std::vector<std::string> options = {"--vendor",
                                            std::string("Vendor ") + spec.family,
                                            "--device-version",
                                            "3.1.4",
                                            "--user-name",
                                            std::string("cam-") + spec.family,
                                            "--gateway",
                                            "198.18.0.254",
                                            "--width",
                                            std::to_string(kWidth),
                                            "--height",
                                            std::to_string(kHeight),
                                            "--fps",
                                            "60"};
        if (hxs) {
            options.insert(options.end(), {"--payload", "jpeg"});
            for (const auto& file : jpegFiles_) {
                options.insert(options.end(), {"--frame", file});
            }
        } else {
            options.insert(options.end(), {"--payload", "h264", "--encoding-mode", "2"});
            for (const auto& file : h264Files_) {
                options.insert(options.end(), {"--frame", file});
            }
        }
        std::vector<std::string> argv = HTTPSSim::NetworkCommand(
            {hxs ? HTTPSSim::Family::HXS : HTTPSSim::Family::JWD, net_->Name(spec.host), spec.address,
             spec.mac, spec.serial, spec.model, media_->dir.Path() + "/pki/", kUser, kPassword, options});
        argv.insert(argv.end(), extra.begin(), extra.end());
        cameras_.push_back(std::make_unique<PeerProcess>(argv));
        return *cameras_.back();
    }

    static int StreamHandshakes(PeerProcess& camera) {
        const std::string stats = camera.Command("stream-log stats");
        return std::stoi(stats.substr(stats.find("handshakes=") + 11));
    }

    // The index of the camera with that serial number after the manager's last Update.
    static int IndexOf(DeviceManager& manager, const char* serial) {
        unsigned count = 0;
        manager.GetNumberOfCameras(&count);
        for (unsigned i = 0; i < count; ++i) {
            CameraInfo info;
            if (manager.GetCameraInfo(i, &info) == ZBK_OK && std::string(info.GetSerialNumber()) == serial) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // 40 images from a started camera, each decoded and held against the reference of its payload.
    void CheckFrames(Camera& camera, bool jpeg) {
        JPEGDecoder jpegDecoder;
        H264Decoder h264Decoder;
        ASSERT_EQ(jpeg ? jpegDecoder.Initialize() : h264Decoder.Initialize(), ZBK_OK);
        uint64_t previous = 0;
        for (int n = 0; n < 40; ++n) {
            SCOPED_TRACE(n);
            Image image;
            ASSERT_EQ(camera.GetImage(&image, 3000), ZBK_OK);
            ASSERT_GT(image.frame_num, previous) << "frames arrive in order, each once";
            previous = image.frame_num;
            const size_t which = static_cast<size_t>((image.frame_num - 1) % kFrames);
            Image decoded;
            if (jpeg) {
                ASSERT_EQ(image.payload_type, PT_JPEG);
                ASSERT_EQ(image.frame_type, FT_JPEG);
                ASSERT_EQ(jpegDecoder.Decode(&image, &decoded, RGB8, Scale1_1), ZBK_OK);
                ASSERT_EQ(decoded.width, kWidth);
                ASSERT_EQ(decoded.height, kHeight);
                const auto bytes = decoded.DataBytes();
                ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), jpegReference_[which].begin(),
                                       jpegReference_[which].end()))
                    << "frame " << image.frame_num << " differs from djpeg's decode";
            } else {
                ASSERT_EQ(image.payload_type, PT_ZBK_H264);
                ASSERT_EQ(image.frame_type, FT_H26X_I);
                ASSERT_EQ(image.width, kWidth);
                ASSERT_EQ(h264Decoder.Decode(&image, &decoded, YUV420_NV12), ZBK_OK);
                const auto bytes = decoded.DataBytes();
                ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), h264Reference_[which].begin(),
                                       h264Reference_[which].end()))
                    << "frame " << image.frame_num << " differs from ffmpeg's decode";
            }
        }
    }

    static inline MediaDir* media_ = nullptr;
    static inline std::vector<std::string> jpegFiles_;
    static inline std::vector<std::string> h264Files_;
    static inline std::vector<std::vector<uint8_t>> jpegReference_;
    static inline std::vector<std::vector<uint8_t>> h264Reference_;

    std::unique_ptr<ScopedNetNs> inside_;
    std::vector<std::unique_ptr<PeerProcess>> cameras_;
};

TEST_F(HTTPSCameraNetNsTest, FoundConnectedAndStreamedFromWithTheirRecords) {
    PeerProcess& hxsCamera = StartCamera(kHXS);
    PeerProcess& jwdCamera = StartCamera(kJWD);
    DeviceManager manager;
    ASSERT_EQ(manager.Update(), ZBK_OK);
    unsigned count = 0;
    ASSERT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
    ASSERT_EQ(count, 2u);

    // JWD interfaces come before HXS interfaces.
    const CameraSpec* order[] = {&kJWD, &kHXS};
    for (unsigned i = 0; i < 2; ++i) {
        const CameraSpec& spec = *order[i];
        SCOPED_TRACE(spec.family);
        const bool hxs = &spec == &kHXS;
        Handle handle;
        ASSERT_EQ(manager.GetCameraHandle(i, &handle), ZBK_OK);
        EXPECT_EQ(handle.GetInterfaceType(), hxs ? HXS : JWD);
        const std::string id = std::string("ZembrakGenTL_Device_") + spec.model + "_" + spec.mac;
        EXPECT_EQ(static_cast<const char*>(handle.GetDescriptor()), id);
        EXPECT_STREQ(handle.GetIPAddress(), spec.address);
        EXPECT_STREQ(handle.GetModelName(), spec.model);

        CameraInfo info;
        ASSERT_EQ(manager.GetCameraInfo(i, &info), ZBK_OK);
        EXPECT_STREQ(info.GetTransportLayer(), hxs ? "HXS" : "JWD");
        EXPECT_EQ(info.GetID(), id);
        EXPECT_STREQ(info.GetModelName(), spec.model);
        EXPECT_STREQ(info.GetSerialNumber(), spec.serial);
        EXPECT_EQ(info.GetManufacturer(), std::string("Vendor ") + spec.family);
        EXPECT_EQ(info.GetDisplayName(), std::string("Vendor ") + spec.family + " " + id);
        EXPECT_STREQ(info.GetDeviceVersion(), "3.1.4");
        EXPECT_EQ(info.GetUserDefinedName(), std::string("cam-") + spec.family);

        // The family record: the acknowledge as sent, class marker included.
        NetworkAdapterInfo adapter;
        std::vector<uint8_t> raw(248);
        if (hxs) {
            HXSCameraInfo record;
            ASSERT_EQ(manager.GetCameraInfo(i, &record, &adapter), ZBK_OK);
            std::memcpy(raw.data(), &record, raw.size());
            EXPECT_EQ(Text(record.model_name, 32), spec.model);
            EXPECT_EQ(Text(record.serial_number, 16), spec.serial);
        } else {
            JWDCameraInfo record;
            ASSERT_EQ(manager.GetCameraInfo(i, &record, &adapter), ZBK_OK);
            std::memcpy(raw.data(), &record, raw.size());
            EXPECT_EQ(Text(record.model_name, 32), spec.model);
            EXPECT_EQ(Text(record.serial_number, 16), spec.serial);
        }
        EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 32, raw.begin() + 36),
                  (std::vector<uint8_t>{static_cast<uint8_t>(hxs ? 0xFE : 0xFF), 0, 0, 0}));
        EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 36, raw.begin() + 40),
                  (std::vector<uint8_t>{198, 18, 0, static_cast<uint8_t>(spec.host + 1)}));
        EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 68, raw.begin() + 72),
                  (std::vector<uint8_t>{198, 18, 0, 254}));
        EXPECT_STREQ(adapter.GetAdapterName(), NetNs::kInterface);

        // A wrong password opens nothing and streams nothing.
        PeerProcess& sim = hxs ? hxsCamera : jwdCamera;
        {
            Camera refused;
            EXPECT_EQ(refused.Connect(&handle, kUser, "wrong"), ZBK_ERROR_FAILED_TO_OPEN);
            EXPECT_FALSE(refused.IsConnected());
        }
        EXPECT_EQ(StreamHandshakes(sim), 0);
        // Without credentials the family cannot be opened at all.
        Camera plain;
        EXPECT_NE(plain.Connect(&handle, AM_CONTROL), ZBK_OK);

        const std::size_t threads = ThreadCount();
        {
            Camera camera;
            ASSERT_EQ(camera.Connect(&handle, kUser, kPassword), ZBK_OK);
            ASSERT_TRUE(camera.IsConnected());
            {
                GenICam::CameraInterface nodeMap(&camera);
                EXPECT_STREQ(nodeMap.GetFeature<GenICam::IString>("DeviceModelName").GetValue(), spec.model);
                EXPECT_EQ(nodeMap.GetFeature<GenICam::IInteger>("Width").GetValue(), kWidth);
                EXPECT_EQ(nodeMap.GetFeature<GenICam::IInteger>("Height").GetValue(), kHeight);
                EXPECT_GT(nodeMap.GetFeature<GenICam::IInteger>("PayloadSize").GetValue(), 0);
            }
            ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 16), ZBK_OK);
            ASSERT_EQ(camera.Start(), ZBK_OK);
            CheckFrames(camera, hxs);
            Statistics statistics;
            ASSERT_EQ(camera.GetStatistics(statistics), ZBK_OK);
            EXPECT_GE(statistics.grabbed_images, 40u);
            // Both ask the camera over HTTPS; the bounds only catch a hang or a request that waits out its
            // time-out (3 s).
            const auto stopStart = Clock::now();
            EXPECT_EQ(camera.Stop(), ZBK_OK);
            const auto stopTook = Clock::now() - stopStart;
            EXPECT_LT(stopTook, 2500ms);
            const auto disconnectStart = Clock::now();
            EXPECT_EQ(camera.Disconnect(), ZBK_OK);
            EXPECT_LT(Clock::now() - disconnectStart, 2500ms);
            std::printf("%s: Stop took %lld ms\n", spec.family,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()));
        }
        EXPECT_EQ(StreamHandshakes(sim), 1);
        // The camera got its start and stop commands (kept least significant byte first, the port having
        // turned the node map's big-endian value around) and control back.
        EXPECT_EQ(sim.Command("get 0x2000C 4"), "OK x01000000");
        EXPECT_EQ(sim.Command("get 0x20010 4"), "OK x01000000");
        EXPECT_EQ(sim.Command("get 0x0A00 4"), "OK x00000000");
        EXPECT_EQ(ThreadCount(), threads) << "no thread left behind";
    }
}

struct EventLog {
    std::mutex lock;
    std::vector<std::pair<DeviceEvent, std::string>> events;

    static void Record(SeverityLevel, DeviceEvent event, char* message, void* user) {
        auto* log = static_cast<EventLog*>(user);
        const std::lock_guard guard(log->lock);
        log->events.emplace_back(event, message != nullptr ? message : "");
    }
    size_t Count() {
        const std::lock_guard guard(lock);
        return events.size();
    }
};

// A camera killed while streaming is lost as a GigE Vision camera is: one disconnect event, the
// camera no longer connected, a GetImage waiting without a time-out and every later one answered at once,
// Stop and Disconnect without waiting for the camera, nothing left behind.
TEST_F(HTTPSCameraNetNsTest, LostCameraIsReportedOnceAndReleasedAtOnce) {
    for (const CameraSpec* spec : {&kHXS, &kJWD}) {
        SCOPED_TRACE(spec->family);
        PeerProcess& sim = StartCamera(*spec, {"--heartbeat-ms", "400"});
        DeviceManager manager;
        ASSERT_EQ(manager.Update(), ZBK_OK);
        const int index = IndexOf(manager, spec->serial);
        ASSERT_GE(index, 0);
        Handle handle;
        ASSERT_EQ(manager.GetCameraHandle(static_cast<unsigned>(index), &handle), ZBK_OK);
        const std::size_t threads = ThreadCount();
        const std::size_t descriptors = DescriptorCount();
        EventLog log;
        {
            Camera camera;
            ASSERT_EQ(camera.Connect(&handle, kUser, kPassword), ZBK_OK);
            ASSERT_EQ(camera.SetDeviceEventCallback(&EventLog::Record, &log), ZBK_OK);
            ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
            ASSERT_EQ(camera.Start(), ZBK_OK);
            Image image;
            ASSERT_EQ(camera.GetImage(&image, 3000), ZBK_OK);
            // Takes frame after frame until the camera is gone (each wait far longer than the loss takes
            // to notice, so that only the loss ends it).
            Error last = ZBK_OK;
            std::thread waiter([&] {
                Image frame;
                do {
                    last = camera.GetImage(&frame, 30000);
                } while (last == ZBK_OK || last == ZBK_ERROR_INCOMPLETE_IMAGE);
            });

            // Killed outright: its sockets close with it, and its pipes stay with the test until the end.
            ASSERT_EQ(::kill(sim.PID(), SIGKILL), 0);
            const auto lostAt = Clock::now();
            while (log.Count() == 0 && Clock::now() < lostAt + 15s) {
                std::this_thread::sleep_for(10ms);
            }
            const auto noticed = Clock::now() - lostAt;
            waiter.join();
            ASSERT_EQ(log.Count(), 1u) << "one event for one loss";
            EXPECT_EQ(log.events[0].first, ZBK_DEVICE_DISCONNECTED);
            EXPECT_EQ(log.events[0].second, "Heartbeat timeout\n");
            EXPECT_EQ(last, ZBK_ERROR_NOT_OPENED);
            EXPECT_FALSE(camera.IsConnected());
            auto start = Clock::now();
            EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_ERROR_NOT_OPENED);
            const auto getImageTook = Clock::now() - start;
            start = Clock::now();
            EXPECT_EQ(camera.Stop(), ZBK_OK);
            const auto stopTook = Clock::now() - start;
            start = Clock::now();
            EXPECT_EQ(camera.Disconnect(), ZBK_OK);
            const auto disconnectTook = Clock::now() - start;
            // The goals are one heartbeat period and well under 200 ms; the bounds only catch hangs and
            // waits for a time-out (GetImage's 5 s, a request's 3 s).
            EXPECT_LT(noticed, 10s);
            EXPECT_LT(getImageTook, 4s);
            EXPECT_LT(stopTook, 2500ms);
            EXPECT_LT(disconnectTook, 2500ms);
            const auto ms = [](Clock::duration d) {
                return static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
            };
            std::printf(
                "%s lost: noticed after %lld ms; GetImage %lld ms, Stop %lld ms, Disconnect %lld ms\n",
                spec->family, ms(noticed), ms(getImageTook), ms(stopTook), ms(disconnectTook));
        }
        EXPECT_EQ(log.Count(), 1u) << "one event only";
        EXPECT_EQ(ThreadCount(), threads) << "no thread left behind";
        EXPECT_EQ(DescriptorCount(), descriptors) << "no descriptor left behind";
        cameras_.clear();
    }
}

// A camera that takes the stream connection but never answers its TLS handshake: a Stop or a Disconnect
// on another thread ends the Start that is opening the stream (the Start fails), and the camera starts
// again once handshakes go through.
TEST_F(HTTPSCameraNetNsTest, StopOrDisconnectEndsAStartWhoseHandshakeNeverCompletes) {
    struct Ending {
        const char* name;
        Error (*end)(Camera&);
    };
    const Ending endings[] = {
        {"Stop", [](Camera& c) { return c.Stop(); }},
        {"Disconnect", [](Camera& c) { return c.Disconnect(); }},
    };
    const auto held = [](PeerProcess& sim) {
        const std::string stats = sim.Command("stream-log stats");
        const auto at = stats.find("held=");
        return at == std::string::npos ? -1 : std::stoi(stats.substr(at + 5));
    };
    for (const CameraSpec* spec : {&kHXS, &kJWD}) {
        PeerProcess& sim = StartCamera(*spec);
        DeviceManager manager;
        ASSERT_EQ(manager.Update(), ZBK_OK);
        const int index = IndexOf(manager, spec->serial);
        ASSERT_GE(index, 0);
        Handle handle;
        ASSERT_EQ(manager.GetCameraHandle(static_cast<unsigned>(index), &handle), ZBK_OK);
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(spec->family) + ", " + ending.name);
            Camera camera;
            ASSERT_EQ(camera.Connect(&handle, kUser, kPassword), ZBK_OK);
            ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
            ASSERT_EQ(sim.Command("stream-hold-handshake on"), "OK");
            const int heldBefore = held(sim);
            Error started = ZBK_OK;
            std::thread starter([&] { started = camera.Start(); });
            const auto deadline = Clock::now() + 20s;
            while (held(sim) == heldBefore && Clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_GT(held(sim), heldBefore) << "the Start is in the handshake";
            const auto before = Clock::now();
            EXPECT_EQ(ending.end(camera), ZBK_OK);
            starter.join();
            const auto took = Clock::now() - before;
            EXPECT_EQ(started, ZBK_ERROR_FAILED_TO_START);
            // The goal is well under 200 ms; unended, the handshake's time-out runs out twice (3 s each),
            // and the bound stays below even one of them.
            EXPECT_LT(took, 2500ms);
            std::printf(
                "%s: %s ended the opening Start after %lld ms\n", spec->family, ending.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            ASSERT_EQ(sim.Command("stream-hold-handshake off"), "OK");
            if (camera.IsConnected()) {
                ASSERT_EQ(camera.Start(), ZBK_OK);
                Image image;
                EXPECT_EQ(camera.GetImage(&image, 3000), ZBK_OK);
                EXPECT_EQ(camera.Stop(), ZBK_OK);
            }
            EXPECT_EQ(camera.Disconnect(), ZBK_OK);
        }
        cameras_.clear();
    }
}

TEST_F(HTTPSCameraNetNsTest, ForceIPMovesAJWDCameraOnlyWithItsCredentials) {
    StartCamera(kJWD, {"--manage-address"});
    StartCamera(kHXS);
    DeviceManager manager;
    ASSERT_EQ(manager.Update(), ZBK_OK);
    const auto addressOf = [&](const char* serial) {
        const int index = IndexOf(manager, serial);
        JWDCameraInfo record;
        if (index < 0 || manager.GetCameraInfo(static_cast<unsigned>(index), &record, nullptr) != ZBK_OK) {
            return std::string();
        }
        return std::to_string(record.current_IP[0]) + "." + std::to_string(record.current_IP[1]) + "." +
               std::to_string(record.current_IP[2]) + "." + std::to_string(record.current_IP[3]);
    };
    const unsigned jwd = static_cast<unsigned>(IndexOf(manager, kJWD.serial));
    const unsigned hxs = static_cast<unsigned>(IndexOf(manager, kHXS.serial));

    // HXS cameras are never moved, and JWD cameras only with credentials.
    EXPECT_EQ(manager.SendForceIP(hxs, "198.18.0.70", nullptr, nullptr), ZBK_ERROR_FAILED);
    EXPECT_EQ(manager.SendForceIP(kUser, kPassword, hxs, "198.18.0.70", nullptr, nullptr), ZBK_ERROR_FAILED);
    EXPECT_EQ(manager.SendForceIP(jwd, "198.18.0.70", nullptr, nullptr), ZBK_ERROR_FAILED);

    // The right credentials: the camera takes the address and opens there.
    ASSERT_EQ(manager.SendForceIP(kUser, kPassword, jwd, "198.18.0.66", nullptr, nullptr), ZBK_OK);
    ASSERT_EQ(manager.Update(), ZBK_OK);
    EXPECT_EQ(addressOf(kJWD.serial), "198.18.0.66");
    EXPECT_EQ(addressOf(kHXS.serial), "198.18.0.2");

    // A wrong password: moved, refused there, and moved back.
    const unsigned moved = static_cast<unsigned>(IndexOf(manager, kJWD.serial));
    EXPECT_EQ(manager.SendForceIP(kUser, "wrong", moved, "198.18.0.67", nullptr, nullptr), ZBK_ERROR_FAILED);
    ASSERT_EQ(manager.Update(), ZBK_OK);
    EXPECT_EQ(addressOf(kJWD.serial), "198.18.0.66");
}

// The camera moved with credentials is found again by its MAC address. Another JWD camera that comes
// up meanwhile and is listed before it takes its old place in the list; that camera is neither logged
// into nor moved back in its stead.
TEST_F(HTTPSCameraNetNsTest, ForceIPWithCredentialsFindsTheCameraAgainByItsMAC) {
    const CameraSpec early = {"jwd", 1, "JW-200", "JWD-0001", "02:5a:4a:00:00:01", "198.18.0.2"};
    PeerProcess& newcomer = StartCamera(early);
    StartCamera(kJWD, {"--manage-address"});
    ASSERT_EQ(newcomer.Command("discovery off"), "OK");
    DeviceManager manager;
    ASSERT_EQ(manager.Update(), ZBK_OK);
    unsigned count = 0;
    ASSERT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(IndexOf(manager, kJWD.serial), 0);
    ASSERT_EQ(newcomer.Command("discovery on"), "OK");

    // A wrong password: moved, refused there, and moved back, while the newcomer keeps its address.
    EXPECT_EQ(manager.SendForceIP(kUser, "wrong", 0, "198.18.0.67", nullptr, nullptr), ZBK_ERROR_FAILED);
    ASSERT_EQ(manager.Update(), ZBK_OK);
    ASSERT_EQ(IndexOf(manager, early.serial), 0);
    ASSERT_EQ(IndexOf(manager, kJWD.serial), 1);
    const auto addressOf = [&](const char* serial) {
        JWDCameraInfo record;
        EXPECT_EQ(manager.GetCameraInfo(static_cast<unsigned>(IndexOf(manager, serial)), &record, nullptr),
                  ZBK_OK);
        return std::to_string(record.current_IP[0]) + "." + std::to_string(record.current_IP[1]) + "." +
               std::to_string(record.current_IP[2]) + "." + std::to_string(record.current_IP[3]);
    };
    EXPECT_EQ(addressOf(kJWD.serial), kJWD.address);
    EXPECT_EQ(addressOf(early.serial), early.address);
}

// A camera that refuses its TLS stream makes Start fail with the code that says so, not an undefined one.
TEST_F(HTTPSCameraNetNsTest, RefusedTLSStreamFailsStartWithTheStreamOpenCode) {
    PeerProcess& sim = StartCamera(kHXS);
    ASSERT_EQ(sim.Command("stream-mode refuse"), "OK");
    DeviceManager manager;
    ASSERT_EQ(manager.Update(), ZBK_OK);
    Handle handle;
    ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
    ASSERT_EQ(handle.GetInterfaceType(), HXS);
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle, kUser, kPassword), ZBK_OK);
    EXPECT_EQ(camera.Start(), ZBK_ERROR_HTTPS_STREAM_OPEN);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

}  // namespace
