// The socket classes between network namespaces: broadcast discovery exchanges, a camera's unicast
// answers (also with a stream socket opened beside the control socket) and a connect to an address that
// swallows every packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gentl/net/BroadcastServer.h"
#include "gentl/net/TCPClient.h"
#include "gentl/net/UDPClient.h"
#include "gentl/net/UDPServer.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

using namespace std::chrono_literals;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kGVCPPort = 3956;
const std::vector<uint8_t> kRequest = {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
const std::vector<uint8_t> kAnswer = {0x00, 0x00, 0x00, 0x03, 0x00, 0xF8, 0x00, 0x01, 0xCA, 0xFE};

// A camera on host 1 that answers every request once, to the address `answerTo`.
class Camera {
public:
    Camera(Socket socket, SocketAddress answerTo) : socket_(std::move(socket)), answerTo_(answerTo) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Camera() {
        stop_ = true;
        socket_.Shutdown();
        thread_.join();
    }
    int Requests() const { return requests_.load(); }

private:
    void Run() {
        std::vector<uint8_t> buffer(1500);
        while (!stop_) {
            SocketAddress from;
            const auto r = socket_.ReceiveFrom(buffer, from, 100ms);
            if (r.status == IOStatus::Closed) {
                return;
            }
            if (r.Ok() && std::vector<uint8_t>(buffer.begin(), buffer.begin() + r.bytes) == kRequest) {
                ++requests_;
                socket_.SendTo(kAnswer, answerTo_.Address() == 0 ? from : answerTo_);
            }
        }
    }

    Socket socket_;
    SocketAddress answerTo_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class SocketNetNsTest : public NetNsFixture<> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(BuildNetwork(2)); }

    // Moves host 1 onto a subnet of its own: it can only answer by broadcast, as a camera with a
    // foreign address does.
    void MoveCameraToForeignSubnet() {
        ASSERT_EQ(net_->Run(1, {"ip", "addr", "flush", "dev", NetNs::kInterface}).status, 0);
        ASSERT_EQ(net_->Run(1, {"ip", "addr", "add", "198.19.77.5/24", "broadcast", "198.19.77.255", "dev",
                                NetNs::kInterface})
                      .status,
                  0);
    }

    // A camera on host 1 that answers each request to `answerTo`, or to its sender when that is empty.
    std::unique_ptr<Camera> CameraAnsweringTo(SocketAddress answerTo) {
        Socket s = net_->In(1, [] {
            std::error_code ec;
            Socket socket = Socket::OpenBroadcast(NetNs::kInterface, kGVCPPort, ec);
            EXPECT_FALSE(ec) << ec.message();
            return socket;
        });
        return std::make_unique<Camera>(std::move(s), answerTo);
    }
    std::unique_ptr<Camera> BroadcastingCamera() {
        return CameraAnsweringTo(SocketAddress::LimitedBroadcast(kGVCPPort));
    }
    std::unique_ptr<Camera> AnsweringCamera() { return CameraAnsweringTo(SocketAddress()); }

    // Sends the request from the server and collects answers for `window`. The server's own broadcasts
    // come back to it as well and are left out.
    static std::vector<std::pair<std::vector<uint8_t>, SocketAddress>> Exchange(
        BroadcastServer& server, std::chrono::milliseconds window) {
        EXPECT_TRUE(server.SendToBoth(kRequest));
        std::vector<std::pair<std::vector<uint8_t>, SocketAddress>> answers;
        std::vector<uint8_t> buffer(600);
        const auto end = Clock::now() + window;
        while (Clock::now() < end) {
            SocketAddress from;
            const auto r = server.Receive(buffer, from);
            if (r.Ok() && std::vector<uint8_t>(buffer.begin(), buffer.begin() + r.bytes) != kRequest) {
                answers.emplace_back(std::vector<uint8_t>(buffer.begin(), buffer.begin() + r.bytes), from);
            }
        }
        return answers;
    }
};

TEST_F(SocketNetNsTest, BroadcastAnswerFromAForeignSubnetReachesTheAdapterSocket) {
    MoveCameraToForeignSubnet();
    auto camera = BroadcastingCamera();
    BroadcastServer server;
    ASSERT_EQ(net_->In(0, [&] { return server.Init("198.18.0.1", "255.255.255.0", NetNs::kInterface); }), 0);
    EXPECT_EQ(server.SubnetTarget(), *SocketAddress::Parse("198.18.0.255", kGVCPPort));

    const auto answers = Exchange(server, 3s);
    EXPECT_GE(camera->Requests(), 1) << "the limited broadcast reaches a camera on any subnet";
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front().first, kAnswer);
    EXPECT_EQ(answers.front().second, *SocketAddress::Parse("198.19.77.5", kGVCPPort));
}

TEST_F(SocketNetNsTest, SocketBoundToTheUnicastAddressMissesBroadcastAnswers) {
    // Why the adapter socket listens on INADDR_ANY tied to its device: bound to the adapter's own address
    // it sends the same request but never sees the camera's broadcast answer.
    MoveCameraToForeignSubnet();
    auto camera = BroadcastingCamera();
    BroadcastServer server;
    ASSERT_EQ(net_->In(0, [&] { return server.Init("198.18.0.1", "255.255.255.0"); }), 0);
    const auto answers = Exchange(server, 1500ms);
    EXPECT_GE(camera->Requests(), 1);
    EXPECT_TRUE(answers.empty());
}

