// GigE Vision discovery and ForceIP between network namespaces: the interface's own discovery against
// several simulated cameras (with answers twice, a foreign family, short and malformed answers), against
// its own looped-back broadcasts, against Debian's fake GigE Vision camera, and ForceIP as tshark sees it
// on the wire with the camera answering at its new address afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gentl/net/AdapterEnumeration.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/InterfaceGEV.h"
#include "platform/Socket.h"
#include "sim/gev/GEVSimCamera.h"
#include "tests/gev/Tshark.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"
#include "tests/support/Eventually.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace std::chrono_literals;
using zembrak::GenTL::GC_ERR_SUCCESS;
using zembrak::GenTL::InterfaceGEV;
using zembrak::GenTL::NetworkAdapterRecord;
using zembrak::GenTL::NetworkInterface;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::sim::GEVSimFaults;
using zembrak::testing::ChildProcess;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using zembrak::testing::TsharkFields;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDiscoveryTime{1000};

struct Listed {
    std::string serial;
    GVCP::IPv4Bytes address;
};

class GEVNetNsTest : public NetNsFixture<> {
protected:
    void Build(int hosts) {
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(hosts));
        const auto adapters = net_->In(0, [] { return zembrak::GenTL::EnumerateNetworkAdapters(); });
        for (const auto& a : adapters) {
            if (std::string(a.adapterName.data()) == NetNs::kInterface) {
                adapter_ = a;
            }
        }
        ASSERT_EQ(adapter_.addresses.size(), 1u) << "host 0 has " << NetNs::kInterface << " with one address";
        interface_ = std::make_unique<InterfaceGEV>("GEV", &adapter_);
    }

    std::vector<Listed> Discover() {
        bool changed = false;
        const int32_t rc =
            net_->In(0, [&] { return interface_->UpdateDeviceList(&changed, kDiscoveryTime.count()); });
        EXPECT_EQ(rc, GC_ERR_SUCCESS);
        EXPECT_TRUE(changed);
        std::vector<Listed> out;
        for (size_t i = 0; const auto* device = interface_->ListedDevice(i); ++i) {
            out.push_back(
                {device->SerialText(), GVCP::PayloadIPv4(device->Record().acknowledge, GVCP::kAckCurrentIP)});
        }
        return out;
    }

    static std::vector<std::string> Serials(const std::vector<Listed>& list) {
        std::vector<std::string> out;
        for (const auto& l : list) {
            out.push_back(l.serial);
        }
        return out;
    }

    // A camera in `host`, on its veth0 address.
    std::unique_ptr<GEVSimCamera> StartCamera(int host, const std::string& serial, uint8_t macLast,
                                              const std::function<void(GEVSimConfig&)>& adjust = {}) {
        GEVSimConfig config;
        config.serial = serial;
        config.model = "SimGEV-" + serial;
        config.mac[5] = macLast;
        config.device = NetNs::kInterface;
        if (adjust) {
            adjust(config);
        }
        auto camera = std::make_unique<GEVSimCamera>(config);
        const auto ec = net_->In(host, [&] { return camera->Start(); });
        EXPECT_FALSE(ec) << ec.message();
        return camera;
    }

    // Sends READREG to `to` from host 0 until an acknowledge comes back; returns its sender.
    std::optional<SocketAddress> ProbeRegister(const SocketAddress& to, std::chrono::milliseconds limit) {
        return net_->In(0, [&]() -> std::optional<SocketAddress> {
            std::error_code ec;
            Socket s = Socket::UDP(ec);
            if (ec || s.Bind(SocketAddress::Any(0))) {
                return std::nullopt;
            }
            const auto deadline = Clock::now() + limit;
            uint16_t id = 0;
            std::vector<uint8_t> buffer(1024);
            while (Clock::now() < deadline) {
                s.SendTo(GVCP::BuildReadReg(++id, std::vector<uint32_t>{0x0024}), to);
                SocketAddress from;
                const auto r = s.ReceiveFrom(buffer, from, 200ms);
                if (!r.Ok()) {
                    // Unreachable while the address moves: ask again a little later, never in a tight loop.
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                // Any of our requests answered will do; a late answer to an earlier one counts too.
                const auto ack = GVCP::ParseAck(std::span<const uint8_t>(buffer.data(), r.bytes));
                if (ack && ack->header.ackCode == GVCP::READREG_ACK && ack->header.ackId <= id) {
                    return from;
                }
            }
            return std::nullopt;
        });
    }

    // Sends a datagram that is no GVCP from host 0 onto the link until the capture file has grown: then
    // tshark is capturing and everything sent before the mark is in the file.
    bool MarkCapture(const std::string& capture) {
        return net_->In(0, [&] {
            std::error_code ec;
            Socket s = Socket::UDP(ec);
            if (ec || s.Bind(SocketAddress::Any(0))) {
                return false;
            }
            const auto size = [&] {
                struct stat st {};
                return ::stat(capture.c_str(), &st) == 0 ? st.st_size : off_t{0};
            };
            // The file gets its header first, once tshark has opened the link.
            if (!zembrak::test::Eventually([&] { return size() > 0; })) {
                return false;
            }
            const off_t before = size();
            const std::vector<uint8_t> mark = {'z', 'b', 'k', '-', 'm', 'a', 'r', 'k'};
            return zembrak::test::Eventually([&] {
                s.SendTo(mark, NetNs::Blackhole(GVCP::kPort));
                return zembrak::test::Eventually([&] { return size() > before; }, 100ms);
            });
        });
    }

    NetworkAdapterRecord adapter_;
    std::unique_ptr<InterfaceGEV> interface_;
};

