#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gev/DataStreamGEV.h"
#include "gentl/gev/DeviceGEV.h"
#include "gentl/core/EventData.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/gev/GVSPCodec.h"
#include "sim/gev/GEVSimStream.h"
#include "tests/gentl_net/SocketTestSupport.h"
#include "tests/gev/LoopbackCamera.h"
#include "tests/gev/PacketRingSetting.h"
#include "tests/gev/PcapWriter.h"
#include "tests/gev/Tshark.h"

using namespace std::chrono_literals;
using zembrak::GenTL::Buffer;
using zembrak::GenTL::DataStream;
using zembrak::GenTL::DataStreamGEV;
using zembrak::GenTL::DeviceGEV;
using zembrak::GenTL::GVSPBlockAssembler;
using zembrak::GenTL::GVSPReceiver;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimFrame;
using zembrak::sim::GEVSimStream;
using zembrak::sim::GEVSimStreamFaults;
using zembrak::test::Eventually;
using zembrak::test::WaitUntilOtherThreadsBlock;
using zembrak::testing::LoopbackCamera;
namespace GenTL = zembrak::GenTL;
namespace GVSP = zembrak::GenTL::GVSP;

namespace {

struct Delivered {
    uint64_t handle = 0;
    Buffer::Frame frame;
    bool incomplete = false;
    std::vector<uint8_t> bytes;
    // The frame's whole extent in the buffer (dataSize bytes), filled or not.
    std::vector<uint8_t> extent;
};

// A simulated camera with its streaming side, opened through the device as the camera layer does.
class DataStreamGEVTest : public ::testing::Test {
protected:
    void Open(GEVSimStream::Options options = {}, uint64_t bufferSize = 1 << 20, int buffers = 4) {
        camera_ = std::make_unique<LoopbackCamera>();
        ASSERT_TRUE(camera_->Started());
        auto sim = std::make_unique<GEVSimStream>(options);
        sim_ = sim.get();
        camera_->Camera().AddService(std::move(sim));
        device_ = std::make_unique<DeviceGEV>(camera_->Record());
        ASSERT_EQ(device_->Open(GenTL::DEVICE_ACCESS_CONTROL), GenTL::GC_ERR_SUCCESS);
        std::array<char, 1024> id{};
        uint64_t size = id.size();
        ASSERT_EQ(device_->GetDataStreamID(0, id.data(), &size), GenTL::GC_ERR_SUCCESS);
        DataStream* stream = nullptr;
        ASSERT_EQ(device_->OpenDataStream(id.data(), &stream), GenTL::GC_ERR_SUCCESS);
        stream_ = dynamic_cast<DataStreamGEV*>(stream);
        ASSERT_NE(stream_, nullptr);
        const int32_t mode = 0;
        SetTCPMode(mode);
        for (int i = 0; i < buffers; ++i) {
            uint64_t handle = 0;
            ASSERT_EQ(stream_->AllocAndAnnounceBuffer(bufferSize, nullptr, &handle), GenTL::GC_ERR_SUCCESS);
            ASSERT_EQ(stream_->QueueBuffer(handle), GenTL::GC_ERR_SUCCESS);
            handles_.push_back(handle);
        }
        GenTL::Event* event = nullptr;
        ASSERT_EQ(stream_->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &event), GenTL::GC_ERR_SUCCESS);
        // Every delivered frame waits for the test, oldest first.
        const uint32_t oldestFirst = 0;
        uint64_t s = 4;
        stream_->Write(DataStream::kBufferHandlingModeAddress, &oldestFirst, &s);
    }
    void TearDown() override {
        if (device_) {
            device_->Close();
        }
    }
    void SetTCPMode(int32_t mode) {
        uint64_t s = 4;
        stream_->Write(DataStream::kTCPStreamModeAddress, &mode, &s);
    }
    std::optional<Delivered> Next(std::chrono::milliseconds wait = 5s) {
        std::array<uint8_t, 16> item{};
        uint64_t size = item.size();
        if (stream_->StreamEvent().GetData(item.data(), &size, static_cast<uint64_t>(wait.count())) !=
            GenTL::GC_ERR_SUCCESS) {
            return std::nullopt;
        }
        Delivered d;
        std::memcpy(&d.handle, item.data(), 8);
        uint64_t base = 0;
        uint64_t bs = 8;
        int32_t type = 0;
        stream_->GetBufferInfo(d.handle, GenTL::BUFFER_INFO_BASE, &type, &base, &bs);
        uint8_t incomplete = 0;
        uint64_t one = 1;
        stream_->GetBufferInfo(d.handle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &one);
        d.incomplete = incomplete != 0;
        uint64_t v = 0;
        const auto info = [&](int32_t cmd) {
            uint64_t n = 8;
            stream_->GetBufferInfo(d.handle, cmd, &type, &v, &n);
            return v;
        };
        d.frame.sizeFilled = info(GenTL::BUFFER_INFO_SIZE_FILLED);
        d.frame.dataSize = info(GenTL::BUFFER_INFO_DATA_SIZE);
        d.frame.width = info(GenTL::BUFFER_INFO_WIDTH);
        d.frame.height = info(GenTL::BUFFER_INFO_HEIGHT);
        d.frame.frameId = info(GenTL::BUFFER_INFO_FRAMEID);
        const uint64_t bufferSize = info(GenTL::BUFFER_INFO_SIZE);
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base));
        d.bytes.assign(p, p + d.frame.sizeFilled);
        d.extent.assign(p, p + std::min(d.frame.dataSize, bufferSize));
        EXPECT_EQ(stream_->QueueBuffer(d.handle), GenTL::GC_ERR_SUCCESS);
        return d;
    }
    static GEVSimFrame Frame(uint32_t w, uint32_t h, uint8_t seed) {
        GEVSimFrame f;
        f.width = w;
        f.height = h;
        f.pixels.resize(size_t{w} * h);
        for (size_t i = 0; i < f.pixels.size(); ++i) {
            f.pixels[i] = static_cast<uint8_t>(i * 31 + seed);
        }
        return f;
    }

    // A UDP socket of the test's own on `address` (host order), as a second sender on the network.
    static Socket Sender(uint32_t address) {
        std::error_code ec;
        Socket s = Socket::UDP(ec);
        EXPECT_FALSE(ec);
        EXPECT_FALSE(s.Bind(SocketAddress(address, 0)));
        return s;
    }
    void SendTo(Socket& from, const std::vector<uint8_t>& packet) {
        ASSERT_TRUE(from.SendTo(packet, stream_->LocalAddress()).Ok());
    }
    // One Mono8 block as the camera would send it, `stride` payload bytes per packet.
    static std::vector<std::vector<uint8_t>> Block(uint64_t blockId, const GEVSimFrame& frame,
                                                   size_t stride) {
        return GEVSimStream::BuildBlock(frame, blockId, stride, false);
    }
    // Until the receive thread has taken every datagram sent so far (loopback delivers in order, so a
    // frame sent after them and delivered proves it).
    void Settle(uint8_t seed) {
        const auto frame = Frame(8, 8, seed);
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete);
        EXPECT_EQ(d->bytes, frame.pixels);
    }
    void SetCameraPacketSize(uint32_t bytes) { camera_->Camera().Registers().SetU32(0x0D04, bytes); }
    // Payload bytes of the camera's whole packets.
    std::size_t CameraStride() {
        return (camera_->Camera().Registers().ReadU32(0x0D04) & 0xFFFF) - GVSP::kIPUDPOverhead -
               GVSP::kStandardHeaderSize;
    }
    // Buffers a receive path is filling right now.
    size_t AcquiringBuffers() {
        size_t n = 0;
        for (const uint64_t h : handles_) {
            uint8_t acquiring = 0;
            uint64_t size = 1;
            int32_t type = 0;
            stream_->GetBufferInfo(h, GenTL::BUFFER_INFO_IS_ACQUIRING, &type, &acquiring, &size);
            n += acquiring != 0 ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<LoopbackCamera> camera_;
    GEVSimStream* sim_ = nullptr;
    std::vector<uint64_t> handles_;
    std::unique_ptr<DeviceGEV> device_;
    DataStreamGEV* stream_ = nullptr;
};

// The GVSP cases run on both receive paths: the UDP socket and the packet ring (as root, which the tests
// run as, the ring can be had); and on the socket once more with the camera sending runs of datagrams in
// one piece, which the socket takes coalesced (as from an adapter that coalesces).
struct ReceiveCase {
    GVSPReceiver::Path path;
    bool coalesced = false;
};

class GVSPReceivePathTest : public DataStreamGEVTest, public ::testing::WithParamInterface<ReceiveCase> {
protected:
    // Starts the acquisition and checks it receives on the path the test is for.
    void Start() {
        ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(stream_->ReceivePath(), GetParam().path)
            << "the packet ring was refused: " << stream_->PacketRingRefusal().message();
        sim_->SetSegmentedSend(GetParam().coalesced);
    }
    bool OnSocket() const { return GetParam().path == GVSPReceiver::Path::Socket; }

    zembrak::testing::PacketRingSetting setting_{GetParam().path};
};

INSTANTIATE_TEST_SUITE_P(Paths, GVSPReceivePathTest,
                         ::testing::Values(ReceiveCase{GVSPReceiver::Path::Socket},
                                           ReceiveCase{GVSPReceiver::Path::Ring},
                                           ReceiveCase{GVSPReceiver::Path::Socket, true}),
                         [](const auto& info) {
                             return std::string(zembrak::testing::PathName(info.param.path)) +
                                    (info.param.coalesced ? "Coalesced" : "");
                         });

TEST_P(GVSPReceivePathTest, OpeningDatagramAndFramesOfSeveralSizesArriveIntact) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Eventually([&] { return !sim_->OpeningDatagrams().empty(); }));
    const auto openings = sim_->OpeningDatagrams();
    ASSERT_EQ(openings.size(), 1u);
    const char text[] = "[zembrak] dummy packet";
    EXPECT_EQ(openings[0], std::vector<uint8_t>(text, text + sizeof text));

    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1364, 1}, {64, 48}, {640, 480}, {1000, 3}};
    uint8_t seed = 1;
    for (const auto& [w, h] : sizes) {
        const auto frame = Frame(w, h, seed++);
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d) << w << "x" << h;
        EXPECT_FALSE(d->incomplete);
        EXPECT_EQ(d->frame.width, w);
        EXPECT_EQ(d->frame.height, h);
        EXPECT_EQ(d->bytes, frame.pixels) << w << "x" << h;
    }
    EXPECT_EQ(stream_->Statistics().Delivered(), std::size(sizes));
    EXPECT_EQ(stream_->Statistics().Underrun(), 0u);
}

