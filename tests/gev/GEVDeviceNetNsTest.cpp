// A GigE Vision camera opened through the entry points, the way the camera layer does it, between two
// network namespaces: discovery, open for control, the description file read through the port handle,
// the heartbeat in the camera's log, its error event once the camera goes silent, and the close.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gentl/core/Device.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/gev/DeviceGEV.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/NetworkPort.h"
#include "platform/Clock.h"
#include "sim/gev/GEVSimCamera.h"
#include "tests/support/ProcessResources.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"
#include "tests/support/Eventually.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace std::chrono_literals;
using namespace zembrak::GenTL;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::testing::DescriptorCount;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::ThreadCount;

size_t HeartbeatReads(const GEVSimCamera& camera) {
    size_t n = 0;
    for (const auto& entry : camera.Log()) {
        const auto command = GVCP::ParseCommand(entry.datagram);
        const auto reads = command ? GVCP::ParseReadReg(*command) : std::nullopt;
        n += reads && reads->size() == 1 && reads->front() == 0x0A00 ? 1 : 0;
    }
    return n;
}

struct Opened {
    uint64_t tl = 0;
    uint64_t iface = 0;
    uint64_t device = 0;
    std::string deviceId;
};

// TLOpen -> TLUpdateInterfaceList -> TLOpenInterface (the GigE Vision one) -> IFUpdateDeviceList ->
// IFOpenDevice for control, in the calling thread's namespace, which must hold exactly one camera.
// `beforeOpen` runs just before the device is opened.
void OpenFirstCamera(Opened& out, std::chrono::milliseconds discoverFor = 20s,
                     const std::function<void()>& beforeOpen = {}) {
    ASSERT_EQ(TLOpen(&out.tl), GC_ERR_SUCCESS);
    bool changed = false;
    ASSERT_EQ(TLUpdateInterfaceList(out.tl, &changed), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(out.tl, &count), GC_ERR_SUCCESS);
    std::string gev;
    for (uint32_t i = 0; i < count; ++i) {
        char id[1024] = {};
        uint64_t size = sizeof id;
        ASSERT_EQ(TLGetInterfaceID(out.tl, i, id, &size), GC_ERR_SUCCESS);
        if (std::string(id).find("InterfaceGEV") != std::string::npos) {
            gev = id;
        }
    }
    ASSERT_FALSE(gev.empty()) << "host 0 has a GigE Vision interface on " << NetNs::kInterface;
    ASSERT_EQ(TLOpenInterface(out.tl, gev.c_str(), &out.iface), GC_ERR_SUCCESS);
    // A camera program needs a moment before it answers; discover until it does.
    const auto deadline = std::chrono::steady_clock::now() + discoverFor;
    count = 0;
    while (count == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(IFUpdateDeviceList(out.iface, &changed, 1000), GC_ERR_SUCCESS);
        ASSERT_EQ(IFGetNumDevices(out.iface, &count), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(count, 1u);
    char deviceId[1024] = {};
    uint64_t size = sizeof deviceId;
    ASSERT_EQ(IFGetDeviceID(out.iface, 0, deviceId, &size), GC_ERR_SUCCESS);
    out.deviceId = deviceId;
    if (beforeOpen) {
        beforeOpen();
    }
    ASSERT_EQ(IFOpenDevice(out.iface, deviceId, DEVICE_ACCESS_CONTROL, &out.device), GC_ERR_SUCCESS);
}

// The description file named by the first URL, read through the port handle.
void ReadDescription(uint64_t port, std::vector<uint8_t>& file) {
    int32_t type = 0;
    uint64_t address = 0;
    uint64_t fileSize = 0;
    uint64_t size = 8;
    ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    size = 8;
    ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &fileSize, &size), GC_ERR_SUCCESS);
    ASSERT_GT(fileSize, 0u);
    ASSERT_LT(fileSize, 16u << 20);
    file.assign(fileSize, 0);
    size = file.size();
    ASSERT_EQ(GCReadPort(port, address, file.data(), &size), GC_ERR_SUCCESS);
}

class GEVDeviceNetNs : public NetNsFixture<> {};

