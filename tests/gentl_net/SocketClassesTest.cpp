/*
 * Exercises the system error printer and the socket classes BroadcastServer, TCPClient, UDPServer
 * and UDPClient on real sockets, mostly over loopback. TCPPeer plays the remote end for the TCP
 * client, and RecordingServer logs what the UDP server's thread delivers. Failure cases capture
 * stdout and compare it whole, so message texts and Linux error numbers are pinned along with
 * return values. Threading cases first wait until a thread is blocked and then wake it, with
 * generous time limits that catch hangs and do not measure speed.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "gentl/net/BroadcastServer.h"
#include "gentl/net/SystemErrorReport.h"
#include "gentl/net/TCPClient.h"
#include "gentl/net/UDPClient.h"
#include "gentl/net/UDPServer.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "tests/gentl_net/SocketTestSupport.h"

namespace {

using namespace std::chrono_literals;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::test::DatagramLog;
using zembrak::test::Eventually;
using zembrak::test::ThisThreadId;
using zembrak::test::ThreadCount;
using zembrak::test::WaitUntilBlocked;
using zembrak::test::WaitUntilOtherThreadsBlock;

using Clock = std::chrono::steady_clock;

// ---- system-error report ------------------------------------------------------------------------

TEST(SystemErrorReport, PrintsMessageAndCodeAndNothingForZero) {
    // One capture spans both calls, so any output for code 0 would show up in front of the
    // expected line.
    testing::internal::CaptureStdout();
    zembrak::GenTL::PrintSystemError(0);
    zembrak::GenTL::PrintSystemError(ECONNREFUSED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] : Connection refused (code 111)\n");
}

// ---- BroadcastServer ----------------------------------------------------------------------------

TEST(BroadcastServer, InitResultsAndTexts) {
    // want is -1 where the arguments are refused and -2 where the bind fails. output is all that
    // Init may print, so an extra line fails as well.
    struct Case {
        const char* local;
        const char* mask;
        const char* device;
        int32_t want;
        std::string output;
    };
    // None of these binds anything: they fail before or at the bind, so no packet leaves the host.
    const Case cases[] = {
        {nullptr, "255.255.255.0", nullptr, -1, "[ERROR] Invalid arguments: pLocalIP or pSubnet is NULL\n"},
        {"192.168.1.10", nullptr, nullptr, -1, "[ERROR] Invalid arguments: pLocalIP or pSubnet is NULL\n"},
        {"255.255.255.255", "255.255.255.0", nullptr, -1, "[ERROR] Invalid IP or subnet address\n"},
        {"192.168.1.10", "255.255.255.255", nullptr, -1, "[ERROR] Invalid IP or subnet address\n"},
        {"192.168.1", "255.255.255.0", nullptr, -1, "[ERROR] Invalid IP or subnet address\n"},
        {"camera.local", "255.255.255.0", nullptr, -1, "[ERROR] Invalid IP or subnet address\n"},
        // An address this host does not have, and an adapter that does not exist: bind failures.
        {"192.0.2.77", "255.255.255.0", nullptr, -2, "[ERROR] : Cannot assign requested address (code 99)\n"},
        {"192.0.2.77", "255.255.255.0", "zbknosuchif0", -2, "[ERROR] : No such device (code 19)\n"},
    };
    // A new server for each case keeps one failure from influencing the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local ? c.local : "null");
        BroadcastServer server;
        testing::internal::CaptureStdout();
        EXPECT_EQ(server.Init(c.local, c.mask, c.device), c.want);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_FALSE(server.IsOpen());
    }
}

TEST(BroadcastServer, TargetsAreTheSubnetAndTheLimitedBroadcast) {
    BroadcastServer server;
    testing::internal::CaptureStdout();
    // 192.168.1.10 is not ours, so the bind fails; the targets are set before it.
    EXPECT_EQ(server.Init("192.168.1.10", "255.255.255.0"), -2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.SubnetTarget(), *SocketAddress::Parse("192.168.1.255", 3956));
    EXPECT_EQ(server.LimitedTarget(), *SocketAddress::Parse("255.255.255.255", 3956));

    testing::internal::CaptureStdout();
    // A mask that ends inside an octet: 30 & 240 is 16, and the host bits add 15, so the third
    // octet becomes 31. The same server is used again, so the second Init must replace the earlier
    // target.
    EXPECT_EQ(server.Init("10.20.30.40", "255.255.240.0"), -2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.SubnetTarget(), *SocketAddress::Parse("10.20.31.255", 3956));
}

// ---- TCPClient ----------------------------------------------------------------------------------

TEST(TCPClient, GreetingBytes) {
    // Eleven characters are given; the other 53 bytes of the array are zero, so the greeting is
    // padded to 64 bytes.
    constexpr std::array<uint8_t, 64> want = {'V', 'E', 'X', 'A', ' ', 'C', 'L', 'I', 'E', 'N', 'T'};
    EXPECT_EQ(TCPClient::Greeting(), want);
}

// A listening socket on loopback that accepts one client at a time.
class TCPPeer {
public:
    TCPPeer() {
        std::error_code ec;
        listener_ = Socket::TCP(ec);
        EXPECT_FALSE(ec);
        // These calls report an error as a true value, so EXPECT_FALSE means that they succeeded.
        EXPECT_FALSE(listener_.SetReuseAddress(true));
        // Port 0 lets the system choose a free port, which is read back below once the socket is
        // bound.
        EXPECT_FALSE(listener_.Bind(SocketAddress::Loopback(0)));
        EXPECT_FALSE(listener_.Listen());
        port_ = listener_.LocalAddress(ec).Port();
    }
    int32_t Port() const { return port_; }
    Socket Accept() {
        std::error_code ec;
        // The 5 s limit turns a client that does not connect into a failed test instead of a hang.
        Socket s = listener_.Accept(5s, ec);
        EXPECT_FALSE(ec) << ec.message();
        return s;
    }

private:
    Socket listener_;
    uint16_t port_ = 0;
};

// A port on loopback that nobody listens on.
int32_t ClosedPort() {
    std::error_code ec;
    // The socket is bound but does not listen, and it goes away on return, so a connect to its
    // port is refused.
    Socket s = Socket::TCP(ec);
    EXPECT_FALSE(s.Bind(SocketAddress::Loopback(0)));
    return s.LocalAddress(ec).Port();
}

TEST(TCPClient, PeerReceivesExactlyTheGreeting) {
    TCPPeer peer;
    TCPClient client;
    // Succeeds before Accept is called, because the kernel completes the handshake for a listening
    // socket. The greeting is part of Connect: the test reads it below without having sent
    // anything.
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.Port(), peer.Port());
    Socket accepted = peer.Accept();
    std::array<uint8_t, 64> got{};
    ASSERT_EQ(accepted.ReceiveAll(got, 5s).status, IOStatus::Ok);
    EXPECT_EQ(got, TCPClient::Greeting());
    std::array<uint8_t, 16> more{};
    EXPECT_EQ(accepted.Receive(more, 200ms).status, IOStatus::Timeout) << "nothing follows the greeting";

    // Both directions work for the owner after the greeting.
    const std::array<uint8_t, 3> hello = {1, 2, 3};
    ASSERT_TRUE(client.Send(hello).Ok());
    std::array<uint8_t, 3> echoed{};
    ASSERT_EQ(accepted.ReceiveAll(echoed, 5s).status, IOStatus::Ok);
    ASSERT_TRUE(accepted.SendAll(echoed).Ok());
    std::array<uint8_t, 3> back{};
    ASSERT_EQ(client.ReceiveAll(back).status, IOStatus::Ok);
    EXPECT_EQ(back, hello);
}

TEST(TCPClient, SecondConnectReturnsMinusOneAndKeepsTheConnection) {
    TCPPeer peer;
    TCPClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    Socket accepted = peer.Accept();
    // The descriptor is remembered to show that the second Connect leaves the first socket in
    // place.
    const int fd = client.socket().Fd();
    // A closed port makes the result telling: an actual attempt would return 5 for the refusal, so
    // -1 means that no attempt was made.
    EXPECT_EQ(client.Connect("127.0.0.1", ClosedPort()), -1);
    EXPECT_EQ(client.socket().Fd(), fd);
    EXPECT_EQ(client.Port(), peer.Port());
    std::array<uint8_t, 64> greeting{};
    // The greeting is first in the stream and has to be read off before the test byte can arrive.
    ASSERT_EQ(accepted.ReceiveAll(greeting, 5s).status, IOStatus::Ok);
    const std::array<uint8_t, 1> byte = {42};
    ASSERT_TRUE(client.Send(byte).Ok());
    std::array<uint8_t, 1> got{};
    ASSERT_EQ(accepted.ReceiveAll(got, 5s).status, IOStatus::Ok);
    EXPECT_EQ(got[0], 42);
    EXPECT_EQ(client.Disconnect(), 0);
    // The second call finds nothing connected and says so with -1.
    EXPECT_EQ(client.Disconnect(), -1);
    EXPECT_FALSE(client.socket().IsOpen());
}

TEST(TCPClient, RefusedConnectFailsFastAndLeavesTheClientReusable) {
    TCPClient client;
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    // A refused connection returns 5, unlike the 1 for a host or port that does not resolve.
    EXPECT_EQ(client.Connect("127.0.0.1", ClosedPort()), 5);
    const auto took = Clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] : Connection refused (code 111)\n");
    EXPECT_LT(took, TCPClient::kConnectTimeout) << "a refusal must not wait for the connect bound";
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.socket().IsOpen());
    EXPECT_EQ(client.Disconnect(), -1);

    // The same client object must connect normally after the failure, greeting included.
    TCPPeer peer;
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    Socket accepted = peer.Accept();
    std::array<uint8_t, 64> got{};
    ASSERT_EQ(accepted.ReceiveAll(got, 5s).status, IOStatus::Ok);
    EXPECT_EQ(got, TCPClient::Greeting());
}

TEST(TCPClient, ResolutionFailures) {
    struct Case {
        const char* host;
        int32_t port;
        std::string output;
    };
    // Numeric hosts and bad ports only: nothing may ask a name server.
    const Case cases[] = {
        {"127.0.0.1", -1, "getaddrinfo failed with error: -8\n"},
        {"127.0.0.1", 70000, "getaddrinfo failed with error: -8\n"},
        {nullptr, 80, "getaddrinfo failed with error: -2\n"},
    };
    for (const Case& c : cases) {
        TCPClient client;
        testing::internal::CaptureStdout();
        EXPECT_EQ(client.Connect(c.host, c.port), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_FALSE(client.IsConnected());
        // The requested port is stored even though Connect failed, and without any range check:
        // 70000 comes back as 70000.
        EXPECT_EQ(client.Port(), c.port);
    }
}

TEST(TCPClient, KeepAliveTimingIsAppliedInWholeSeconds) {
    TCPPeer peer;
    // The checks below show where the values end up: 10000 ms as the 10 s receive time-out, 1000
    // ms as the 1 s idle time and 100 ms as the probe interval.
    TCPClient client(TCPClient::Options{10000, 1, 1000, 100});
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    auto option = [&](int level, int name) {
        // Starts at -1 so that a call which writes nothing cannot pass for an expected 0 or 1.
        int value = -1;
        socklen_t len = sizeof value;
        EXPECT_EQ(::getsockopt(client.socket().Fd(), level, name, &value, &len), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 1) << "100 ms rounds up to the kernel's 1 s";
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    timeval timeout{};
    socklen_t len = sizeof timeout;
    ASSERT_EQ(::getsockopt(client.socket().Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &len), 0);
    EXPECT_EQ(timeout.tv_sec, 10);

    // With default options keep-alive stays off. The peer does not accept this second connection,
    // which Connect does not need.
    TCPClient plain;
    ASSERT_EQ(plain.Connect("127.0.0.1", peer.Port()), 0);
    int value = -1;
    // getsockopt overwrites the length, which held the size of a timeval, so it is set again for
    // an int.
    len = sizeof value;
    ASSERT_EQ(::getsockopt(plain.socket().Fd(), SOL_SOCKET, SO_KEEPALIVE, &value, &len), 0);
    EXPECT_EQ(value, 0);
}

TEST(TCPClient, PeerResetDoesNotKillTheProcess) {
    TCPPeer peer;
    TCPClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    {
        // The accepted socket lives in this inner block alone; leaving the block closes it while
        // the client still holds its end.
        Socket accepted = peer.Accept();
        const linger abort{1, 0};  // close with a reset instead of a FIN
        ASSERT_EQ(::setsockopt(accepted.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    // Without MSG_NOSIGNAL the first send after the reset raises SIGPIPE and the test binary dies.
    std::vector<uint8_t> block(65536, 0x55);
    bool failed = false;
    // The first sends may still succeed if the reset has not been processed yet, so the loop
    // repeats up to 50 times and stops at the first failure.
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !client.Send(block, 2s).Ok();
    }
    EXPECT_TRUE(failed);
    std::array<uint8_t, 16> buffer{};
    EXPECT_NE(client.Receive(buffer).status, IOStatus::Ok);
    // A connection broken by the peer still has to be disconnected by its owner, and that call
    // reports success.
    EXPECT_EQ(client.Disconnect(), 0);
}

TEST(TCPClient, InterruptWakesABlockedReceive) {
    TCPPeer peer;
    TCPClient client;  // no receive time-out: a Receive waits until something happens
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    Socket accepted = peer.Accept();
    std::atomic<bool> returned{false};
    std::atomic<pid_t> readerId{0};
    std::thread reader([&] {
        // Published before the receive starts, so that the main thread knows which thread to
        // watch.
        readerId = ThisThreadId();
        std::array<uint8_t, 16> buffer{};
        client.Receive(buffer);
        returned = true;
    });
    ASSERT_TRUE(Eventually([&] { return readerId.load() != 0; }));
    // Interrupting before the reader is blocked would not test waking it, so the test waits for
    // that state first.
    EXPECT_TRUE(WaitUntilBlocked(readerId.load()));
    const auto start = Clock::now();
    client.Interrupt();
    reader.join();
    // Without the interrupt the receive never returns: the bound only catches that.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_TRUE(returned);
    EXPECT_EQ(client.Disconnect(), 0);
}

// ---- UDPServer ----------------------------------------------------------------------------------

class RecordingServer : public UDPServer {
public:
    // The server's thread calls OnReceive, which uses log. Closing here ends the thread before log
    // and the override are destroyed; the base destructor would run too late for that.
    ~RecordingServer() override { Close(); }
    DatagramLog log;

protected:
    // Runs on the server's own thread while the test waits on log. The bytes are copied because a
    // span does not own its data.
    void OnReceive(std::span<const uint8_t> data, const SocketAddress& from) override {
        log.Add(std::vector<uint8_t>(data.begin(), data.end()), from);
    }
};

Socket UDPSender() {
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    // Binding gives the sender a fixed loopback address, which a test can compare with the one the
    // server reports.
    EXPECT_FALSE(s.Bind(SocketAddress::Loopback(0)));
    return s;
}

TEST(UDPServer, CloseWithoutOpenDoesNothing) {
    RecordingServer server;
    const std::size_t threads = ThreadCount();
    server.Close();
    EXPECT_FALSE(server.IsRunning());
    // Closing a server that was not opened must neither fail nor start a thread.
    EXPECT_EQ(ThreadCount(), threads);
}

TEST(UDPServer, DeliversDatagramsAndDropsOversizedOnes) {
    RecordingServer server;
    ASSERT_EQ(server.Open("127.0.0.1"), 0);
    ASSERT_TRUE(server.IsRunning());
    // The test does not choose the port, so the target address has to be asked from the server
    // after Open.
    const SocketAddress target = server.LocalAddress();
    EXPECT_EQ(target.AddressText(), "127.0.0.1");
    EXPECT_NE(target.Port(), 0);

    Socket sender = UDPSender();
    std::error_code ec;
    const SocketAddress from = sender.LocalAddress(ec);
    const std::vector<uint8_t> small = {1, 2, 3, 4};
    // The limit is tested from both sides: exactly kMaxDatagram bytes must arrive, one byte more
    // must be dropped.
    const std::vector<uint8_t> largest(UDPServer::kMaxDatagram, 0x11);
    const std::vector<uint8_t> oversized(UDPServer::kMaxDatagram + 1, 0x22);
    const std::vector<uint8_t> last = {9};
    for (const auto* datagram : {&small, &oversized, &largest, &last}) {
        ASSERT_TRUE(sender.SendTo(*datagram, target).Ok());
    }
    // `last` went out after the others: once it is in, the oversized one has been dropped and nothing
    // else is on its way.
    ASSERT_TRUE(server.log.WaitFor(3));
    // Besides the missing oversized datagram, this checks that the order is kept and that the
    // largest one arrives uncut.
    EXPECT_EQ(server.log.Datagrams(), (std::vector<std::vector<uint8_t>>{small, largest, last}));
    EXPECT_EQ(server.log.Senders().front(), from);
    // A dropped datagram does not reach OnReceive, but it is counted.
    EXPECT_EQ(server.DroppedDatagrams(), 1u);
}

TEST(UDPServer, ClosingABlockedServerIsQuickAndEndsItsThread) {
    const std::size_t threads = ThreadCount();
    RecordingServer server;
    ASSERT_EQ(server.Open(nullptr), 0);
    // A null address binds to all local addresses, which reads back as 0.
    EXPECT_EQ(server.LocalAddress().Address(), 0u);
    // A running server has exactly one thread of its own.
    EXPECT_EQ(ThreadCount(), threads + 1);
    ASSERT_TRUE(WaitUntilOtherThreadsBlock());  // the thread waits in its receive
    const auto start = Clock::now();
    server.Close();
    // Meant to be well under 100 ms. Unwoken, the thread would still end within its 1 s wait step, which a
    // loaded machine can take as well: the bound only catches a hang.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(server.IsRunning());
    // Polled instead of compared once, because the system's thread count may lag a moment behind
    // the end of Close.
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threads; }));
}

TEST(UDPServer, OpenTwiceReplacesTheFirstSocketAndThread) {
    const std::size_t threads = ThreadCount();
    RecordingServer server;
    ASSERT_EQ(server.Open("127.0.0.1"), 0);
    const SocketAddress first = server.LocalAddress();
    ASSERT_EQ(server.Open("127.0.0.1"), 0);
    const SocketAddress second = server.LocalAddress();
    // Still one thread more than at the start, so the second Open has ended the first thread and
    // not added another.
    EXPECT_EQ(ThreadCount(), threads + 1);

    Socket sender = UDPSender();
    const std::vector<uint8_t> stale = {1};
    const std::vector<uint8_t> fresh = {2};
    const std::vector<uint8_t> marker = {3};
    sender.SendTo(stale, first);  // the first port is closed now; nothing may arrive from it
    ASSERT_TRUE(sender.SendTo(fresh, second).Ok());
    // Sent after the others: once it is in, the stale datagram had its chance to arrive.
    ASSERT_TRUE(sender.SendTo(marker, second).Ok());
    ASSERT_TRUE(server.log.WaitFor(2));
    // Two entries and no third: the datagram sent to the first port was not delivered.
    EXPECT_EQ(server.log.Datagrams(), (std::vector<std::vector<uint8_t>>{fresh, marker}));
}

TEST(UDPServer, OpenFailures) {
    RecordingServer server;
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.Open("192.0.2.1"), 1);  // not an address of this host
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] bind failed\n[ERROR] : Cannot assign requested address (code 99)\n");
    EXPECT_FALSE(server.IsRunning());
    testing::internal::CaptureStdout();
    // A text that is no address ends in the same result and the same two lines as an address the
    // host does not have.
    EXPECT_EQ(server.Open("not an address"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] bind failed\n[ERROR] : Cannot assign requested address (code 99)\n");
}

// ---- UDPClient ----------------------------------------------------------------------------------

TEST(UDPClient, OpenAimsAtTheGVCPPort) {
    UDPClient client;
    // Nobody sends to this client, so the time-out is what ends the Receive below, with status
    // Timeout.
    client.SetReceiveTimeout(100);
    ASSERT_EQ(client.Open("127.0.0.1"), 0);
    EXPECT_TRUE(client.IsOpen());
    // Open takes just the host; the port of the remote address is always 3956.
    EXPECT_EQ(client.RemoteAddress(), *SocketAddress::Parse("127.0.0.1", 3956));
    EXPECT_EQ(client.ReceiveBuffer().size(), 8832u);
    SocketAddress from;
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(client.Receive(buffer, from).status, IOStatus::Timeout);
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.socket().IsOpen());
}

TEST(UDPClient, RefusesTextsThatAreNoAddress) {
    // The cast gives the list a common element type, since a bare nullptr next to string literals
    // would not let the compiler deduce one.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "10.0.0", "camera-7"}) {
        UDPClient client;
        testing::internal::CaptureStdout();
        EXPECT_EQ(client.Open(bad), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Invalid IP address\n");
        EXPECT_FALSE(client.IsOpen());
        // The refusal must also leave no socket behind, not just a client that reports itself as
        // closed.
        EXPECT_FALSE(client.socket().IsOpen());
    }
}

}  // namespace