TEST_P(GVSPReceivePathTest, ExtendedIdFramesArriveIntact) {
    GEVSimStream::Options options;
    options.extendedId = true;
    Open(options);
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto frame = Frame(300, 200, 9);
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    const auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->incomplete);
    EXPECT_EQ(d->bytes.size(), frame.pixels.size());
    EXPECT_TRUE(d->bytes == frame.pixels);
}

TEST_P(GVSPReceivePathTest, FaultsOnTheWire) {
    struct Case {
        const char* name;
        GEVSimStreamFaults faults;
        bool incomplete;
    };
    const Case cases[] = {
        {"reordered", {.reorder = true}, false},
        {"duplicated", {.duplicate = true}, false},
        {"reordered and duplicated", {.reorder = true, .duplicate = true}, false},
        {"beyond the buffer", {.beyondBuffer = true}, false},
        {"lost packet", {.dropPackets = {2}}, true},
        {"truncated packets", {.truncateTo = 100}, true},
    };
    Open({}, 64 * 1024);
    ASSERT_NO_FATAL_FAILURE(Start());
    uint8_t seed = 0;
    for (const auto& c : cases) {
        sim_->SetFaults(c.faults);
        const auto frame = Frame(100, 50, seed++);
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->incomplete, c.incomplete) << c.name;
        EXPECT_EQ(d->frame.dataSize, 5000u) << c.name;
        if (!c.incomplete) {
            EXPECT_EQ(d->bytes, frame.pixels) << c.name;
        } else {
            EXPECT_LT(d->frame.sizeFilled, 5000u) << c.name;
        }
    }
    EXPECT_FALSE(Next(300ms)) << "late or repeated packets opened no extra frame";
}