TEST_F(GEVDeviceNetNs, OpenReadAndHeartbeatThroughTheEntryPoints) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    GEVSimConfig config;
    config.device = NetNs::kInterface;
    config.serial = "NS0001";
    // Long enough that a busy machine does not make the camera drop us before it goes silent.
    config.heartbeatTimeoutMs = 2000;
    config.requireAlignedMemory = true;
    GEVSimCamera camera(config);
    ASSERT_FALSE(net_->In(1, [&] { return camera.Start(); }));

    net_->In(0, [&] {
        Opened opened;
        ASSERT_NO_FATAL_FAILURE(OpenFirstCamera(opened));
        const uint64_t tl = opened.tl;
        const uint64_t iface = opened.iface;
        const uint64_t device = opened.device;
        uint64_t size = 0;
        EXPECT_EQ(opened.deviceId, "ZembrakGenTL_Device_SimGEV-1_02:5a:42:00:00:01");
        ASSERT_TRUE(camera.ControlOwner().has_value());
        EXPECT_EQ(camera.ControlOwner()->Address(), 0xC6120001u);
        uint64_t port = 0;
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);

        // The URL register, then the file it names, through the port handle.
        std::vector<char> url(512);
        size = url.size();
        ASSERT_EQ(GCReadPort(port, 0x0200, url.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(url.data()), camera.Registers().FirstURL());
        std::vector<uint8_t> file;
        ASSERT_NO_FATAL_FAILURE(ReadDescription(port, file));
        EXPECT_EQ(file, camera.Registers().DescriptionFile());
        int32_t type = 0;
        int32_t ccp = -1;
        size = 4;
        ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(ccp, 1);

        // The heartbeat keeps the camera's privilege alive while the application is quiet.
        const size_t before = HeartbeatReads(camera);
        EXPECT_TRUE(
            camera.WaitForCommands(GVCP::READREG_CMD, camera.CountCommands(GVCP::READREG_CMD) + 3, 20s));
        EXPECT_GT(HeartbeatReads(camera), before);
        EXPECT_TRUE(camera.ControlOwner().has_value());

        uint64_t event = 0;
        ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &event), GC_ERR_SUCCESS);
        camera.SetFaults({.silent = true});
        std::vector<char> item(1024);
        size = item.size();
        ASSERT_EQ(EventGetData(event, item.data(), &size, 60000), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(item.data()), "Heartbeat timeout\n");
        EXPECT_EQ(size, 1024u);

        camera.SetFaults({});
        camera.ClearLog();
        ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
        // Handed back without waiting for an answer from a camera that was lost.
        EXPECT_TRUE(camera.WaitForCommands(GVCP::WRITEREG_CMD, 1, 20s));
        EXPECT_EQ(camera.CountCommands(GVCP::WRITEREG_CMD), 1u) << "the privilege is given back";
        zembrak::test::Eventually([&] { return !camera.ControlOwner().has_value(); });
        EXPECT_FALSE(camera.ControlOwner().has_value());
        EXPECT_EQ(GCReadPort(port, 0x0200, url.data(), &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
        EXPECT_EQ(TLClose(tl), GC_ERR_SUCCESS);
    });
}

