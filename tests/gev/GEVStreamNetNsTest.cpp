// GigE Vision streams between network namespaces against an outside sender, Debian's Aravis fake camera:
// every frame delivered as complete must hold exactly the camera's test pattern, with packet loss, and
// after the packet size was changed between opening the device and starting (also to jumbo packets on a
// 9000-byte MTU). The camera is driven twice: through the GenTL entry points the way the camera layer
// drives them, and through the public Camera (Connect, WriteRegister, Start, GetImage), with arv-tool
// reading back what the camera holds; both on each receive path (the UDP socket and the packet ring).
// The stream also runs on, and the camera stays ours, while another thread reads a register as fast as it
// can. An application that lets the camera go without a Stop, in a process of its own, leaves it stopped
// for the next one. And a TCP stream camera that swallows every packet must not hold up the start or the
// stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/ICommand.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/gev/DataStreamGEV.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/net/TCPClient.h"
#include "platform/ByteOrder.h"
#include "tests/gev/PacketRingSetting.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

using namespace std::chrono_literals;
using zembrak::GenTL::GVSPReceiver;
using zembrak::testing::ChildProcess;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::PacketRingSetting;
using zembrak::testing::PathName;
using Clock = std::chrono::steady_clock;
namespace GenTL = zembrak::GenTL;
namespace CameraAPI = zembrak::CameraAPI;

constexpr uint64_t kPacketSizeRegister = 0x0D04;
constexpr uint64_t kHeartbeatTimeoutRegister = 0x0938;
// AcquisitionStart and AcquisitionStop in the fake camera's description write 1 and 0 here.
constexpr uint64_t kAcquisitionCommandRegister = 0x124;
constexpr char kSerial[] = "ARVS1";
constexpr char kCameraAddress[] = "198.18.0.2";

// What came back from one acquisition.
struct Tally {
    int good = 0;
    int incomplete = 0;
    int wrong = 0;
    std::string firstWrong;
};

// One delivered buffer as the camera layer reads it.
struct Frame {
    const uint8_t* data = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t dataSize = 0;
    uint64_t pixelFormat = 0;
    uint64_t blockId = 0;
    bool incomplete = false;
};

// The fake camera's Mono8 test pattern at its default gain (0) and exposure (10 ms):
// ((x + y + block ID) mod 255) x (1 + gain + log10(exposure / 10 ms)), which is x + y + block ID mod 255.
bool HoldsThePattern(const Frame& frame, std::string& why) {
    if (frame.pixelFormat != 0x01080001 || frame.width == 0 || frame.height == 0 ||
        frame.dataSize != frame.width * frame.height) {
        why = "geometry " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + ", " +
              std::to_string(frame.dataSize) + " bytes";
        return false;
    }
    for (uint64_t y = 0; y < frame.height; ++y) {
        for (uint64_t x = 0; x < frame.width; ++x) {
            const auto expected = static_cast<uint8_t>((x + y + frame.blockId) % 255);
            const uint8_t got = frame.data[y * frame.width + x];
            if (got != expected) {
                why = "block " + std::to_string(frame.blockId) + " at (" + std::to_string(x) + ", " +
                      std::to_string(y) + "): " + std::to_string(got) + " instead of " +
                      std::to_string(expected);
                return false;
            }
        }
    }
    return true;
}

// An image GetImage filled, as a delivered frame.
Frame FrameOf(const CameraAPI::Image& image) {
    Frame frame;
    frame.data = image.data;
    frame.width = static_cast<uint64_t>(image.width);
    frame.height = static_cast<uint64_t>(image.height);
    frame.dataSize = image.data_size;
    frame.pixelFormat = static_cast<uint64_t>(image.pixel_format);
    frame.blockId = image.frame_num;
    return frame;
}

// Sorts one delivered frame into the tally.
void Count(const Frame& frame, Tally& tally) {
    std::string why;
    if (frame.incomplete) {
        ++tally.incomplete;
    } else if (HoldsThePattern(frame, why)) {
        ++tally.good;
    } else if (tally.wrong++ == 0) {
        tally.firstWrong = why;
    }
}

// What arv-tool reads from the camera for one feature or register ("R[0x00000d04]"); empty when it
// printed nothing for it.
std::string ArvToolRead(const NetNs& net, const std::string& name) {
    const std::string output = net.Run(0, {"arv-tool-0.8", "-a", kCameraAddress, "control", name}).output;
    const std::string prefix = name + " = ";
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + prefix.size();
    return output.substr(from, output.find_first_of(" \n", from) - from);
}