TEST_F(SocketNetNsTest, AdapterSocketsOfOneHostShareThePort) {
    BroadcastServer veth;
    BroadcastServer loopback;
    net_->In(0, [&] {
        EXPECT_EQ(veth.Init("198.18.0.1", "255.255.255.0", NetNs::kInterface), 0);
        EXPECT_EQ(loopback.Init("127.0.0.1", "255.0.0.0", "lo"), 0);
    });
    // The port is taken by then for a socket bound the old way.
    BroadcastServer unicast;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net_->In(0, [&] { return unicast.Init("198.18.0.1", "255.255.255.0"); }), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] : Address already in use (code 98)\n");
    EXPECT_FALSE(unicast.IsOpen());
}

TEST_F(SocketNetNsTest, UnicastAnswerFromACameraOnTheSubnet) {
    // A camera on the subnet answers the sender directly; the adapter socket takes that too.
    auto camera = AnsweringCamera();
    BroadcastServer server;
    ASSERT_EQ(net_->In(0, [&] { return server.Init("198.18.0.1", "255.255.255.0", NetNs::kInterface); }), 0);
    const auto answers = Exchange(server, 1500ms);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front().second, net_->Address(1, kGVCPPort));

    // The control channel to that camera: requests to port 3956, answers from it.
    UDPClient client;
    client.SetReceiveTimeout(3000);
    ASSERT_EQ(net_->In(0, [&] { return client.Open("198.18.0.2"); }), 0);
    ASSERT_TRUE(client.Send(kRequest).Ok());
    SocketAddress from;
    const auto r = client.Receive(client.ReceiveBuffer(), from);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(std::vector<uint8_t>(client.ReceiveBuffer().begin(), client.ReceiveBuffer().begin() + r.bytes),
              kAnswer);
    EXPECT_EQ(from, net_->Address(1, kGVCPPort));
}

// A stream socket that only counts what reaches it.
class CountingServer : public UDPServer {
public:
    ~CountingServer() override { Close(); }
    std::atomic<int> received{0};

protected:
    void OnReceive(std::span<const uint8_t>, const SocketAddress&) override { ++received; }
};

TEST_F(SocketNetNsTest, StreamSocketNeverTakesOverTheControlSocketsPort) {
    // Two sockets that both allow address reuse may be handed the same ephemeral port by the kernel
    // (now and then, among thousands of ports); the one bound to the adapter's own address then takes
    // every answer meant for the control socket, which hears nothing from the camera any more. With the
    // host's ephemeral range narrowed to one port, that port is the only one the stream socket could
    // be given once the control socket holds it.
    ASSERT_EQ(net_->Run(0, {"sysctl", "-qw", "net.ipv4.ip_local_port_range=40000 40000"}).status, 0);
    auto camera = AnsweringCamera();
    UDPClient client;
    client.SetReceiveTimeout(3000);
    ASSERT_EQ(net_->In(0, [&] { return client.Open("198.18.0.2"); }), 0);
    // The first send gives the control socket its port; the camera ignores anything but the request.
    ASSERT_TRUE(client.Send(std::vector<uint8_t>{0x00}).Ok());
    CountingServer stream;
    testing::internal::CaptureStdout();
    const int32_t opened = net_->In(0, [&] { return stream.Open("198.18.0.1"); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(opened, 0) << "the stream socket shares the control socket's port "
                         << stream.LocalAddress().Port();

    ASSERT_TRUE(client.Send(kRequest).Ok());
    SocketAddress from;
    const auto r = client.Receive(client.ReceiveBuffer(), from);
    ASSERT_TRUE(r.Ok()) << "the camera's answer reaches the control socket";
    EXPECT_EQ(std::vector<uint8_t>(client.ReceiveBuffer().begin(), client.ReceiveBuffer().begin() + r.bytes),
              kAnswer);
    EXPECT_EQ(stream.received.load(), 0);
}

TEST_F(SocketNetNsTest, ConnectToASilentAddressGivesUpAfterItsBound) {
    TCPClient client;
    const std::string blackhole = NetNs::Blackhole(0).AddressText();
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    const int32_t result = net_->In(0, [&] { return client.Connect(blackhole.c_str(), 80); });
    const auto took = Clock::now() - start;
    EXPECT_EQ(result, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] : Connection timed out (code 110)\n");
    EXPECT_GE(took, TCPClient::kConnectTimeout - 100ms);
    EXPECT_LT(took, 20s) << "bounded, not the kernel's two minutes";
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketNetNsTest, GreetingCrossesTheLink) {
    Socket listener = net_->In(1, [&] {
        std::error_code ec;
        Socket s = Socket::TCP(ec);
        EXPECT_FALSE(s.Bind(net_->Address(1, 0)));
        EXPECT_FALSE(s.Listen());
        return s;
    });
    std::error_code ec;
    const uint16_t port = listener.LocalAddress(ec).Port();
    TCPClient client(TCPClient::Options{0, 1, 1000, 100});
    ASSERT_EQ(net_->In(0, [&] { return client.Connect("198.18.0.2", port); }), 0);
    Socket accepted = listener.Accept(5s, ec);
    ASSERT_FALSE(ec);
    std::array<uint8_t, 80> got{};
    const auto r = accepted.ReceiveAll(got, 1s);  // asks for more than comes: stops at the time-out
    EXPECT_EQ(r.bytes, 64u);
    constexpr auto greeting = TCPClient::Greeting();
    EXPECT_TRUE(std::equal(greeting.begin(), greeting.end(), got.begin()));
    EXPECT_EQ(got[64], 0);
}

}  // namespace