TEST_F(GEVDeviceNetNs, FakeCameraFromAravisIsOpenedAndReadThroughTheEntryPoints) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    auto fake = net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "ARV-0815"});
    net_->In(0, [&] {
        Opened opened;
        ASSERT_NO_FATAL_FAILURE(OpenFirstCamera(opened));
        uint64_t port = 0;
        ASSERT_EQ(DevGetPort(opened.device, &port), GC_ERR_SUCCESS);
        int32_t type = 0;
        int32_t ccp = -1;
        uint64_t size = 4;
        ASSERT_EQ(DevGetInfo(opened.device, DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_SUCCESS);
        EXPECT_NE(ccp & 3, 0) << "the fake camera reports the privilege we took";
        // A second controller (another socket, as another application would have) is refused at once:
        // the status read shows the camera taken. A camera that stays silent on a refused write would
        // take all its attempts (3 of 500 ms), which the bound is below.
        uint64_t second = 0;
        testing::internal::CaptureStdout();
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(IFOpenDevice(opened.iface, opened.deviceId.c_str(), DEVICE_ACCESS_CONTROL, &second),
                  GC_ERR_ACCESS_DENIED);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1400ms);
        const std::string refusing = testing::internal::GetCapturedStdout();
        EXPECT_EQ(refusing.find("failed to read camera status"), std::string::npos) << refusing;
        EXPECT_EQ(refusing.find("PortGEV::Write() error - timeout"), std::string::npos) << refusing;
        uint64_t frequency = 0;
        size = 8;
        EXPECT_EQ(DevGetInfo(opened.device, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size),
                  GC_ERR_SUCCESS);
        std::vector<uint8_t> file;
        ASSERT_NO_FATAL_FAILURE(ReadDescription(port, file));
        const bool zip = file.size() > 4 && file[0] == 'P' && file[1] == 'K' && file[2] == 3 && file[3] == 4;
        const bool xml =
            std::string(file.begin(), file.begin() + std::min<size_t>(file.size(), 64)).find("<?xml") !=
            std::string::npos;
        EXPECT_TRUE(zip || xml) << "the fake camera's description file, read in chunks";
        // Its heartbeat goes on quietly: the camera answers it once the application has fallen silent.
        auto* gev = dynamic_cast<DeviceGEV*>(HandleTable::Instance().Lookup(opened.device).get());
        ASSERT_NE(gev, nullptr);
        Port* devicePort = nullptr;
        ASSERT_EQ(gev->GetPort(&devicePort), GC_ERR_SUCCESS);
        const auto* network = dynamic_cast<const NetworkPort*>(devicePort);
        ASSERT_NE(network, nullptr);
        const int64_t silentFrom = zembrak::platform::MonotonicMillis();
        ASSERT_TRUE(zembrak::test::Eventually([&] { return network->LastSuccessTick() > silentFrom; }, 60s));
        EXPECT_TRUE(gev->HeartbeatRunning());
        char event[1024];
        uint64_t eventHandle = 0;
        ASSERT_EQ(GCRegisterEvent(opened.device, EVENT_ERROR, &eventHandle), GC_ERR_SUCCESS);
        size = sizeof event;
        EXPECT_EQ(EventGetData(eventHandle, event, &size, 0), GC_ERR_TIMEOUT) << "no heartbeat error";
        EXPECT_EQ(DevClose(opened.device), GC_ERR_SUCCESS);
        EXPECT_EQ(IFClose(opened.iface), GC_ERR_SUCCESS);
        EXPECT_EQ(TLClose(opened.tl), GC_ERR_SUCCESS);
    });
}

struct FakeCameraLoss {
    const char* name;
    // The camera's heartbeat time-out for the case.
    uint32_t heartbeatMs;
    // Done to the fake camera's process; it is resumed (SIGCONT) when the case is over.
    std::function<void(pid_t)> lose;
    const char* message;
};

class FakeCameraLossNetNs : public NetNsFixture<::testing::TestWithParam<FakeCameraLoss>> {};