TEST_P(GVSPReceivePathTest, LostTrailerDeliversOnNextBlockAndGapsCountAsMissing) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Start());
    sim_->SetFaults({.dropPackets = {1}, .dropTrailer = true});
    auto frame = Frame(2000, 2, 1);
    frame.blockId = 1;
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    sim_->SetFaults({});
    frame.blockId = 2;
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frame.frameId, 1u);
    EXPECT_TRUE(d->incomplete);
    d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frame.frameId, 2u);
    EXPECT_FALSE(d->incomplete);
    frame.blockId = 5;
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    ASSERT_TRUE(Next());
    // Statistics come from trailers: blocks 2 and 5 delivered, 3 and 4 missing.
    EXPECT_EQ(stream_->Statistics().Delivered(), 2u);
    EXPECT_EQ(stream_->Statistics().Underrun(), 2u);
}

TEST_P(GVSPReceivePathTest, WrongBlockIdAndNoBufferDropPackets) {
    Open({}, 1 << 20, 1);
    ASSERT_NO_FATAL_FAILURE(Start());
    sim_->SetFaults({.wrongBlockId = true});
    ASSERT_TRUE(sim_->SendFrame(0, Frame(100, 30, 1)));
    // Payload packets of another block took the only buffer; leader and trailer found none.
    const auto d = Next(1s);
    EXPECT_FALSE(d && !d->incomplete);
}

TEST_P(GVSPReceivePathTest, StopReturnsWhilePacketsFlowAndLaterPacketsAreIgnored) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Start());
    std::atomic<bool> run{true};
    std::atomic<uint64_t> sent{0};
    std::thread sender([&] {
        uint8_t seed = 0;
        while (run.load()) {
            sim_->SendFrame(0, Frame(640, 100, seed++));
            ++sent;
        }
    });
    // Stopped while the receive thread is busy placing packets.
    EXPECT_TRUE(Eventually([&] { return stream_->ReceiveCounters().placed > 0; }));
    ASSERT_EQ(stream_->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    EXPECT_FALSE(stream_->Acquiring());
    while (Next(200ms)) {
    }
    // Frames the camera sends after the stop would show up by now if the stream still took them.
    const uint64_t sentAtStop = sent.load();
    EXPECT_TRUE(Eventually([&] { return sent.load() >= sentAtStop + 3; }));
    EXPECT_FALSE(Next(300ms)) << "nothing delivered after the stop";
    run = false;
    sender.join();
}

