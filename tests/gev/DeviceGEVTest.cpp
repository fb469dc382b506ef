// The GigE Vision device against the simulated camera on loopback: open and close with the control
// channel privilege, the camera values read through a temporary port, the stream channel set-up, and the
// heartbeat (its reads in the camera's log, the camera keeping control past its time-out, the error event
// after the camera goes silent, and the switch that turns it off).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gev/DeviceGEV.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/PortGEV.h"
#include "tests/gev/LoopbackCamera.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/Eventually.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace std::chrono_literals;
using namespace zembrak::GenTL;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimConfig;
using zembrak::sim::GEVSimFaults;
using zembrak::sim::GEVSimRegisterMap;
using zembrak::test::Eventually;
using zembrak::testing::LoopbackCamera;
using zembrak::testing::ThreadCount;
using Clock = std::chrono::steady_clock;

struct Command {
    uint16_t code;
    uint32_t address;
    uint32_t value;  // WRITEREG only
};

class DeviceGEVTest : public ::testing::Test {
protected:
    void Start(const std::function<void(GEVSimConfig&)>& adjust = {}) {
        camera_ = std::make_unique<LoopbackCamera>(adjust);
        ASSERT_TRUE(camera_->Started());
        device_ = std::make_unique<DeviceGEV>(camera_->Record());
    }
    zembrak::sim::GEVSimCamera& Sim() { return camera_->Camera(); }

    // READREG and WRITEREG commands the camera received, in order.
    std::vector<Command> Registers() {
        std::vector<Command> out;
        for (const auto& entry : Sim().Log()) {
            const auto command = GVCP::ParseCommand(entry.datagram);
            if (!command) {
                continue;
            }
            if (const auto reads = GVCP::ParseReadReg(*command); reads && reads->size() == 1) {
                out.push_back({GVCP::READREG_CMD, reads->front(), 0});
            } else if (const auto writes = GVCP::ParseWriteReg(*command); writes && writes->size() == 1) {
                out.push_back({GVCP::WRITEREG_CMD, writes->front().address, writes->front().value});
            }
        }
        return out;
    }
    // The flags of every WRITEREG the camera received, in order.
    std::vector<uint8_t> WriteFlags() {
        std::vector<uint8_t> out;
        for (const auto& entry : Sim().Log()) {
            if (entry.valid && entry.header.command == GVCP::WRITEREG_CMD) {
                out.push_back(entry.header.flags);
            }
        }
        return out;
    }
    size_t CountReads(uint32_t address) {
        size_t n = 0;
        for (const auto& c : Registers()) {
            n += c.code == GVCP::READREG_CMD && c.address == address ? 1 : 0;
        }
        return n;
    }
    // A read of a register nothing else reads, sent from a socket of its own; true once the camera has
    // logged it. The camera serves requests in arrival order, so whatever the device sent before has
    // been logged by then.
    bool CameraCaughtUp() {
        std::error_code ec;
        auto socket = zembrak::platform::Socket::UDP(ec);
        if (ec || socket.Bind(SocketAddress::Any(0))) {
            return false;
        }
        const size_t before = CountReads(kMarkerRegister);
        const SocketAddress camera(camera_->Address(), GVCP::kPort);
        socket.SendTo(GVCP::BuildReadReg(0x7777, std::vector<uint32_t>{kMarkerRegister}), camera);
        return Eventually([&] { return CountReads(kMarkerRegister) > before; });
    }
    static constexpr uint32_t kMarkerRegister = 0x0024;
    // The device's port address as the camera sees it.
    SocketAddress PortAddress() {
        Port* port = nullptr;
        EXPECT_EQ(device_->GetPort(&port), GC_ERR_SUCCESS);
        std::error_code ec;
        return SocketAddress(0x7F000001, static_cast<PortGEV*>(port)->socket().LocalAddress(ec).Port());
    }

    std::unique_ptr<LoopbackCamera> camera_;
    std::unique_ptr<DeviceGEV> device_;
};

bool operator==(const Command& a, const Command& b) {
    return a.code == b.code && a.address == b.address && a.value == b.value;
}