TEST_F(GEVNetNsTest, SeveralCamerasAreListedOnceEachSortedBySerial) {
    Build(3);
    std::vector<std::unique_ptr<GEVSimCamera>> cameras;
    cameras.push_back(StartCamera(1, "S300", 3));
    cameras.push_back(StartCamera(1, "S100", 1, [](GEVSimConfig& c) { c.discoveryAnswers = 2; }));
    cameras.push_back(StartCamera(1, "S200", 2));
    cameras.push_back(StartCamera(1, "H050", 5, [](GEVSimConfig& c) { c.classMarker = GVCP::kMarkerHXS; }));
    // One that answers by broadcast from another host.
    cameras.push_back(StartCamera(2, "S150", 8, [](GEVSimConfig& c) { c.broadcastDiscoveryAnswer = true; }));
    auto shortAnswer = StartCamera(1, "T000", 6);
    auto malformed = StartCamera(1, "M010", 7);
    auto failing = StartCamera(1, "E020", 9);
    GEVSimFaults faults;
    faults.onlyCommand = GVCP::DISCOVERY_CMD;
    faults.truncateTo = 200;
    shortAnswer->SetFaults(faults);
    faults.truncateTo = 0;
    faults.malformed = true;  // 256 bytes, but not a well-formed acknowledge
    malformed->SetFaults(faults);
    faults.malformed = false;
    faults.errorStatus = GVCP::STATUS_BUSY;
    failing->SetFaults(faults);

    const auto list = Discover();
    EXPECT_EQ(Serials(list), std::vector<std::string>({"S100", "S150", "S200", "S300"}));
    for (const auto& l : list) {
        EXPECT_EQ(l.address,
                  (l.serial == "S150" ? GVCP::IPv4Bytes{198, 18, 0, 3} : GVCP::IPv4Bytes{198, 18, 0, 2}))
            << l.serial;
    }
    // Every camera heard both broadcasts, with one request id and flags 0x11. (The log also holds the
    // answers that the camera on host 2 broadcasts; they are no commands.)
    std::vector<zembrak::sim::GEVSimLogEntry> commands;
    for (const auto& entry : cameras[0]->Log()) {
        if (entry.valid && entry.header.command == GVCP::DISCOVERY_CMD) {
            commands.push_back(entry);
        }
    }
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].header.requestId, commands[1].header.requestId);
    EXPECT_EQ(commands[0].header.flags, 0x11);
    EXPECT_EQ(commands[1].header.flags, 0x11);
    EXPECT_EQ(commands[0].from, SocketAddress(0xC6120001, GVCP::kPort));
    EXPECT_EQ(shortAnswer->CountCommands(GVCP::DISCOVERY_CMD), 2u);

    // The next discovery replaces the list: a camera that stopped is gone.
    cameras[2]->Stop();
    EXPECT_EQ(Serials(Discover()), std::vector<std::string>({"S100", "S150", "S300"}));
}