TEST_P(GVSPReceivePathTest, PacketSizeInForceAtTheStartPlacesThePackets) {
    // The user changes the channel's packet size after the stream was opened, as turning on jumbo
    // frames between connecting and starting does; every frame must still land byte for byte.
    Open();
    for (const uint32_t size : {1000u, 8000u, 577u, 1400u}) {
        SetCameraPacketSize(size);
        camera_->Camera().ClearLog();
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(stream_->ReceiveSettings().packetSize, size);
        for (uint8_t seed = 0; seed < 3; ++seed) {
            const auto frame = Frame(640, 48, seed);
            ASSERT_TRUE(sim_->SendFrame(0, frame));
            const auto d = Next();
            ASSERT_TRUE(d) << size;
            EXPECT_FALSE(d->incomplete) << size;
            EXPECT_EQ(d->frame.sizeFilled, frame.pixels.size()) << size;
            EXPECT_TRUE(d->bytes == frame.pixels) << size;
        }
        ASSERT_EQ(stream_->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    }
}

TEST_P(GVSPReceivePathTest, APacketSizeOtherThanTheRegistersIsTakenFromTheFirstPayloadPacket) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Start());
    // The stream expects 1400-byte packets; the camera sends 1000-byte ones from now on.
    SetCameraPacketSize(1000);
    auto frame = Frame(640, 48, 1);
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->incomplete);
    EXPECT_TRUE(d->bytes == frame.pixels);

    // With the first packet arriving second, packet 2 went where 1400-byte packets would put it: that
    // block cannot be trusted. Smaller packets again, and reordered throughout.
    SetCameraPacketSize(700);
    sim_->SetFaults({.reorder = true});
    frame = Frame(640, 48, 2);
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    d = Next();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->incomplete) << "never complete with packets at unknown offsets";
    // The blocks after it start from the size the camera uses.
    for (uint8_t seed = 3; seed < 6; ++seed) {
        frame = Frame(640, 48, seed);
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete);
        EXPECT_TRUE(d->bytes == frame.pixels);
    }
}

TEST_P(GVSPReceivePathTest, OnlyTheCamerasDatagramsCount) {
    Open({}, 1 << 20, 4);
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto junk = Frame(100, 30, 0xAA);
    // Another host on the network, before the camera sends anything: leaders, payloads and trailers
    // of four blocks.
    Socket other = Sender(0x7F000001);
    for (uint64_t block = 100; block < 104; ++block) {
        for (const auto& p : Block(block, junk, 1000)) {
            SendTo(other, p);
        }
    }
    Settle(1);
    // Once the camera has been heard, its own address with another port is someone else too.
    Socket sameHost = Sender(camera_->Address());
    for (uint64_t block = 200; block < 204; ++block) {
        for (const auto& p : Block(block, junk, 1000)) {
            SendTo(sameHost, p);
        }
    }
    for (uint8_t seed = 2; seed < 8; ++seed) {
        const auto frame = Frame(300, 20, seed);
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete);
        EXPECT_TRUE(d->bytes == frame.pixels);
    }
    const auto counters = stream_->ReceiveCounters();
    EXPECT_EQ(counters.foreign, 2 * 4 * Block(0, junk, 1000).size());
    EXPECT_EQ(counters.noBuffer, 0u);
    EXPECT_EQ(stream_->InputQueueLength(), 4u) << "every buffer free for the camera";
}

TEST_P(GVSPReceivePathTest, LoneTrailersAndLeaderlessBlocksAreDroppedAndCounted) {
    Open({}, 1 << 20, 4);
    ASSERT_NO_FATAL_FAILURE(Start());
    // The camera's own address: a lone trailer, then a block whose leader was lost.
    Socket camera = Sender(camera_->Address());
    const auto frame = Frame(100, 30, 4);
    const auto block7 = Block(7, frame, 1000);
    SendTo(camera, block7.back());
    const auto block8 = Block(8, frame, 1000);
    for (size_t i = 1; i < block8.size(); ++i) {
        SendTo(camera, block8[i]);
    }
    // A whole block from the same sender is delivered; nothing before it was.
    for (const auto& p : Block(9, frame, 1000)) {
        SendTo(camera, p);
    }
    auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frame.frameId, 9u);
    EXPECT_FALSE(d->incomplete);
    EXPECT_TRUE(d->bytes == frame.pixels);
    auto counters = stream_->ReceiveCounters();
    EXPECT_EQ(counters.stray, block8.size());
    EXPECT_EQ(counters.leaderlessBlocks, 2u);

    // The consumer flushes and requeues between a block's leader and its trailer: the block's buffer
    // is no longer the camera's to fill, and its trailer completes nothing.
    const auto block10 = Block(10, frame, 1000);
    SendTo(camera, block10[0]);
    SendTo(camera, block10[1]);
    // Both taken (a receive may take the leader alone and serve a request before the next).
    ASSERT_TRUE(Eventually(
        [&] { return AcquiringBuffers() == 1 && stream_->ReceiveCounters().placed > counters.placed; }));
    ASSERT_EQ(stream_->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD), GenTL::GC_ERR_SUCCESS);
    std::vector<uint64_t> busy;
    for (const uint64_t h : handles_) {
        if (stream_->QueueBuffer(h) != GenTL::GC_ERR_SUCCESS) {
            busy.push_back(h);
        }
    }
    EXPECT_EQ(busy.size(), 1u) << "the buffer under assembly";
    for (size_t i = 2; i < block10.size(); ++i) {
        SendTo(camera, block10[i]);
    }
    const auto block11 = Block(11, frame, 1000);
    for (const auto& p : block11) {
        SendTo(camera, p);
    }
    d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frame.frameId, 11u) << "block 10 was not delivered";
    EXPECT_FALSE(d->incomplete);
    EXPECT_FALSE(Next(200ms));
    for (const uint64_t h : busy) {
        EXPECT_EQ(stream_->QueueBuffer(h), GenTL::GC_ERR_SUCCESS) << "given up and free again";
    }
    EXPECT_EQ(stream_->InputQueueLength(), 4u);
}