TEST_F(DeviceGEVTest, OpenForControlTakesThePrivilegeAndCloseGivesItBack) {
    Start();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    ASSERT_TRUE(Sim().ControlOwner().has_value());
    EXPECT_EQ(*Sim().ControlOwner(), PortAddress());
    Port* port = nullptr;
    ASSERT_EQ(device_->GetPort(&port), GC_ERR_SUCCESS);
    EXPECT_EQ(port->Tag(), 0x40001);
    EXPECT_EQ(device_->StreamChannelCount(), 1u);
    EXPECT_TRUE(device_->HeartbeatRunning());
    const std::vector<Command> opening = {
        {GVCP::READREG_CMD, 0x0A00, 0},
        {GVCP::WRITEREG_CMD, 0x0A00, 1},
        {GVCP::READREG_CMD, 0x0904, 0},
    };
    const auto seen = Registers();
    ASSERT_GE(seen.size(), opening.size());
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), seen.begin()));

    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    EXPECT_FALSE(device_->HeartbeatRunning());
    EXPECT_FALSE(Sim().ControlOwner().has_value());
    EXPECT_EQ(Registers().back(), (Command{GVCP::WRITEREG_CMD, 0x0A00, 0}));
    EXPECT_EQ(device_->GetPort(&port), GC_ERR_NOT_AVAILABLE);
    uint32_t count = 0;
    EXPECT_EQ(device_->GetNumDataStreams(&count), GC_ERR_ERROR);
    // Open after close works, and so does a second open without a close in between.
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_EXCLUSIVE), GC_ERR_SUCCESS);
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_EXCLUSIVE), GC_ERR_SUCCESS);
    EXPECT_EQ(*Sim().ControlOwner(), PortAddress());
    device_.reset();
    EXPECT_FALSE(Sim().ControlOwner().has_value()) << "the destructor closes";
}

TEST_F(DeviceGEVTest, ReadOnlyOpenLeavesThePrivilegeAlone) {
    Start();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY), GC_ERR_SUCCESS);
    for (const auto& c : Registers()) {
        EXPECT_NE(c.code, GVCP::WRITEREG_CMD);
    }
    EXPECT_FALSE(Sim().ControlOwner().has_value());
}

TEST_F(DeviceGEVTest, OpenIsRefusedWhileAnotherHostHoldsTheCamera) {
    Start();
    PortGEV other(camera_->Record());
    ASSERT_EQ(other.Open(), GC_ERR_SUCCESS);
    const uint8_t exclusive[4] = {0, 0, 0, 1};
    uint64_t size = 4;
    ASSERT_EQ(other.Write(0x0A00, exclusive, &size), GC_ERR_SUCCESS);

    // The status read of the open shows the holder: the answer is clear without asking for the
    // privilege, also from a camera that ignores strangers' writes instead of refusing them.
    Sim().ClearLog();
    Sim().SetFaults({.onlyCommand = GVCP::WRITEREG_CMD, .silent = true});
    const auto before = Clock::now();
    EXPECT_EQ(device_->Open(DEVICE_ACCESS_EXCLUSIVE), GC_ERR_ACCESS_DENIED);
    // A write to the silent camera would have waited out three attempts of 500 ms.
    EXPECT_LT(Clock::now() - before, 1400ms);
    EXPECT_EQ(Registers(), (std::vector<Command>{{GVCP::READREG_CMD, 0x0A00, 0}}));
    Sim().SetFaults({});
    Port* port = nullptr;
    EXPECT_EQ(device_->GetPort(&port), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(device_->HeartbeatRunning());
    // The information call reads the camera now and gives the value as read.
    int32_t type = 0;
    int32_t ccp = -1;
    size = 4;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ccp, 1);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
}