TEST_F(GEVNetNsTest, ForgedAnswersListNoCamera) {
    Build(3);
    auto real = StartCamera(1, "S100", 1);
    // A camera may name an address other than the one it sends from: its own field is what is listed.
    auto elsewhere = StartCamera(2, "S200", 2, [](GEVSimConfig& c) { c.address = 0xC6120042; });
    // Well-formed answers that no request of ours asked for, or from an address no host has.
    auto wrongId = StartCamera(1, "F300", 3);
    auto noAddress = StartCamera(2, "F400", 4);
    GEVSimFaults faults;
    faults.onlyCommand = GVCP::DISCOVERY_CMD;
    faults.ackIdOffset = 1;
    wrongId->SetFaults(faults);
    faults.ackIdOffset = 0;
    faults.answerFromNoAddress = true;
    noAddress->SetFaults(faults);

    const auto list = Discover();
    ASSERT_EQ(Serials(list), std::vector<std::string>({"S100", "S200"}));
    EXPECT_EQ(list[0].address, (GVCP::IPv4Bytes{198, 18, 0, 2}));
    EXPECT_EQ(list[1].address, (GVCP::IPv4Bytes{198, 18, 0, 66}));
    // The forgers did answer, both broadcasts.
    EXPECT_EQ(wrongId->Sent().size(), 2u);
    EXPECT_EQ(noAddress->Sent().size(), 2u);
}

TEST_F(GEVNetNsTest, DiscoveryIgnoresItsOwnBroadcastsComingBack) {
    Build(2);
    // A second socket on the port of host 0 sees what the library's own socket gets back from the kernel.
    auto echo = net_->In(0, [] {
        std::error_code ec;
        Socket s = Socket::OpenBroadcast(NetNs::kInterface, GVCP::kPort, ec);
        return s;
    });
    ASSERT_TRUE(echo.IsOpen());
    EXPECT_TRUE(Discover().empty());
    int commands = 0;
    std::vector<uint8_t> buffer(1024);
    for (;;) {
        SocketAddress from;
        const auto r = echo.ReceiveFrom(buffer, from, 100ms);
        if (!r.Ok()) {
            break;
        }
        const auto command = GVCP::ParseCommand(std::span<const uint8_t>(buffer.data(), r.bytes));
        commands += command && command->header.command == GVCP::DISCOVERY_CMD ? 1 : 0;
    }
    EXPECT_EQ(commands, 2) << "both broadcasts come back to the sending host";
}

TEST_F(GEVNetNsTest, ForceIPTakesTheMACFromTheSelectedDeviceImageBytes) {
    Build(2);
    auto camera =
        StartCamera(1, "MAC-1", 0, [](GEVSimConfig& c) { c.mac = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}; });
    // The image holds the MAC byte-reversed; ForceIP turns it back into wire order.
    const std::vector<uint8_t> reversedMAC = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const auto write = [&](uint32_t address, const std::vector<uint8_t>& bytes) {
        uint64_t size = bytes.size();
        return net_->In(0, [&] { return interface_->Write(address, bytes.data(), &size); });
    };
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_MAC_ADDRESS, reversedMAC), GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP_ADDRESS, {198, 18, 0, 99}), GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_SUBNET_MASK, {255, 255, 255, 0}),
              GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_GATEWAY, {0, 0, 0, 0}), GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP, {1, 0, 0, 0}), GC_ERR_SUCCESS);
    ASSERT_TRUE(camera->WaitForCommands(GVCP::FORCEIP_CMD, 2, 5s));
    EXPECT_EQ(camera->CurrentAddress(), 0xC6120063u);
    for (const auto& entry : camera->Log()) {
        if (entry.valid && entry.header.command == GVCP::FORCEIP_CMD) {
            ASSERT_EQ(entry.datagram.size(), 64u);
            EXPECT_EQ(std::vector<uint8_t>(entry.datagram.begin() + 10, entry.datagram.begin() + 16),
                      std::vector<uint8_t>({0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));
        }
    }
}

TEST_F(GEVNetNsTest, FakeGigEVisionCameraFromAravisIsListedWithItsSerial) {
    Build(2);
    ChildProcess fake = net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "ARV-4711"});
    // The program needs a moment before it answers; discover until it does.
    std::vector<Listed> list;
    const auto deadline = Clock::now() + 20s;
    while (list.empty() && Clock::now() < deadline) {
        list = Discover();
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "ARV-4711");
    EXPECT_EQ(list[0].address, (GVCP::IPv4Bytes{198, 18, 0, 2}));
    // Later passes still see exactly that one camera.
    EXPECT_EQ(Serials(Discover()), std::vector<std::string>({"ARV-4711"}));
}