TEST_P(GVSPReceivePathTest, ABlockWhoseLeaderIsLostIsNotDelivered) {
    Open({}, 1 << 20, 4);
    ASSERT_NO_FATAL_FAILURE(Start());
    Settle(1);
    sim_->SetFaults({.dropLeader = true});
    ASSERT_TRUE(sim_->SendFrame(0, Frame(100, 30, 5)));
    sim_->SetFaults({});
    const auto frame = Frame(100, 30, 6);
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    const auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->incomplete);
    EXPECT_TRUE(d->bytes == frame.pixels);
    EXPECT_FALSE(Next(200ms));
    EXPECT_EQ(stream_->ReceiveCounters().leaderlessBlocks, 1u);
    // The lost block counts as missing in the statistics.
    EXPECT_EQ(stream_->Statistics().Underrun(), 1u);
}

TEST_P(GVSPReceivePathTest, PayloadPacketsInOrderGoStraightIntoTheFrameFromTheSocket) {
    Open({}, 1 << 20, 4);
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto frame = Frame(1000, 300, 3);
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    const auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->incomplete);
    EXPECT_TRUE(d->bytes == frame.pixels);
    // 1400-byte packets carry 1372 payload bytes; the first packet of a block (and at worst the rest of
    // the first batch holding it) settles the stride and is copied.
    const uint64_t packets = (frame.pixels.size() + 1371) / 1372;
    const uint64_t inPlace = stream_->ReceiveCounters().inPlace;
    if (OnSocket()) {
        EXPECT_GE(inPlace, packets - 64);
        if (GetParam().coalesced) {
            EXPECT_GE(stream_->CoalescedPackets(), packets - 64) << "came coalesced";
        }
    } else {
        EXPECT_EQ(inPlace, 0u);
    }
}

// The socket takes coalesced datagrams one per call, so that each call's aim is right. An adapter that
// coalesces only a few packets at a time would then cost a call per few packets, where a batch takes up
// to 64 datagrams in one: short runs end the socket's coalescing, long ones keep it. Frames stay exact
// either way.
struct CoalescedRunCase {
    std::size_t run;
    bool staysCoalesced;
};

class GVSPCoalescedRunTest : public DataStreamGEVTest, public ::testing::WithParamInterface<CoalescedRunCase> {
protected:
    zembrak::testing::PacketRingSetting setting_{GVSPReceiver::Path::Socket};
};

INSTANTIATE_TEST_SUITE_P(Runs, GVSPCoalescedRunTest,
                         ::testing::Values(CoalescedRunCase{2, false}, CoalescedRunCase{32, true}),
                         [](const auto& info) { return "RunsOf" + std::to_string(info.param.run); });

TEST_P(GVSPCoalescedRunTest, ShortRunsEndTheSocketsCoalescingLongOnesKeepIt) {
    Open({}, 1 << 20, 4);
    ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(stream_->ReceivePath(), GVSPReceiver::Path::Socket);
    sim_->SetSegmentedSend(true, {GetParam().run});
    // 219 payload packets a frame: ten frames make more than 64 calls with runs of 32.
    constexpr int kFrames = 10;
    uint64_t beforeLast = 0;
    for (int k = 1; k <= kFrames; ++k) {
        if (k == kFrames) {
            beforeLast = stream_->CoalescedPackets();
        }
        const auto frame = Frame(1000, 300, static_cast<uint8_t>(k));
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete) << "frame " << k;
        EXPECT_TRUE(d->bytes == frame.pixels) << "frame " << k;
    }
    const uint64_t lastFrame = stream_->CoalescedPackets() - beforeLast;
    if (GetParam().staysCoalesced) {
        EXPECT_GE(lastFrame, 219u - 32u) << "the last frame came coalesced";
    } else {
        EXPECT_EQ(lastFrame, 0u) << "the last frame came one packet per datagram";
    }
}

// What the receive path refused or could not place, one counter by one.
std::string Describe(const GVSPBlockAssembler::Counters& c) {
    std::ostringstream out;
    out << "malformed " << c.malformed << ", unplaced " << c.unplaced << ", stray " << c.stray << ", foreign "
        << c.foreign << ", leaderless blocks " << c.leaderlessBlocks << ", no buffer " << c.noBuffer
        << ", placed " << c.placed << " (" << c.inPlace << " in place)";
    return out.str();
}

// Datagrams the kernel dropped on the UDP socket bound to `port` (loopback or any address), as its
// receive buffer was full: the last column of /proc/net/udp.
uint64_t KernelDrops(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) {
            continue;
        }
        std::string field;
        std::string last;
        while (fields >> field) {
            last = field;
        }
        return std::stoull(last);
    }
    return 0;
}