TEST_F(DeviceGEVTest, CameraValuesOfAnUnopenedDevice) {
    Start([](GEVSimConfig& c) { c.timestampFrequency = 0x123456789ull; });
    int32_t type = 0;
    int32_t ccp = -1;
    uint64_t size = 4;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ccp, 0);
    uint64_t frequency = 0;
    size = 8;
    ASSERT_EQ(device_->Read(Device::DEVREG_TIMESTAMP_FREQUENCY, &frequency, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(frequency, 0x123456789ull);
    EXPECT_EQ(size, 8u);
    // One transaction each, through a socket of their own.
    EXPECT_EQ(Sim().Log().size(), 2u);
    Sim().SetFaults({.errorStatus = GVCP::STATUS_ACCESS_DENIED});
    size = 4;
    EXPECT_EQ(device_->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_ACCESS_DENIED);
}

TEST_F(DeviceGEVTest, StreamChannelIsPointedAtTheHost) {
    Start([](GEVSimConfig& c) { c.streamChannels = 2; });
    EXPECT_EQ(device_->SetUpStreamChannel(0, 50000), GC_ERR_NOT_AVAILABLE);
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    EXPECT_EQ(device_->StreamChannelCount(), 2u);
    EXPECT_EQ(device_->HostStreamAddress(), (GVCP::IPv4Bytes{127, 0, 0, 1}));
    Sim().ClearLog();
    ASSERT_EQ(device_->SetUpStreamChannel(1, 0xC350), GC_ERR_SUCCESS);
    EXPECT_EQ(Sim().Registers().ReadU32(0x0D40), 0xC350u);
    EXPECT_EQ(Sim().Registers().ReadU32(0x0D58), 0x7F000001u);
    EXPECT_EQ(Sim().Registers().ReadU32(0x0D00), 0u) << "channel 0 untouched";
    const std::vector<Command> expected = {
        {GVCP::READREG_CMD, 0x0D5C, 0},
        {GVCP::WRITEREG_CMD, 0x0D58, 0x7F000001},
        {GVCP::WRITEREG_CMD, 0x0D40, 0xC350},
    };
    auto seen = Registers();
    // The heartbeat thread's own reads may fall in between.
    std::erase_if(seen, [](const Command& c) {
        return c.code == GVCP::READREG_CMD &&
               (c.address == 0x0A00 || c.address == 0x0938 || c.address == 0x0954);
    });
    EXPECT_EQ(seen, expected);
}

TEST_F(DeviceGEVTest, StreamChannelCountIsBoundedByTheStandard) {
    struct Case {
        uint32_t reported;
        int32_t result;
    };
    // GigE Vision allows 512 channels; a camera reporting more (up to all ones) is faulty and gets no
    // streams, instead of one per claimed channel.
    const Case cases[] = {{512, GC_ERR_SUCCESS}, {513, GC_ERR_ERROR}, {0xFFFFFFFF, GC_ERR_ERROR}};
    for (const auto& c : cases) {
        Start([&](GEVSimConfig& config) { config.streamChannels = c.reported; });
        testing::internal::CaptureStdout();
        EXPECT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), c.result) << c.reported;
        const std::string printed = testing::internal::GetCapturedStdout();
        uint32_t streams = 0;
        const int32_t count = device_->GetNumDataStreams(&streams);
        if (c.result == GC_ERR_SUCCESS) {
            EXPECT_EQ(count, GC_ERR_SUCCESS);
            EXPECT_EQ(streams, c.reported);
        } else {
            EXPECT_EQ(count, GC_ERR_ERROR) << "closed again: no port, no streams";
            EXPECT_NE(printed.find("stream channels"), std::string::npos) << printed;
            EXPECT_FALSE(Sim().ControlOwner().has_value()) << "the privilege is given back";
        }
        device_.reset();
        camera_.reset();
    }
}

TEST_F(DeviceGEVTest, HeartbeatKeepsControlPastTheCameraTimeout) {
    // Half the time-out between heartbeats leaves a busy machine 750 ms of room.
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 1500; });
    testing::internal::CaptureStdout();
    const size_t threads = ThreadCount();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    // The heartbeat reads the time-out and the switch, then CCP once per half the time-out: three of
    // them last longer than the time-out.
    EXPECT_TRUE(Eventually([&] { return CountReads(0x0A00) >= 1 + 3; }));
    EXPECT_EQ(device_->HeartbeatTimeoutMs(), 1500u);
    EXPECT_EQ(CountReads(0x0938), 1u);
    EXPECT_EQ(CountReads(0x0954), 1u);
    ASSERT_TRUE(Sim().ControlOwner().has_value()) << "the camera would have dropped a silent host";
    EXPECT_EQ(*Sim().ControlOwner(), PortAddress());
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DeviceLinkHeartbeatMode = 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("heartbeat error"), std::string::npos) << out;
    const size_t reads = CountReads(0x0A00);
    // The heartbeat's thread has ended with the close, and whatever it sent before has reached the camera.
    EXPECT_FALSE(device_->HeartbeatRunning());
    EXPECT_EQ(ThreadCount(), threads);
    ASSERT_TRUE(CameraCaughtUp());
    EXPECT_EQ(CountReads(0x0A00), reads) << "no heartbeat after close";
}