TEST_F(GEVNetNsTest, ForceIPOnTheWireAndTheCameraAnswersAtItsNewAddress) {
    Build(2);
    const std::string capture =
        std::string(ZBK_BINARY_DIR) + "/gev_forceip_" + std::to_string(::getpid()) + ".pcapng";
    std::remove(capture.c_str());
    ChildProcess camera =
        net_->Spawn(1, {ZBK_SIM_GEV_CAMERA, "--device", NetNs::kInterface, "--manage-address", "--serial",
                        "FIP-1", "--mac", "02:5a:42:00:00:99"});
    ASSERT_TRUE(ProbeRegister(SocketAddress(0xC6120002, GVCP::kPort), 10s))
        << "simulated camera did not start";

    ChildProcess tshark = net_->Spawn(
        0, {"tshark", "-i", NetNs::kInterface, "-f", "udp port 3956", "-w", capture, "-a", "duration:120"});
    ASSERT_TRUE(MarkCapture(capture)) << "tshark did not start capturing";

    ASSERT_EQ(Serials(Discover()), std::vector<std::string>({"FIP-1"}));
    const auto write = [&](uint32_t address, const std::vector<uint8_t>& bytes) {
        uint64_t size = bytes.size();
        return net_->In(0, [&] { return interface_->Write(address, bytes.data(), &size); });
    };
    const int32_t first = 0;
    uint64_t four = 4;
    ASSERT_EQ(interface_->Write(NetworkInterface::IFREG_DEVICE_SELECTOR, &first, &four), GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP_ADDRESS, {198, 18, 0, 77}), GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_SUBNET_MASK, {255, 255, 255, 0}),
              GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_GATEWAY, {198, 18, 0, 254}), GC_ERR_SUCCESS);
    ASSERT_EQ(write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP, {1, 0, 0, 0}), GC_ERR_SUCCESS);

    const auto answeredFrom = ProbeRegister(SocketAddress(0xC612004D, GVCP::kPort), 10s);
    ASSERT_TRUE(answeredFrom) << "no answer at the new address";
    EXPECT_EQ(answeredFrom->Address(), 0xC612004Du);
    const auto after = Discover();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].address, (GVCP::IPv4Bytes{198, 18, 0, 77}));
    ASSERT_TRUE(MarkCapture(capture)) << "tshark did not capture the end of the exchange";
    tshark.Stop();

    // Two discovery passes, two commands each: one request id per pass, to the subnet broadcast and then to
    // the limited broadcast, flags 0x11.
    const auto discovery =
        TsharkFields(capture, "gvcp.cmd.command == 0x0002",
                     {"ip.src", "ip.dst", "gvcp.cmd.flags", "gvcp.cmd.req_id", "udp.length"});
    ASSERT_EQ(discovery.size(), 4u);
    for (size_t pass = 0; pass < 2; ++pass) {
        const auto& a = discovery[2 * pass];
        const auto& b = discovery[2 * pass + 1];
        EXPECT_EQ(a, (std::vector<std::string>{"198.18.0.1", "198.18.0.255", "0x11", a[3], "16"}));
        EXPECT_EQ(b, (std::vector<std::string>{"198.18.0.1", "255.255.255.255", "0x11", a[3], "16"}));
    }
    const auto forceIP = TsharkFields(
        capture, "gvcp.cmd.command == 0x0004",
        {"ip.dst", "udp.length", "gvcp.cmd.flags", "gvcp.cmd.payloadlength", "gvcp.cmd.forceip.macaddress",
         "gvcp.cmd.forceip.ip", "gvcp.cmd.forceip.subnetmask", "gvcp.cmd.forceip.defaultgateway"});
    ASSERT_EQ(forceIP.size(), 2u);
    const std::vector<std::string> fields = {
        "72", "0x11", "0x0038", "02:5a:42:00:00:99", "198.18.0.77", "255.255.255.0", "198.18.0.254"};
    const char* targets[] = {"198.18.0.255", "255.255.255.255"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(forceIP[i][0], targets[i]);
        EXPECT_EQ(std::vector<std::string>(forceIP[i].begin() + 1, forceIP[i].end()), fields);
    }
    // The camera's acknowledges after the change come from its new address.
    const auto acks = TsharkFields(capture, "gvcp.ack == 0x0081", {"ip.src"});
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back()[0], "198.18.0.77");
    std::remove(capture.c_str());
}

}  // namespace