// The IDs of the payload packets (of `stride` bytes) whose bytes in a delivered frame differ from those
// sent: the packets that were lost or misplaced.
std::string WrongPackets(const Delivered& d, const std::vector<uint8_t>& sent, std::size_t stride) {
    std::ostringstream out;
    for (std::size_t at = 0, id = 1; at < sent.size(); at += stride, ++id) {
        const std::size_t n = std::min(stride, sent.size() - at);
        if (d.extent.size() < at + n || !std::equal(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                                    sent.begin() + static_cast<std::ptrdiff_t>(at + n),
                                                    d.extent.begin() + static_cast<std::ptrdiff_t>(at))) {
            out << ' ' << id;
        }
    }
    return out.str();
}

// Frames sent back to back in short runs: when the socket stops coalescing, runs still wait, and the
// kernel no longer says their segment size. They come in two sizes, those of whole payload packets and
// those of a block's last payload packet with the trailer: the heights put the switch at different places
// in the frames (with 172, 178 and 184 rows the last runs before it are of the shorter size). A run of
// 32 among single packets (3.8 packets a run) waits there longer than the longest datagram taken alone.
struct CoalescedSwitchCase {
    uint32_t rows;
    std::vector<std::size_t> runs;
    const char* name;
};

void PrintTo(const CoalescedSwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class GVSPCoalescedSwitchTest : public DataStreamGEVTest, public ::testing::WithParamInterface<CoalescedSwitchCase> {
protected:
    zembrak::testing::PacketRingSetting setting_{GVSPReceiver::Path::Socket};
};

INSTANTIATE_TEST_SUITE_P(
    Runs, GVSPCoalescedSwitchTest,
    ::testing::Values(CoalescedSwitchCase{172, {2}, "OfTwo172Rows"}, CoalescedSwitchCase{178, {2}, "OfTwo178Rows"},
                      CoalescedSwitchCase{184, {2}, "OfTwo184Rows"}, CoalescedSwitchCase{300, {2}, "OfTwo300Rows"},
                      CoalescedSwitchCase{300, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 32}, "Of32AmongSingles"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(GVSPCoalescedSwitchTest, FramesSentBackToBackStayExactThroughTheSwitch) {
    constexpr int kFrames = 6;
    Open({}, 1 << 20, kFrames + 2);
    ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(stream_->ReceivePath(), GVSPReceiver::Path::Socket);
    sim_->SetSegmentedSend(true, GetParam().runs);
    std::vector<std::vector<uint8_t>> sent;
    for (int k = 1; k <= kFrames; ++k) {
        const auto frame = Frame(1000, GetParam().rows, static_cast<uint8_t>(k));
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        sent.push_back(frame.pixels);
    }
    // Which packets went wrong, and whether the kernel dropped any or the receive path refused any.
    const std::size_t stride = CameraStride();
    const auto explain = [&](const Delivered& d, int k) {
        return "frame " + std::to_string(k) + " (block " + std::to_string(d.frame.frameId) +
               "), wrong packets:" + WrongPackets(d, sent[k - 1], stride) + "; " +
               Describe(stream_->ReceiveCounters()) + "; kernel drops " +
               std::to_string(KernelDrops(stream_->LocalAddress().Port()));
    };
    for (int k = 1; k <= kFrames; ++k) {
        const auto d = Next();
        ASSERT_TRUE(d) << "frame " << k << "; " << Describe(stream_->ReceiveCounters()) << "; kernel drops "
                       << KernelDrops(stream_->LocalAddress().Port());
        EXPECT_FALSE(d->incomplete) << explain(*d, k);
        EXPECT_TRUE(d->bytes == sent[k - 1]) << explain(*d, k);
    }
    const auto counters = stream_->ReceiveCounters();
    EXPECT_EQ(counters.malformed + counters.unplaced + counters.stray, 0u) << Describe(counters);
}

// The kernel looks at whether a socket coalesces when a packet reaches it and queues the packet a moment
// later: a run coalesced just before the socket stopped coalescing can be queued after the receive path
// has found the socket empty, and then comes without its segment size, like one datagram holding several
// packets. On a busy machine, where the packet's way was held up between the two, such a run lost a
// frame's packet. The simulated camera sends its runs that way once the socket has stopped coalescing
// and the receive path has emptied it.
TEST_P(GVSPCoalescedSwitchTest, RunsCoalescedBeforeTheSwitchButQueuedAfterStayExact) {
    Open({}, 1 << 20, 4);
    ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(stream_->ReceivePath(), GVSPReceiver::Path::Socket);
    sim_->SetSegmentedSend(true, GetParam().runs);
    // Frames one at a time until one came without a coalesced packet: the socket no longer coalesces.
    uint8_t seed = 1;
    for (uint64_t before = 0; seed == 1 || stream_->CoalescedPackets() != before; ++seed) {
        ASSERT_LT(seed, 20) << "the socket kept coalescing";
        before = stream_->CoalescedPackets();
        const auto frame = Frame(1000, GetParam().rows, seed);
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete) << "frame " << int{seed};
        EXPECT_TRUE(d->bytes == frame.pixels) << "frame " << int{seed};
    }
    // A query runs on the receive thread, which then receives again before it waits: it finds the
    // socket empty.
    (void)stream_->ReceiveCounters();
    ASSERT_TRUE(WaitUntilOtherThreadsBlock());
    sim_->SetRunsWithoutSegmentSize(true);
    std::vector<std::vector<uint8_t>> sent;
    for (int k = 0; k < 3; ++k) {
        const auto frame = Frame(1000, GetParam().rows, static_cast<uint8_t>(seed + k));
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        sent.push_back(frame.pixels);
    }
    for (const auto& pixels : sent) {
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete) << "block " << d->frame.frameId
                                    << ", wrong packets:" << WrongPackets(*d, pixels, CameraStride()) << "; "
                                    << Describe(stream_->ReceiveCounters());
        EXPECT_TRUE(d->bytes == pixels) << "block " << d->frame.frameId;
    }
    const auto counters = stream_->ReceiveCounters();
    EXPECT_EQ(counters.malformed + counters.unplaced + counters.stray, 0u) << Describe(counters);
}

TEST_P(GVSPReceivePathTest, ABufferDiscardedInTheMiddleOfABlockIsNeverWrittenAgain) {
    // The socket path aims its next batch at the open block's buffer while it waits for packets; once the
    // consumer has discarded the buffer, the rest of the block must not land in it.
    Open({}, 1 << 20, 2);
    ASSERT_NO_FATAL_FAILURE(Start());
    Socket camera = Sender(camera_->Address());
    const auto frame = Frame(1000, 40, 7);
    const auto packets = Block(30, frame, 1000);
    for (size_t i = 0; i <= 10; ++i) {
        SendTo(camera, packets[i]);
    }
    ASSERT_TRUE(Eventually([&] { return stream_->ReceiveCounters().placed == 10; }));
    // The receive thread aims its next batch after each query and then waits for it (the flush is sound
    // either way, but only then is the fault in reach).
    ASSERT_TRUE(WaitUntilOtherThreadsBlock());
    ASSERT_EQ(stream_->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD), GenTL::GC_ERR_SUCCESS);
    // The buffers are the application's again, to write as it likes; the one under assembly stays
    // pinned until the receive thread lets it go, the other one goes back into the queue.
    uint64_t discarded = 0;
    uint8_t* memory = nullptr;
    for (const uint64_t h : handles_) {
        uint64_t base = 0;
        uint64_t size = sizeof base;
        int32_t type = 0;
        ASSERT_EQ(stream_->GetBufferInfo(h, GenTL::BUFFER_INFO_BASE, &type, &base, &size),
                  GenTL::GC_ERR_SUCCESS);
        auto* m = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base));
        std::memset(m, 0xEE, frame.pixels.size());
        if (stream_->QueueBuffer(h) != GenTL::GC_ERR_SUCCESS) {
            discarded = h;
            memory = m;
        }
    }
    ASSERT_NE(memory, nullptr) << "the buffer under assembly";
    // The rest of the block, then the next block, which is delivered: the first ones were taken before it.
    for (size_t i = 11; i < packets.size(); ++i) {
        SendTo(camera, packets[i]);
    }
    for (const auto& p : Block(31, frame, 1000)) {
        SendTo(camera, p);
    }
    const auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frame.frameId, 31u);
    EXPECT_FALSE(d->incomplete);
    EXPECT_TRUE(d->bytes == frame.pixels);
    EXPECT_EQ(std::count(memory, memory + frame.pixels.size(), 0xEE),
              static_cast<std::ptrdiff_t>(frame.pixels.size()));
    EXPECT_EQ(stream_->QueueBuffer(discarded), GenTL::GC_ERR_SUCCESS) << "given up and free again";
}