// Without control the camera keeps no heartbeat time-out for us: the heartbeat only checks that it still
// answers, which the application's reads show as well.
TEST_F(DeviceGEVTest, WithoutControlTheApplicationsReadsStandInForTheHeartbeat) {
    // Half the camera's time-out (3 s) passes without a successful read only when the application stops.
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 6000; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY), GC_ERR_SUCCESS);
    Port* port = nullptr;
    ASSERT_EQ(device_->GetPort(&port), GC_ERR_SUCCESS);
    const auto end = Clock::now() + 4s;
    while (Clock::now() < end) {
        uint8_t value[4];
        uint64_t size = 4;
        ASSERT_EQ(port->Read(0xA000, value, &size), GC_ERR_SUCCESS);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(CountReads(0x0A00), 1u) << "only the status read of the open";
    // Writes are no activity: with only writes going on, the heartbeat reads again.
    const uint8_t bytes[4] = {0, 0, 0, 7};
    const auto until = Clock::now() + 20s;
    while (CountReads(0x0A00) < 2 && Clock::now() < until) {
        uint64_t size = 4;
        ASSERT_EQ(port->Write(0xA000, bytes, &size), GC_ERR_SUCCESS);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(CountReads(0x0A00), 2u);
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    testing::internal::GetCapturedStdout();
}

// Cameras that count only a read of CCP as our heartbeat drop a host whose application keeps them busy
// with other reads. Holding control, the heartbeat therefore reads CCP once per half the camera's
// time-out however busy another thread keeps the port; a camera that drops control all the same is
// reported at the next heartbeat.
TEST_F(DeviceGEVTest, HeartbeatReadsControlWhileAnotherThreadKeepsThePortBusy) {
    constexpr auto kTimeout = 2000ms;
    Start([&](GEVSimConfig& c) {
        c.heartbeatTimeoutMs = static_cast<uint32_t>(kTimeout.count());
        c.heartbeatOnlyByCCPRead = true;
    });
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return CountReads(0x0954) == 1; }));
    Port* port = nullptr;
    ASSERT_EQ(device_->GetPort(&port), GC_ERR_SUCCESS);
    std::atomic<bool> polling{true};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::thread application([&] {
        while (polling.load()) {
            uint8_t value[4];
            uint64_t size = 4;
            (port->Read(0x0904, value, &size) == GC_ERR_SUCCESS ? answered : failed).fetch_add(1);
        }
    });
    const auto from = Clock::now();
    std::this_thread::sleep_for(3 * kTimeout);
    const auto to = Clock::now();
    EXPECT_TRUE(Sim().ControlOwner().has_value()) << "the camera dropped us while the application polled";
    EXPECT_FALSE(device_->IsLost());
    // The camera's log: every gap between heartbeats (and from the start and to the end of the polling)
    // within half the time-out, with room for a busy machine's scheduling (a starved heartbeat leaves a
    // gap of the whole polling).
    std::vector<Clock::time_point> beats{from};
    for (const auto& entry : Sim().Log()) {
        const auto command = GVCP::ParseCommand(entry.datagram);
        const auto reads = command ? GVCP::ParseReadReg(*command) : std::nullopt;
        if (reads && reads->size() == 1 && reads->front() == 0x0A00 && entry.at > from && entry.at < to) {
            beats.push_back(entry.at);
        }
    }
    beats.push_back(to);
    Clock::duration longest{};
    for (size_t i = 1; i < beats.size(); ++i) {
        longest = std::max(longest, beats[i] - beats[i - 1]);
    }
    const auto longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    EXPECT_LE(longest, kTimeout / 2 + 750ms)
        << beats.size() - 2 << " heartbeats, the longest gap " << longestMs << " ms";
    const int busy = answered.load();
    EXPECT_GT(busy, 100) << "the application kept the port busy";

    Sim().DropControl();
    const auto dropped = Clock::now();
    std::vector<uint8_t> item(1024);
    uint64_t size = item.size();
    EXPECT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 20000), GC_ERR_SUCCESS);
    // Within about one heartbeat period; the bound only catches a miss.
    EXPECT_LT(Clock::now() - dropped, 5s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data())), "Control privilege lost\n");
    EXPECT_TRUE(device_->IsLost());
    polling = false;
    application.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    std::printf("%zu heartbeats beside %d reads of the application, the longest gap %lld ms\n",
                beats.size() - 2, busy, static_cast<long long>(longestMs));
}