// Debian's fake camera, open through the entry points with a data stream, is paused or killed: the
// device posts one error event and counts as lost, a wait on its stream ends at once, and closing it
// writes nothing, returns at once and leaves no thread or descriptor behind.
TEST_P(FakeCameraLossNetNs, LostFakeCameraIsReportedOnceAndClosedAtOnce) {
    const FakeCameraLoss& loss = GetParam();
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    auto fake = net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "ARV-LOSS"});
    // Aravis's own tool writes the case's heartbeat time-out, and gives control back when it ends.
    const std::string address = net_->Address(1).AddressText();
    const std::string heartbeat = "R[0x0938]=" + std::to_string(loss.heartbeatMs);
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto tool = net_->Spawn(0, {"arv-tool-0.8", "-a", address, "control", heartbeat});
        const auto status = tool.Wait(10s);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    net_->In(0, [&] {
        Opened opened;
        std::size_t threads = 0;
        std::size_t descriptors = 0;
        ASSERT_NO_FATAL_FAILURE(OpenFirstCamera(opened, 20s, [&] {
            threads = ThreadCount();
            descriptors = DescriptorCount();
        }));
        char streamId[1024] = {};
        uint64_t size = sizeof streamId;
        ASSERT_EQ(DevGetDataStreamID(opened.device, 0, streamId, &size), GC_ERR_SUCCESS);
        uint64_t stream = 0;
        ASSERT_EQ(DevOpenDataStream(opened.device, streamId, &stream), GC_ERR_SUCCESS);
        uint64_t newBuffer = 0;
        ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
        uint64_t error = 0;
        ASSERT_EQ(GCRegisterEvent(opened.device, EVENT_ERROR, &error), GC_ERR_SUCCESS);
        int32_t waited = GC_ERR_SUCCESS;
        std::thread waiter([&] {
            uint8_t item[16];
            uint64_t itemSize = sizeof item;
            waited = EventGetData(newBuffer, item, &itemSize, 0xFFFFFFFFu);
        });
        // The heartbeat runs on its own once it has read the camera's time-out.
        const auto* gev = dynamic_cast<const DeviceGEV*>(HandleTable::Instance().Lookup(opened.device).get());
        ASSERT_NE(gev, nullptr);
        EXPECT_TRUE(zembrak::test::Eventually([&] { return gev->HeartbeatTimeoutMs() != 0; }));
        EXPECT_EQ(gev->HeartbeatTimeoutMs(), loss.heartbeatMs);

        loss.lose(fake.PID());
        std::vector<char> text(1024);
        size = text.size();
        ASSERT_EQ(EventGetData(error, text.data(), &size, 60000), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(text.data()), loss.message);
        waiter.join();
        EXPECT_EQ(waited, GC_ERR_ABORT) << "the stream's wait ended with the camera";
        const auto* device = dynamic_cast<const Device*>(HandleTable::Instance().Lookup(opened.device).get());
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(device->IsLost());
        // Only the heartbeat posts, and it ends with the loss: once it has, no second event can come.
        EXPECT_TRUE(zembrak::test::Eventually([&] { return !gev->HeartbeatRunning(); }));
        size = text.size();
        EXPECT_EQ(EventGetData(error, text.data(), &size, 0), GC_ERR_TIMEOUT) << "one event only";

        // An acknowledged write to the lost camera would wait out all its attempts (3 of 500 ms).
        testing::internal::CaptureStdout();
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(DevClose(opened.device), GC_ERR_SUCCESS);
        const auto closing = std::chrono::steady_clock::now() - before;
        const std::string closeOutput = testing::internal::GetCapturedStdout();
        EXPECT_LT(closing, 1400ms);
        EXPECT_EQ(closeOutput.find("PortGEV::Write() error - timeout"), std::string::npos) << closeOutput;
        std::printf("%s: close took %.1f ms\n", loss.name,
                    std::chrono::duration<double, std::milli>(closing).count());
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_EQ(DescriptorCount(), descriptors);
        EXPECT_EQ(IFClose(opened.iface), GC_ERR_SUCCESS);
        EXPECT_EQ(TLClose(opened.tl), GC_ERR_SUCCESS);
    });
    ::kill(fake.PID(), SIGCONT);
}

// Where the camera must not drop our control before it is lost, its time-out is 3 s: a busy machine can
// hold our heartbeat back for longer than the 500 ms that a time-out of 1 s leaves, and the loss would then
// be reported as that of control.
INSTANTIATE_TEST_SUITE_P(
    Losses, FakeCameraLossNetNs,
    ::testing::Values(
        FakeCameraLoss{"Paused", 3000, [](pid_t pid) { ::kill(pid, SIGSTOP); }, "Heartbeat timeout\n"},
        FakeCameraLoss{"Killed", 3000, [](pid_t pid) { ::kill(pid, SIGKILL); }, "Heartbeat timeout\n"},
        // Paused for longer than its heartbeat time-out (1 s), then running again: it answers, but has
        // dropped our control.
        FakeCameraLoss{"PausedPastItsTimeout", 1000,
                       [](pid_t pid) {
                           ::kill(pid, SIGSTOP);
                           std::this_thread::sleep_for(1500ms);
                           ::kill(pid, SIGCONT);
                       },
                       "Control privilege lost\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