TEST_P(GVSPReceivePathTest, OtherDatagramsAmongTheCamerasLeaveTheFrameIntact) {
    // Datagrams that arrive where the camera's next packets would go: another host's packets of the same
    // block and packet IDs, the camera's packets repeated or out of order, the previous block's leader
    // and trailer.
    Open({}, 1 << 20, 4);
    ASSERT_NO_FATAL_FAILURE(Start());
    Socket camera = Sender(camera_->Address());
    Socket other = Sender(0x7F000001);
    const auto frame = Frame(1000, 40, 7);
    const auto junk = Frame(1000, 40, 0x55);
    for (uint64_t block = 20; block < 24; ++block) {
        const auto packets = Block(block, frame, 1000);
        const auto foreign = Block(block, junk, 1000);
        // Leader, packets 1 to 10 in order, taken before the rest arrives: the block is open and its
        // stride known, so the socket path aims what follows at packets 11, 12, ...
        const uint64_t placedBefore = stream_->ReceiveCounters().placed;
        for (size_t i = 0; i <= 10; ++i) {
            SendTo(camera, packets[i]);
        }
        ASSERT_TRUE(Eventually([&] { return stream_->ReceiveCounters().placed == placedBefore + 10; }));
        for (size_t i = 11; i < 15; ++i) {
            SendTo(other, foreign[i]);
        }
        SendTo(camera, packets[5]);
        SendTo(camera, packets[13]);
        SendTo(camera, packets[11]);
        SendTo(camera, packets[12]);
        if (block > 20) {
            // The previous block's leader and trailer again, late.
            const auto previous = Block(block - 1, frame, 1000);
            SendTo(camera, previous.front());
            SendTo(camera, previous.back());
        }
        SendTo(camera, packets[12]);
        for (size_t i = 14; i < packets.size(); ++i) {
            SendTo(camera, packets[i]);
        }
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->frame.frameId, block);
        EXPECT_FALSE(d->incomplete);
        EXPECT_TRUE(d->bytes == frame.pixels) << block;
    }
}