TEST_F(DeviceGEVTest, SilentCameraPostsOneHeartbeatTimeoutEvent) {
    // Long enough that a busy machine does not make the camera drop us before it goes silent (which
    // would be reported as the loss of control).
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 1000; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return CountReads(0x0954) == 1; }));
    Sim().SetFaults({.silent = true});

    std::vector<uint8_t> item(2048, 0xFF);
    uint64_t size = item.size();
    ASSERT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 60000), GC_ERR_SUCCESS);
    ASSERT_EQ(size, DeviceGEV::kErrorEventSize);
    const std::string text = "Heartbeat timeout\n";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data())), text);
    EXPECT_TRUE(std::all_of(item.begin() + static_cast<long>(text.size()), item.begin() + 1024,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(Eventually([&] { return !device_->HeartbeatRunning(); }));
    size = item.size();
    EXPECT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 500), GC_ERR_TIMEOUT) << "exactly one event";

    // The device stays open but lost; close does not wait for the silent camera (each acknowledged
    // write would wait out all its attempts): it hands the privilege back with one write that asks for
    // no answer, and joins the ended thread.
    EXPECT_TRUE(device_->IsLost());
    Port* port = nullptr;
    EXPECT_EQ(device_->GetPort(&port), GC_ERR_SUCCESS);
    Sim().ClearLog();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1400ms);
    // Sent without waiting; the camera takes it in on its own time.
    EXPECT_TRUE(Sim().WaitForCommands(GVCP::WRITEREG_CMD, 1, 20s));
    EXPECT_EQ(Registers(), (std::vector<Command>{{GVCP::WRITEREG_CMD, 0x0A00, 0}}));
    EXPECT_EQ(WriteFlags(), std::vector<uint8_t>{0}) << "no acknowledge asked for";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("heartbeat error [1 / 3]\nheartbeat error [2 / 3]\nheartbeat error [3 / 3]\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("[4 / 3]"), std::string::npos);
}

// The camera answers but no longer grants us control (it missed our heartbeat, or restarted): one
// error event, the device lost, its stream waits ended, and nothing more written to the camera.
TEST_F(DeviceGEVTest, CameraThatDropsOurControlIsReportedLostOnce) {
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 300; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return CountReads(0x0954) == 1; }));
    EXPECT_FALSE(device_->IsLost());
    Sim().DropControl();

    std::vector<uint8_t> item(1024);
    uint64_t size = item.size();
    const auto dropped = Clock::now();
    ASSERT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 20000), GC_ERR_SUCCESS);
    // Within about one heartbeat period (half the camera's time-out); the bound only catches a miss.
    EXPECT_LT(Clock::now() - dropped, 5s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data())), "Control privilege lost\n");
    EXPECT_TRUE(device_->IsLost());
    EXPECT_TRUE(Eventually([&] { return !device_->HeartbeatRunning(); }));
    size = item.size();
    EXPECT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 500), GC_ERR_TIMEOUT) << "exactly one event";
    for (DataStream* stream : device_->OpenedStreams()) {
        uint8_t buffer[16];
        size = sizeof buffer;
        EXPECT_EQ(stream->StreamEvent().GetData(buffer, &size, 60000), GC_ERR_ABORT);
    }
    // Someone else takes the camera meanwhile; our close cannot take it from them.
    PortGEV other(camera_->Record());
    ASSERT_EQ(other.Open(), GC_ERR_SUCCESS);
    const uint8_t control[4] = {0, 0, 0, 2};
    size = 4;
    ASSERT_EQ(other.Write(0x0A00, control, &size), GC_ERR_SUCCESS);
    const auto owner = Sim().ControlOwner();
    ASSERT_TRUE(owner.has_value());
    Sim().ClearLog();
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    EXPECT_TRUE(Sim().WaitForCommands(GVCP::WRITEREG_CMD, 1, 20s));
    EXPECT_EQ(WriteFlags(), std::vector<uint8_t>{0}) << "one write, no answer awaited";
    EXPECT_EQ(Sim().ControlOwner(), owner);
    testing::internal::GetCapturedStdout();
    const uint8_t release[4] = {0, 0, 0, 0};
    size = 4;
    ASSERT_EQ(other.Write(0x0A00, release, &size), GC_ERR_SUCCESS);

    // A fresh open starts over with a camera that is there.
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    EXPECT_FALSE(device_->IsLost());
}