// Packet sockets open in the calling thread's network namespace (the lines of its packet table).
int PacketSockets() {
    std::FILE* table = std::fopen("/proc/thread-self/net/packet", "r");
    if (table == nullptr) {
        return -1;
    }
    int lines = 0;
    for (int c; (c = std::fgetc(table)) != EOF;) {
        lines += c == '\n' ? 1 : 0;
    }
    std::fclose(table);
    return lines - 1;
}

// A big-endian register through the port, as the node map writes it.
int32_t WriteBigEndian(uint64_t port, uint64_t address, uint32_t value) {
    std::array<uint8_t, 4> raw{};
    zembrak::platform::StoreBE32(raw, 0, value);
    uint64_t size = raw.size();
    return GenTL::GCWritePort(port, address, raw.data(), &size);
}

uint64_t BufferNumber(uint64_t stream, uint64_t buffer, int32_t command) {
    uint64_t value = 0;
    uint64_t size = 8;
    int32_t type = 0;
    GenTL::DSGetBufferInfo(stream, buffer, command, &type, &value, &size);
    return value;
}

class GEVStreamNetNsTest : public NetNsFixture<> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(BuildNetwork(2)); }

    void StartFakeCamera(int lossPerThousand) {
        std::vector<std::string> argv = {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", kSerial};
        if (lossPerThousand > 0) {
            argv.insert(argv.end(), {"-r", std::to_string(lossPerThousand)});
        }
        fake_ = net_->Spawn(1, argv);
    }

    // Opens the fake camera for control, optionally writes the packet size, and takes frames for
    // `duration` with 16 buffers delivered oldest first. Runs in host 0.
    Tally Acquire(std::chrono::milliseconds duration, uint32_t packetSize = 0) {
        Tally tally;
        net_->In(0, [&] { AcquireHere(duration, packetSize, tally); });
        std::printf("good %d, incomplete %d, wrong %d\n", tally.good, tally.incomplete, tally.wrong);
        return tally;
    }

    void AcquireHere(std::chrono::milliseconds duration, uint32_t packetSize, Tally& tally) {
        using namespace GenTL;
        uint64_t tl = 0;
        ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
        bool changed = false;
        ASSERT_EQ(TLUpdateInterfaceList(tl, &changed), GC_ERR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
        std::string gev;
        for (uint32_t i = 0; i < count; ++i) {
            char id[1024] = {};
            uint64_t size = sizeof id;
            ASSERT_EQ(TLGetInterfaceID(tl, i, id, &size), GC_ERR_SUCCESS);
            if (std::string(id).find("InterfaceGEV") != std::string::npos) {
                gev = id;
            }
        }
        uint64_t iface = 0;
        ASSERT_EQ(TLOpenInterface(tl, gev.c_str(), &iface), GC_ERR_SUCCESS);
        // The program needs a moment before it answers discovery.
        const auto deadline = Clock::now() + 20s;
        count = 0;
        while (count == 0 && Clock::now() < deadline) {
            ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 500), GC_ERR_SUCCESS);
            ASSERT_EQ(IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(count, 1u) << "the fake camera is discovered";
        char deviceId[1024] = {};
        uint64_t size = sizeof deviceId;
        ASSERT_EQ(IFGetDeviceID(iface, 0, deviceId, &size), GC_ERR_SUCCESS);
        uint64_t device = 0;
        ASSERT_EQ(IFOpenDevice(iface, deviceId, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
        uint64_t port = 0;
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
        char streamId[1024] = {};
        size = sizeof streamId;
        ASSERT_EQ(DevGetDataStreamID(device, 0, streamId, &size), GC_ERR_SUCCESS);
        uint64_t stream = 0;
        ASSERT_EQ(DevOpenDataStream(device, streamId, &stream), GC_ERR_SUCCESS);
        if (packetSize != 0) {
            ASSERT_EQ(WriteBigEndian(port, kPacketSizeRegister, packetSize), GC_ERR_SUCCESS);
        }
        // Frames of up to 2048 x 2048 Mono8, the camera's largest.
        std::vector<uint64_t> buffers(16);
        for (auto& buffer : buffers) {
            ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 4u << 20, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
        }
        uint64_t event = 0;
        ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        const uint32_t oldestFirst = 0;
        const uint32_t gvsp = 0;
        size = 4;
        GCWritePort(stream, DataStream::kBufferHandlingModeAddress, &oldestFirst, &size);
        GCWritePort(stream, DataStream::kTCPStreamModeAddress, &gvsp, &size);
        ASSERT_EQ(DSStartAcquisition(stream), GC_ERR_SUCCESS);
        auto* streamObject = dynamic_cast<DataStreamGEV*>(HandleTable::Instance().Lookup(stream).get());
        ASSERT_NE(streamObject, nullptr);
        ringRefusal_ = streamObject->PacketRingRefusal();
        EXPECT_EQ(streamObject->ReceivePath(), path_)
            << "the packet ring was refused: " << ringRefusal_.message();
        ASSERT_EQ(WriteBigEndian(port, kAcquisitionCommandRegister, 1), GC_ERR_SUCCESS);

        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            uint8_t item[16] = {};
            size = sizeof item;
            if (EventGetData(event, item, &size, 1000) != GC_ERR_SUCCESS) {
                continue;
            }
            uint64_t buffer = 0;
            std::memcpy(&buffer, item, 8);
            Frame frame;
            frame.data = reinterpret_cast<const uint8_t*>(BufferNumber(stream, buffer, BUFFER_INFO_BASE));
            frame.width = BufferNumber(stream, buffer, BUFFER_INFO_WIDTH);
            frame.height = BufferNumber(stream, buffer, BUFFER_INFO_HEIGHT);
            frame.dataSize = BufferNumber(stream, buffer, BUFFER_INFO_DATA_SIZE);
            frame.pixelFormat = BufferNumber(stream, buffer, BUFFER_INFO_PIXELFORMAT);
            frame.blockId = BufferNumber(stream, buffer, BUFFER_INFO_FRAMEID);
            frame.incomplete = (BufferNumber(stream, buffer, BUFFER_INFO_IS_INCOMPLETE) & 0xFF) != 0;
            Count(frame, tally);
            EXPECT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
        }
        coalesced_ = streamObject->CoalescedPackets();
        EXPECT_EQ(WriteBigEndian(port, kAcquisitionCommandRegister, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(DSStopAcquisition(stream), GC_ERR_SUCCESS);
        EventKill(event);
        GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        EXPECT_EQ(DSFlushQueue(stream), GC_ERR_SUCCESS);
        for (const uint64_t buffer : buffers) {
            EXPECT_EQ(DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
        EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
        EXPECT_EQ(TLClose(tl), GC_ERR_SUCCESS);
    }

    // The same through the public Camera in host 0: Connect through a handle made without discovery, the
    // packet size written with WriteRegister between Connect and Start, Start, and GetImage for
    // `duration` with 16 buffers delivered oldest first. The frames go into `keep` images in turn; each
    // holds its frame until its turn comes again, and every frame held must stay exact meanwhile
    // (`changed` counts those that did not).
    Tally AcquireThroughCamera(std::chrono::milliseconds duration, uint32_t packetSize, std::size_t keep = 1,
                               int* changed = nullptr) {
        using namespace CameraAPI;
        Tally tally;
        EXPECT_FALSE(WaitUntilTheFakeCameraAnswers().empty()) << "the fake camera answers arv-tool";
        DeviceManager manager;
        Handle handle;
        Camera camera;
        net_->In(0, [&] {
            ASSERT_NO_FATAL_FAILURE(ConnectDirect(manager, handle, camera));
            if (packetSize != 0) {
                // WriteRegister puts the value's bytes on the wire as they lie in memory (the node map
                // hands registers over that way), and GigE Vision registers are big-endian: the number
                // the camera is to hold goes in network byte order.
                ASSERT_EQ(camera.WriteRegister(kPacketSizeRegister, htonl(packetSize)), ZBK_OK);
            }
            ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 16), ZBK_OK);
            ASSERT_EQ(camera.Start(), ZBK_OK);
            // The stream's packet ring is the only packet socket of this namespace.
            EXPECT_EQ(PacketSockets(), path_ == GVSPReceiver::Path::Ring ? 1 : 0);
            std::vector<Image> images(keep);
            // Whether each image holds a frame that was exact when it was taken.
            std::vector<bool> exact(keep, false);
            const auto countChanged = [&] {
                std::string why;
                for (std::size_t i = 0; i < keep && changed != nullptr; ++i) {
                    if (exact[i] && !HoldsThePattern(FrameOf(images[i]), why)) {
                        ++*changed;
                        exact[i] = false;
                    }
                }
            };
            const auto end = Clock::now() + duration;
            for (std::size_t turn = 0; Clock::now() < end;) {
                Image& image = images[turn % keep];
                const Error got = camera.GetImage(&image, 1000);
                if (got != ZBK_OK && got != ZBK_ERROR_INCOMPLETE_IMAGE) {
                    continue;
                }
                Frame frame = FrameOf(image);
                frame.incomplete = got == ZBK_ERROR_INCOMPLETE_IMAGE;
                const int wrongBefore = tally.wrong;
                Count(frame, tally);
                exact[turn % keep] = !frame.incomplete && tally.wrong == wrongBefore;
                ++turn;
                countChanged();
            }
            EXPECT_EQ(camera.Stop(), ZBK_OK);
            countChanged();
            EXPECT_EQ(camera.Disconnect(), ZBK_OK);
            countChanged();
        });
        if (packetSize != 0) {
            // Read once the camera is free again: arv-tool waits seconds for a camera held by another.
            EXPECT_EQ(ArvToolRead(*net_, "GevSCPSPacketSize"), std::to_string(packetSize));
        }
        std::printf("through Camera: good %d, incomplete %d, wrong %d\n", tally.good, tally.incomplete,
                    tally.wrong);
        return tally;
    }

    // The program needs a moment before it answers: waits until arv-tool reads its packet size, and
    // hands that back (empty when it never answered).
    std::string WaitUntilTheFakeCameraAnswers() {
        std::string packetSize;
        for (const auto deadline = Clock::now() + 20s; packetSize.empty() && Clock::now() < deadline;) {
            packetSize = ArvToolRead(*net_, "GevSCPSPacketSize");
        }
        return packetSize;
    }

    // In host 0: connects the camera for control through a handle made without discovery.
    static void ConnectDirect(CameraAPI::DeviceManager& manager, CameraAPI::Handle& handle,
                              CameraAPI::Camera& camera) {
        using namespace CameraAPI;
        ASSERT_EQ(manager.GetCameraHandleByIPAddressDirect(kCameraAddress, &handle, GEV), ZBK_OK);
        ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    }

    // With `lossPerThousand` of the camera's packets lost, frames delivered as complete are exact. At one
    // percent only about one frame in seven comes whole (the fake camera resends nothing), and fewer when
    // the host loses packets of its own beside other work: the acquisition goes on, a few times at most,
    // until a complete frame has been checked.
    void ExpectOnlyExactFramesUnderLoss(int lossPerThousand) {
        StartFakeCamera(lossPerThousand);
        Tally tally;
        for (int attempt = 0; attempt < 4 && tally.good == 0 && !HasFailure(); ++attempt) {
            const Tally more = Acquire(2500ms);
            tally.good += more.good;
            tally.incomplete += more.incomplete;
            tally.wrong += more.wrong;
            if (tally.firstWrong.empty()) {
                tally.firstWrong = more.firstWrong;
            }
        }
        EXPECT_EQ(tally.wrong, 0) << tally.firstWrong;
        EXPECT_GT(tally.good, 0);
        EXPECT_GT(tally.incomplete, 0) << "the camera lost packets";
    }

    // Without loss, after the packet size was changed between opening and starting, every frame arrives
    // complete and exact.
    void ExpectEveryFrameExactWithPacketSize(uint32_t packetSize) {
        StartFakeCamera(0);
        const Tally tally = Acquire(2000ms, packetSize);
        EXPECT_EQ(tally.wrong, 0) << tally.firstWrong;
        EXPECT_EQ(tally.incomplete, 0);
        EXPECT_GT(tally.good, 10);
    }

    // The receive path the acquisitions are to use.
    void UsePath(GVSPReceiver::Path path) {
        path_ = path;
        setting_ = std::make_unique<PacketRingSetting>(path);
    }

    ChildProcess fake_;
    GVSPReceiver::Path path_ = GVSPReceiver::Path::Socket;
    std::unique_ptr<PacketRingSetting> setting_;
    // Why the last acquisition did not get the packet ring it asked for.
    std::error_code ringRefusal_;
    // Payload packets the last acquisition's socket handed over coalesced.
    uint64_t coalesced_ = 0;
};

class GEVStreamPathNetNsTest : public GEVStreamNetNsTest,
                               public ::testing::WithParamInterface<GVSPReceiver::Path> {
protected:
    void SetUp() override {
        GEVStreamNetNsTest::SetUp();
        UsePath(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, GEVStreamPathNetNsTest,
                         ::testing::Values(GVSPReceiver::Path::Socket, GVSPReceiver::Path::Ring),
                         [](const auto& info) { return std::string(PathName(info.param)); });

TEST_P(GEVStreamPathNetNsTest, FramesDeliveredCompleteHoldTheCamerasPatternAtThreePerThousandLost) {
    ExpectOnlyExactFramesUnderLoss(3);
}

TEST_P(GEVStreamPathNetNsTest, FramesDeliveredCompleteHoldTheCamerasPatternAtOnePercentLost) {
    ExpectOnlyExactFramesUnderLoss(10);
}

TEST_P(GEVStreamPathNetNsTest, PacketSizeWrittenBetweenConnectAndStartPlacesEveryPacket) {
    ExpectEveryFrameExactWithPacketSize(1000);
}

TEST_P(GEVStreamPathNetNsTest, JumboPacketsOnANineThousandByteLink) {
    net_->SetMTU(9000);
    ExpectEveryFrameExactWithPacketSize(9000);
}

TEST_P(GEVStreamPathNetNsTest, EveryFrameExactWhereTheAdapterCoalesces) {
    // The receiving link coalesces runs of the camera's datagrams as a real adapter does. The socket
    // takes them coalesced (until short runs end its coalescing); the packet ring must see them one by one
    // all the same.
    net_->SetNicLikeReceive(0);
    StartFakeCamera(0);
    // Whether the link hands over runs long enough to coalesce depends on how the machine schedules its
    // threads; a busy machine may not in one acquisition, so the socket gets a few to meet one.
    const int attempts = GetParam() == GVSPReceiver::Path::Socket ? 5 : 1;
    uint64_t coalesced = 0;
    for (int attempt = 0; attempt < attempts && coalesced == 0; ++attempt) {
        const uint64_t dropsBefore = net_->LinkDrops();
        const Tally tally = Acquire(2000ms);
        const uint64_t linkDrops = net_->LinkDrops() - dropsBefore;
        coalesced += coalesced_;
        std::printf("payload packets taken coalesced: %llu, dropped by the link: %llu\n",
                    static_cast<unsigned long long>(coalesced_), static_cast<unsigned long long>(linkDrops));
        EXPECT_EQ(tally.wrong, 0) << tally.firstWrong;
        // A link that falls behind drops packets itself (the NIC-like one does on its bridge port under
        // load); every frame left incomplete must then have lost at least one of them.
        EXPECT_LE(static_cast<uint64_t>(tally.incomplete), linkDrops);
        EXPECT_GT(tally.good, 10);
    }
    if (GetParam() == GVSPReceiver::Path::Socket) {
        EXPECT_GT(coalesced, 0u) << "the socket took coalesced datagrams";
    } else {
        EXPECT_EQ(coalesced, 0u);
    }
}

TEST_F(GEVStreamNetNsTest, ThePacketRingLeavesPacketsLargerThanTheLinkToTheSocket) {
    // 8000-byte packets on a 1500-byte link arrive in fragments, which only the socket puts together.
    UsePath(GVSPReceiver::Path::Ring);
    path_ = GVSPReceiver::Path::Socket;
    testing::internal::CaptureStderr();
    ExpectEveryFrameExactWithPacketSize(8000);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("GevPacketRing is set"), std::string::npos) << said;
    EXPECT_EQ(ringRefusal_, std::errc::message_size) << ringRefusal_.message();
}

struct CameraCase {
    const char* name;
    int lossPerThousand;
    // 0 leaves the camera's own packet size.
    uint32_t packetSize;
    int mtu;
};

void PrintTo(const CameraCase& c, std::ostream* out) {
    *out << c.name;
}

class GEVCameraStreamNetNsTest
    : public GEVStreamNetNsTest,
      public ::testing::WithParamInterface<std::tuple<CameraCase, GVSPReceiver::Path>> {
protected:
    void SetUp() override {
        GEVStreamNetNsTest::SetUp();
        UsePath(std::get<1>(GetParam()));
    }
};

// Every frame GetImage returns as good is exactly the camera's pattern for its block ID; without loss
// every frame is good.
TEST_P(GEVCameraStreamNetNsTest, FramesReturnedGoodHoldTheCamerasPattern) {
    const CameraCase& c = std::get<0>(GetParam());
    if (c.mtu != 0) {
        net_->SetMTU(c.mtu);
    }
    StartFakeCamera(c.lossPerThousand);
    const Tally tally = AcquireThroughCamera(2500ms, c.packetSize);
    EXPECT_EQ(tally.wrong, 0) << tally.firstWrong;
    EXPECT_GT(tally.good, 0);
    if (c.lossPerThousand > 0) {
        EXPECT_GT(tally.incomplete, 0) << "the camera lost packets";
    } else {
        EXPECT_EQ(tally.incomplete, 0);
        EXPECT_GT(tally.good, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LossAndPacketSizes, GEVCameraStreamNetNsTest,
    ::testing::Combine(::testing::Values(CameraCase{"ThreePerThousandLost", 3, 0, 0},
                                         CameraCase{"OnePercentLost", 10, 0, 0},
                                         CameraCase{"PacketSize1000", 0, 1000, 0},
                                         CameraCase{"Jumbo9000", 0, 9000, 9000},
                                         CameraCase{"PacketSize1000ThreePerThousandLost", 3, 1000, 0},
                                         CameraCase{"Jumbo9000OnePercentLost", 10, 9000, 9000}),
                       ::testing::Values(GVSPReceiver::Path::Socket, GVSPReceiver::Path::Ring)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + PathName(std::get<1>(info.param));
    });

// Frames GetImage hands over stay the camera's exact pattern while they are kept, as later frames arrive
// into the stream's buffers and after the stop and the disconnection; more images are kept than the
// stream has buffers.
TEST_P(GEVStreamPathNetNsTest, ImagesKeptFromGetImageStayExactWhileLaterFramesArrive) {
    StartFakeCamera(3);
    int changed = 0;
    // How many frames come depends on the machine: the images are checked whatever their number.
    const Tally tally = AcquireThroughCamera(3000ms, 0, 24, &changed);
    EXPECT_EQ(tally.wrong, 0) << tally.firstWrong;
    EXPECT_GT(tally.good, 0);
    EXPECT_EQ(changed, 0);
}

// The block ID after `id`: the camera's 16-bit block IDs go from 65535 to 1.
uint64_t NextBlockId(uint64_t id) {
    return id >= 0xFFFF ? 1 : id + 1;
}

// One acquisition's frames as GetImage returned them.
struct Acquisition {
    int width = 0;
    int height = 0;
    std::vector<uint64_t> frames;
    Tally tally;
};

// Starts after Stops of the same size and of another, each with the default 32 buffers made anew: every
// frame comes complete and exact in the size asked for, and no frame is lost or comes twice, from the first
// frame of each acquisition on. The camera counts its frames on across acquisitions, so each acquisition
// takes up exactly where the one before ended: the camera is told to stop first and every frame it sent
// is taken before the stream stops.
TEST_P(GEVStreamPathNetNsTest, StartsAfterStopsOfTheSameAndAnotherSizeDeliverEveryFrameOnce) {
    using namespace CameraAPI;
    StartFakeCamera(0);
    ASSERT_FALSE(WaitUntilTheFakeCameraAnswers().empty()) << "the fake camera answers arv-tool";
    const std::vector<std::pair<int, int>> sizes = {{1024, 1024}, {1024, 1024}, {640, 480}, {1024, 1024}};
    std::vector<Acquisition> acquisitions;
    net_->In(0, [&] {
        DeviceManager manager;
        Handle handle;
        Camera camera;
        ASSERT_NO_FATAL_FAILURE(ConnectDirect(manager, handle, camera));
        ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 32), ZBK_OK);
        Image image;
        // One frame into the acquisition; false when none came within the time-out.
        const auto take = [&](Acquisition& acquisition, unsigned int timeout) {
            const Error got = camera.GetImage(&image, timeout);
            if (got != ZBK_OK && got != ZBK_ERROR_INCOMPLETE_IMAGE) {
                return false;
            }
            Frame frame = FrameOf(image);
            frame.incomplete = got == ZBK_ERROR_INCOMPLETE_IMAGE;
            Count(frame, acquisition.tally);
            acquisition.frames.push_back(image.frame_num);
            if (image.width != acquisition.width || image.height != acquisition.height) {
                ++acquisition.tally.wrong;
            }
            return true;
        };
        for (const auto& [width, height] : sizes) {
            GenICam::CameraInterface features(&camera);
            features.GetFeature<GenICam::IInteger>("Width").SetValue(width);
            features.GetFeature<GenICam::IInteger>("Height").SetValue(height);
            Acquisition& acquisition = acquisitions.emplace_back();
            acquisition.width = width;
            acquisition.height = height;
            ASSERT_EQ(camera.Start(), ZBK_OK);
            for (const auto end = Clock::now() + 1500ms; Clock::now() < end;) {
                take(acquisition, 1000);
            }
            // The camera stops first; what it sent meanwhile is taken until a time-out of ten frames'
            // time passes without one (a frame later still would show as a gap below).
            features.GetFeature<GenICam::ICommand>("AcquisitionStop").Execute();
            while (take(acquisition, 330)) {
            }
            EXPECT_EQ(camera.Stop(), ZBK_OK);
        }
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    });
    std::optional<uint64_t> last;
    for (const Acquisition& acquisition : acquisitions) {
        const Tally& tally = acquisition.tally;
        const std::string what = std::to_string(acquisition.width) + "x" + std::to_string(acquisition.height);
        std::printf(
            "%s: good %d, incomplete %d, wrong %d, frames %llu to %llu\n", what.c_str(), tally.good,
            tally.incomplete, tally.wrong,
            static_cast<unsigned long long>(acquisition.frames.empty() ? 0 : acquisition.frames.front()),
            static_cast<unsigned long long>(acquisition.frames.empty() ? 0 : acquisition.frames.back()));
        EXPECT_EQ(tally.wrong, 0) << what << ": " << tally.firstWrong;
        EXPECT_EQ(tally.incomplete, 0) << what;
        ASSERT_GT(acquisition.frames.size(), 10u) << what;
        for (const uint64_t frame : acquisition.frames) {
            if (last) {
                EXPECT_EQ(frame, NextBlockId(*last)) << what << ": frame " << frame << " after " << *last;
            }
            last = frame;
        }
    }
}

// How long the camera below streams beside the polling thread: about three of the fake camera's heartbeat
// time-outs (3 s), or the seconds given in ZBK_HEARTBEAT_LOAD_SECONDS.
std::chrono::seconds HeartbeatLoadDuration() {
    const char* text = std::getenv("ZBK_HEARTBEAT_LOAD_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 9);
}

// The fake camera keeps our control only while it hears reads of CCP, whatever else we send: with one
// thread reading a register as fast as it can beside the grab loop, the camera must still stream in every
// stretch as long as its heartbeat time-out, and stay connected.
TEST_F(GEVStreamNetNsTest, StreamRunsOnWhileAnotherThreadPollsARegister) {
    using namespace CameraAPI;
    StartFakeCamera(0);
    ASSERT_FALSE(WaitUntilTheFakeCameraAnswers().empty()) << "the fake camera answers arv-tool";
    const auto duration = HeartbeatLoadDuration();
    std::chrono::milliseconds window{0};
    std::vector<int> perWindow;
    int polls = 0;
    int failedPolls = 0;
    bool connected = false;
    DeviceManager manager;
    Handle handle;
    Camera camera;
    net_->In(0, [&] {
        ASSERT_NO_FATAL_FAILURE(ConnectDirect(manager, handle, camera));
        unsigned int timeout = 0;
        ASSERT_EQ(camera.ReadRegister(static_cast<unsigned int>(kHeartbeatTimeoutRegister), &timeout),
                  ZBK_OK);
        // Handed over as the bytes lie on the wire, most significant first.
        window = std::chrono::milliseconds(ntohl(timeout));
        ASSERT_GT(window.count(), 0);
        // Whole windows only: a shorter last one would ask more of a busy machine than the camera does.
        perWindow.assign(std::max<std::size_t>(1, static_cast<std::size_t>(duration / window)), 0);
        const auto length = window * static_cast<int64_t>(perWindow.size());
        ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 16), ZBK_OK);
        ASSERT_EQ(camera.Start(), ZBK_OK);
        std::atomic<bool> polling{true};
        std::thread poller([&] {
            while (polling.load()) {
                unsigned int value = 0;
                (camera.ReadRegister(static_cast<unsigned int>(kPacketSizeRegister), &value) == ZBK_OK
                     ? polls
                     : failedPolls)++;
            }
        });
        Image image;
        const auto start = Clock::now();
        for (auto now = start; now < start + length; now = Clock::now()) {
            if (camera.GetImage(&image, 1000) == ZBK_OK) {
                const auto at = static_cast<std::size_t>((Clock::now() - start) / window);
                if (at < perWindow.size()) {
                    ++perWindow[at];
                }
            }
        }
        polling = false;
        poller.join();
        connected = camera.IsConnected();
        EXPECT_EQ(camera.Stop(), ZBK_OK);
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    });
    std::string rates;
    for (const int frames : perWindow) {
        rates += " " + std::to_string(frames);
    }
    std::printf("frames per %lld ms:%s; register reads: %d (%d failed)\n",
                static_cast<long long>(window.count()), rates.c_str(), polls, failedPolls);
    EXPECT_TRUE(connected);
    EXPECT_EQ(std::count(perWindow.begin(), perWindow.end(), 0), 0) << "stretches without a frame:" << rates;
    EXPECT_GT(polls, 1000) << "the other thread kept the control channel busy";
    EXPECT_EQ(failedPolls, 0);
}

// Pairs of controllers in the test below: a few, or as many as ZBK_CONTROLLER_PAIRS says.
int ControllerPairs() {
    const char* pairs = std::getenv("ZBK_CONTROLLER_PAIRS");
    return pairs != nullptr ? std::max(1, std::atoi(pairs)) : 4;
}

// One application lets the camera go while it acquires, without a Stop: it disconnects, or it drops its
// Camera. The next application, a process of its own as the first, connects, starts and must get frames.
// A camera left acquiring may go on sending to the port of the application that let it go, whatever the
// next one writes to the stream channel registers, until its acquisition stops: the fake camera does so
// at times. The second reads the camera's acquisition register as it connects: stopped.
TEST_F(GEVStreamNetNsTest, TheNextControllerGetsFramesAfterOneLeftWithoutAStop) {
    StartFakeCamera(0);
    ASSERT_FALSE(WaitUntilTheFakeCameraAnswers().empty()) << "the fake camera answers arv-tool";
    const int pairs = ControllerPairs();
    const std::string reg = std::to_string(kAcquisitionCommandRegister);
    int withoutFrames = 0;
    int leftAcquiring = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string leave = pair % 2 == 0 ? "leave-disconnected" : "leave-destroyed";
        const NetNs::RunResult first = net_->Run(0, {ZBK_GEV_CONTROLLER_CHILD, kCameraAddress, leave});
        ASSERT_EQ(first.status, 0) << "pair " << pair << ", the first controller (" << leave
                                   << "): " << first.output;
        const NetNs::RunResult second =
            net_->Run(0, {ZBK_GEV_CONTROLLER_CHILD, kCameraAddress, "stop-and-disconnect", reg});
        const bool found = second.output.find("register at connect: 0x00000000") != std::string::npos;
        if (!found) {
            ++leftAcquiring;
            ADD_FAILURE() << "pair " << pair << ": the first controller " << leave
                          << ", and the second did not find the camera stopped: " << second.output;
        }
        if (second.status != 0) {
            ++withoutFrames;
            ADD_FAILURE() << "pair " << pair << ": the first controller " << leave
                          << ", and the second answered " << second.status << ": " << second.output;
        }
    }
    std::printf("%d pairs: the second found the camera acquiring in %d, and got no frame in %d\n", pairs,
                leftAcquiring, withoutFrames);
}

// Every way a Connect to the fake camera can fail leaves a camera that answers as an unconnected one:
// Start answers ZBK_ERROR_FAILED (it never throws), GetXML is null, and nothing reaches the camera.
TEST_F(GEVStreamNetNsTest, StartAfterAFailedConnectAnswersAnError) {
    using namespace CameraAPI;
    StartFakeCamera(0);
    ASSERT_FALSE(WaitUntilTheFakeCameraAnswers().empty()) << "the fake camera answers arv-tool";
    net_->In(0, [&] {
        DeviceManager manager;
        Handle present;
        ASSERT_EQ(manager.GetCameraHandleByIPAddressDirect(kCameraAddress, &present, GEV), ZBK_OK);
        Handle absent;
        ASSERT_EQ(manager.GetCameraHandleByIPAddressDirect("198.18.0.254", &absent, GEV), ZBK_OK);
        // Another controller holds the camera: our Connect is refused.
        Camera holder;
        ASSERT_EQ(holder.Connect(&present, AM_CONTROL), ZBK_OK);
        const std::pair<const char*, Handle*> cases[] = {{"absent camera", &absent},
                                                         {"camera taken", &present}};
        for (const auto& [what, handle] : cases) {
            SCOPED_TRACE(what);
            Camera camera;
            EXPECT_NE(camera.Connect(handle, AM_CONTROL), ZBK_OK);
            Error started = ZBK_OK;
            EXPECT_NO_THROW(started = camera.Start());
            EXPECT_EQ(started, ZBK_ERROR_FAILED);
            EXPECT_EQ(camera.GetXML(false), nullptr);
            EXPECT_FALSE(camera.IsConnected());
            unsigned int value = 0;
            EXPECT_EQ(camera.ReadRegister(static_cast<unsigned int>(kAcquisitionCommandRegister), &value),
                      ZBK_ERROR_FAILED);
            EXPECT_EQ(camera.Stop(), ZBK_ERROR_FAILED);
        }
        // The holder was not disturbed.
        EXPECT_TRUE(holder.IsConnected());
        EXPECT_EQ(holder.Disconnect(), ZBK_OK);
    });
}

TEST_F(GEVStreamNetNsTest, TCPStreamToASilentCameraNeitherStartNorStopWaits) {
    // A camera whose address swallows every packet: the connect neither completes nor is refused.
    GenTL::DeviceDiscoveryRecord record;
    record.acknowledge.fill(0);
    zembrak::platform::StoreBE32(record.acknowledge, GenTL::GVCP::kAckCurrentIP,
                                 NetNs::Blackhole(0).Address());
    net_->In(0, [&] {
        GenTL::DataStreamGEV stream(record, 0);
        ASSERT_EQ(stream.Open(), GenTL::GC_ERR_SUCCESS);
        const int32_t tcp = 1;
        uint64_t size = 4;
        stream.Write(GenTL::DataStream::kTCPStreamModeAddress, &tcp, &size);
        testing::internal::CaptureStdout();
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            ASSERT_EQ(stream.StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
            const auto started = Clock::now() - start;
            // Let the connect get under way (and, in the last round, past its time-out and into the retry):
            // waited for, it would still take 1.8 s or more of its time-out (2 s) from here.
            std::this_thread::sleep_for(round == 2 ? TCPClient::kConnectTimeout + 200ms : 100ms);
            start = Clock::now();
            ASSERT_EQ(stream.StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
            const auto stopped = Clock::now() - start;
            // A Start that waited for the connect would take its whole time-out.
            EXPECT_LT(started, 1500ms);
            EXPECT_LT(stopped, 1500ms);
            std::printf("start %lld us, stop %lld us\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(started).count()),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(stopped).count()));
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        std::fputs(printed.c_str(), stdout);
    });
}

}  // namespace