// The gather pause lets the socket fill while the receive thread sleeps: whatever the granted receive
// buffer, a 100 Gb/s link must not overflow it within one pause, and the usual small kernel cap gets none.
TEST(GVSPReceiverGather, ThePauseNeverOutrunsTheReceiveBuffer) {
    constexpr double kBytesPerMicrosecond = 100e9 / 8 / 1e6;
    for (const int bytes : {0, 212992, (4 << 20) - 1, 4 << 20, (8 << 20) - 1, 8 << 20, 64 << 20, 128 << 20}) {
        const auto pause = GVSPReceiver::GatherFor(bytes);
        EXPECT_LE(static_cast<double>(pause.count()) * kBytesPerMicrosecond, 0.75 * bytes) << bytes;
        EXPECT_EQ(pause.count() > 0, bytes >= (4 << 20)) << bytes;
    }
    EXPECT_EQ(GVSPReceiver::GatherFor(64 << 20), GVSPReceiver::kGather);
}

TEST_F(DataStreamGEVTest, TsharkReadsTheSimulatorsPackets) {
    Open();
    ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    sim_->ClearSent();
    auto frame = Frame(2000, 2, 3);
    frame.blockId = 0x77;
    ASSERT_TRUE(sim_->SendFrame(0, frame));
    const std::string capture =
        std::string(::testing::TempDir()) + "gvsp_" + std::to_string(::getpid()) + ".pcap";
    {
        zembrak::testing::PcapWriter writer(capture);
        ASSERT_TRUE(writer.IsOpen());
        const zembrak::platform::SocketAddress from(0x0A000002, 20202);
        const zembrak::platform::SocketAddress to(0x0A000001, 50000);
        for (const auto& p : sim_->SentPackets()) {
            writer.Add(from, to, p);
        }
    }
    const auto rows = zembrak::testing::TsharkFields(
        capture, "gvsp",
        {"gvsp.blockid16", "gvsp.format", "gvsp.packetid24", "gvsp.sizex", "gvsp.sizey", "gvsp.pixel"},
        "udp.port==50000,gvsp");
    std::remove(capture.c_str());
    ASSERT_EQ(rows.size(), 5u) << "leader, three payload packets, trailer";
    EXPECT_EQ(rows[0][0], "119");
    EXPECT_EQ(rows[0][3], "2000");
    EXPECT_EQ(rows[0][4], "2");
    EXPECT_EQ(rows[3][2], "3");
}

TEST_F(DataStreamGEVTest, TCPStreamFramesArriveAndADroppedConnectionIsReconnected) {
    Open();
    camera_->Camera().Registers().SetU32(GEVSimStream::kTCPStreamEnable, 1);
    SetTCPMode(1);
    ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    ASSERT_TRUE(sim_->WaitForTCPClients(1, 10s));
    const char second[] = "VEXA CLIENT";
    auto greeting = sim_->TCPGreetings().at(0);
    ASSERT_EQ(greeting.size(), 75u);
    EXPECT_EQ(std::memcmp(greeting.data(), second, 11), 0);
    EXPECT_EQ(greeting[11], 0);
    EXPECT_EQ(std::memcmp(greeting.data() + 64, second, 11), 0);

    for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{1000u, 700u}}) {
        const auto frame = Frame(w, h, static_cast<uint8_t>(w));
        ASSERT_TRUE(sim_->SendFrame(0, frame));
        const auto d = Next();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->incomplete);
        EXPECT_EQ(d->bytes, frame.pixels);
    }
    sim_->DropTCPConnection();
    ASSERT_TRUE(sim_->WaitForTCPClients(2, 10s)) << "reconnected";
    const auto frame = Frame(10, 10, 5);
    ASSERT_TRUE(Eventually([&] { return sim_->SendFrame(0, frame); }));
    const auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, frame.pixels);
    // Stop while the thread waits for the next header.
    EXPECT_EQ(stream_->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
}

TEST_F(DataStreamGEVTest, TCPStreamStopsPromptlyWhileTheCameraIsUnreachable) {
    Open();
    camera_->Camera().Stop();
    SetTCPMode(1);
    ASSERT_EQ(stream_->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    // Stopped while the stream's thread waits on its connect.
    ASSERT_TRUE(WaitUntilOtherThreadsBlock());
    EXPECT_EQ(stream_->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
}

}  // namespace