// The camera goes quiet for a moment and drops us meanwhile, then answers everyone again: the
// application's reads go on succeeding, but only CCP tells that the privilege is gone.
TEST_F(DeviceGEVTest, AfterASilenceTheHeartbeatChecksControlDespiteApplicationReads) {
    // Half the time-out (3 s) is longer than the pause below, so the heartbeat is not due during it.
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 6000; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return CountReads(0x0954) == 1; }));
    Port* port = nullptr;
    ASSERT_EQ(device_->GetPort(&port), GC_ERR_SUCCESS);
    std::atomic<bool> reading{true};
    std::thread application([&] {
        while (reading.load()) {
            uint8_t value[4];
            uint64_t size = 4;
            port->Read(0xA000, value, &size);
            std::this_thread::sleep_for(50ms);
        }
    });
    // The camera pauses until one of the application's reads has gone unanswered, and lets us go
    // meanwhile; then it answers everyone again.
    Sim().SetFaults({.silent = true});
    ASSERT_TRUE(Eventually([&] { return static_cast<PortGEV*>(port)->LastSilenceTick() != 0; }));
    Sim().DropControl();
    Sim().SetFaults({});
    std::vector<uint8_t> item(1024);
    uint64_t size = item.size();
    EXPECT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 20000), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data())), "Control privilege lost\n");
    reading = false;
    application.join();
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    testing::internal::GetCapturedStdout();
}

TEST_F(DeviceGEVTest, AFailedHeartbeatThatRecoversResetsTheCount) {
    // The camera's own time-out outlasts the gaps between our attempts (500 ms), so it keeps us.
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 1500; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return CountReads(0x0954) == 1; }));
    // Two heartbeats fail (three attempts each), then the camera answers again.
    Sim().SetFaults({.dropFirst = 6});
    ASSERT_TRUE(Eventually([&] { return Sim().Faults().dropFirst == 0; }));
    const size_t reads = CountReads(0x0A00);
    ASSERT_TRUE(Eventually([&] { return CountReads(0x0A00) >= reads + 3; }));
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("heartbeat error [2 / 3]\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("heartbeat error [3 / 3]\n"), std::string::npos) << out;
    uint64_t size = 1024;
    std::vector<uint8_t> item(1024);
    EXPECT_EQ(device_->DeviceEvent().GetData(item.data(), &size, 0), GC_ERR_TIMEOUT);
}

TEST_F(DeviceGEVTest, HeartbeatSwitchedOffInTheCamera) {
    Start([](GEVSimConfig& c) { c.heartbeatTimeoutMs = 300; });
    Sim().Registers().SetU32(GEVSimRegisterMap::kGVCPConfiguration, 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    // Once the heartbeat has ended, nothing is left that could read; its reads so far are in the log.
    EXPECT_TRUE(Eventually([&] { return !device_->HeartbeatRunning(); }));
    ASSERT_TRUE(CameraCaughtUp());
    EXPECT_EQ(CountReads(0x0A00), 1u) << "only the status read of the open";
    ASSERT_EQ(device_->Close(), GC_ERR_SUCCESS);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DeviceLinkHeartbeatMode = 0\n"),
              std::string::npos);
}

TEST_F(DeviceGEVTest, SilentCameraFailsTheOpenWithinItsRetries) {
    Start();
    Sim().SetFaults({.silent = true});
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_->Open(DEVICE_ACCESS_CONTROL), GC_ERR_ERROR);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("failed to read camera status, retry 1\nfailed to read camera status, retry 2\n"
                       "failed to read camera status, retry 3\n"),
              std::string::npos)
        << out;
    Port* port = nullptr;
    EXPECT_EQ(device_->GetPort(&port), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(device_->HeartbeatRunning());
}

}  // namespace
