/*
 * Exercises the socket wrapper and its address type with real kernel sockets, using loopback
 * wherever traffic has to flow. Helpers bind a socket and read its address back from the kernel,
 * so tests pass addresses around instead of fixed ports, and connected TCP tests start from an
 * accepted pair. Calls that return an error code are falsy on success, so EXPECT_FALSE around one
 * means it must succeed. Waits are short where a timeout is the expected result and generous
 * elsewhere, so a slow machine does not fail them. Two tests touch process-wide state: one changes
 * the SIGPIPE action, the other drops root in a forked child.
 */
#include "platform/Socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/SocketAddress.h"
#include "tests/netns/ForkedRun.h"
#include "tests/support/Eventually.h"

using namespace std::chrono_literals;
using zembrak::platform::Deadline;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. A failed setup is therefore recorded here while the test carries on
// with the socket.
Socket BoundUDP(SocketAddress local = SocketAddress::Loopback()) {
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(s.Bind(local));
    return s;
}

// Asks the socket for its bound address, which is how a test learns where to send or connect. Call
// it after Bind.
SocketAddress LocalOf(const Socket& s) {
    std::error_code ec;
    const SocketAddress a = s.LocalAddress(ec);
    EXPECT_FALSE(ec) << ec.message();
    return a;
}

// Counts up from the seed in uint8_t, so values wrap from 255 to 0: Pattern(100, 7) holds 7 to
// 106, while longer buffers repeat after 256 bytes. Different seeds keep two payloads in one test
// distinguishable.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

// A connected loopback TCP pair: client side and the accepted server side.
struct TCPPair {
    Socket client;
    Socket server;
};

// Connect can finish before Accept on a single thread because the kernel completes the handshake
// for a listening socket and queues the connection. Listen must therefore come before Connect. The
// accepted connection does not depend on the listener, which goes out of scope here.
TCPPair ConnectedPair() {
    std::error_code ec;
    Socket listener = Socket::TCP(ec);
    EXPECT_FALSE(listener.Bind(SocketAddress::Loopback()));
    EXPECT_FALSE(listener.Listen());
    TCPPair p;
    p.client = Socket::TCP(ec);
    EXPECT_FALSE(p.client.Connect(LocalOf(listener), 10s));
    p.server = listener.Accept(10s, ec);
    EXPECT_FALSE(ec) << ec.message();
    return p;
}

}  // namespace

TEST(SocketAddress, ParsesDottedQuadsOnly) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t value;
    };
    const Case cases[] = {
        {"192.168.1.10", true, 0xC0A8010A},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"198.18.0.1", true, 0xC6120001},
        {"", false, 0},
        {"10.1", false, 0},
        {"256.1.1.1", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1.2.3.4.5", false, 0},
        {"host.example", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"1.2.3.4xxxxxxxxxxxxxxxxxxxxxxxxxx", false, 0},
    };
    // The explicit length of 12 keeps the embedded NUL and "junk" inside the view. A parser that
    // handed the text on as a C string would stop at the NUL and accept 1.2.3.4.
    EXPECT_FALSE(SocketAddress::Parse(std::string_view("1.2.3.4\0junk", 12)));
    for (const Case& c : cases) {
        const auto a = SocketAddress::Parse(c.text, 3956);
        // Must be an ASSERT: the checks below dereference the result, which is undefined if a
        // valid case came back empty.
        ASSERT_EQ(a.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(a->Address(), c.value) << c.text;
            EXPECT_EQ(a->Port(), 3956);
            EXPECT_EQ(a->AddressText(), c.text);
        }
    }
}

TEST(SocketAddress, SubnetBroadcastAndWireOrder) {
    const auto local = *SocketAddress::Parse("192.168.1.10");
    const auto mask = *SocketAddress::Parse("255.255.255.0");
    EXPECT_EQ(SocketAddress::SubnetBroadcast(local.Address(), mask.Address(), 3956).ToString(),
              "192.168.1.255:3956");
    EXPECT_EQ(SocketAddress::LimitedBroadcast(3956).ToString(), "255.255.255.255:3956");

    // Port 0x1234 has two different bytes, so a missing swap shows: network order stores 0x12
    // first, while a little-endian host would store 0x34 first.
    const sockaddr_in sa = local.WithPort(0x1234).ToSockaddr();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sa.sin_addr.s_addr);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 10);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&sa.sin_port)[0], 0x12);
    EXPECT_EQ(SocketAddress::FromSockaddr(sa), local.WithPort(0x1234));
}

TEST(SocketAddress, ResolvesNumericTextAndLocalNamesOnly) {
    std::error_code ec;
    EXPECT_EQ(SocketAddress::Resolve("198.18.0.7", 4902, ec), SocketAddress::Parse("198.18.0.7", 4902));
    EXPECT_FALSE(ec);
    // "localhost" comes from /etc/hosts, so this needs no name server.
    EXPECT_EQ(SocketAddress::Resolve("localhost", 80, ec), SocketAddress::Loopback(80)) << ec.message();
}

TEST(SocketDatagram, OversizedDatagramIsDroppedAndTheNextOneStillArrives) {
    Socket rx = BoundUDP();
    Socket tx = BoundUDP();
    const SocketAddress to = LocalOf(rx);
    // 30000 bytes fit in one UDP datagram but not in the 1500-byte receive buffer. Both datagrams
    // are queued before the first receive, so the small one waits behind the big one.
    const auto big = Pattern(30000, 1);
    const auto small = Pattern(100, 7);
    ASSERT_EQ(tx.SendTo(big, to).bytes, big.size());
    ASSERT_EQ(tx.SendTo(small, to).bytes, small.size());

    // The filler 0xEE (238) lies outside the small payload's values, 7 to 106, so an untouched
    // byte cannot pass for received data.
    std::vector<uint8_t> buffer(1500, 0xEE);
    SocketAddress from;
    // An oversized datagram has to be reported as Dropped with no bytes, not delivered as a
    // truncated 1500-byte prefix.
    const auto first = rx.ReceiveFrom(buffer, from, 5s);
    EXPECT_EQ(first.status, IOStatus::Dropped);
    EXPECT_EQ(first.bytes, 0u);

    const auto second = rx.ReceiveFrom(buffer, from, 5s);
    ASSERT_EQ(second.status, IOStatus::Ok) << second.error.message();
    ASSERT_EQ(second.bytes, small.size());
    EXPECT_TRUE(std::equal(small.begin(), small.end(), buffer.begin()));
    EXPECT_EQ(from, LocalOf(tx));
}

TEST(SocketDatagram, ExactFitIsDeliveredAndEmptyDatagramIsNotAClose) {
    Socket rx = BoundUDP();
    Socket tx = BoundUDP();
    // Same size as the buffer below: a completely filled buffer alone must not be taken as a sign
    // of truncation.
    const auto exact = Pattern(1500, 3);
    ASSERT_TRUE(tx.SendTo(exact, LocalOf(rx)).Ok());
    ASSERT_TRUE(tx.SendTo({}, LocalOf(rx)).Ok());

    std::vector<uint8_t> buffer(1500);
    SocketAddress from;
    auto r = rx.ReceiveFrom(buffer, from, 5s);
    ASSERT_EQ(r.status, IOStatus::Ok);
    EXPECT_EQ(r.bytes, exact.size());
    // Zero bytes mean end of stream on TCP, but on UDP they are a valid empty datagram, so the
    // status has to stay Ok.
    r = rx.ReceiveFrom(buffer, from, 5s);
    EXPECT_EQ(r.status, IOStatus::Ok);
    EXPECT_EQ(r.bytes, 0u);
}

TEST(SocketDatagram, ReceiveTimesOutWhenNothingArrives) {
    Socket rx = BoundUDP();
    std::vector<uint8_t> buffer(64);
    SocketAddress from;
    const auto r = rx.ReceiveFrom(buffer, from, 20ms);
    EXPECT_EQ(r.status, IOStatus::Timeout);
    EXPECT_EQ(r.error, std::errc::timed_out);
}

TEST(SocketDatagram, ShutdownWakesABlockedReceiver) {
    Socket rx = BoundUDP();
    // Carries the receiver's kernel thread id to the test thread. It is set just before the
    // receive starts, so having the id does not yet prove that the thread sleeps; the wait below
    // establishes that.
    std::promise<pid_t> receiver;
    auto blocked = std::async(std::launch::async, [&rx, &receiver] {
        receiver.set_value(zembrak::test::ThisThreadId());
        std::vector<uint8_t> buffer(64);
        SocketAddress from;
        return rx.ReceiveFrom(buffer, from, Socket::kWaitForever).status;
    });
    // The shutdown must wake a receiver that already sleeps in its receive.
    EXPECT_TRUE(zembrak::test::WaitUntilBlocked(receiver.get_future().get()));
    // The socket has no connected peer, yet Shutdown is expected to report success as well as wake
    // the receiver.
    ASSERT_FALSE(rx.Shutdown());
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready) << "receive did not wake on shutdown";
    EXPECT_EQ(blocked.get(), IOStatus::Closed);
}

TEST(SocketStream, SendToAResetPeerReturnsAnErrorInsteadOfRaisingSigpipe) {
    // Make sure SIGPIPE would really kill this process if a send forgot MSG_NOSIGNAL.
    struct sigaction dfl {
    }, old{};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);

    TCPPair p = ConnectedPair();
    // Linger on with a zero timeout makes close abort the connection with a reset instead of the
    // normal FIN.
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(p.server.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    p.server.Close();  // sends RST

    const auto chunk = Pattern(4096, 0);
    std::error_code last;
    // The first sends may succeed, since data can enter the local send buffer before the reset has
    // been processed. The loop retries until an error appears, with at most 100 pauses of 10 ms,
    // about one second of sleeping.
    for (int i = 0; i < 100 && !last; ++i) {
        const auto r = p.client.SendAll(chunk, 5s);
        last = r.error;
        if (!last) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(last == std::errc::broken_pipe || last == std::errc::connection_reset) << last.message();
    // A pending reset is reported once as connection_reset; a send after that fails with a broken
    // pipe, the case that raises SIGPIPE. This extra call reaches it even if the loop ended on the
    // reset, and covers Send as well as SendAll.
    const auto single = p.client.Send(chunk);
    EXPECT_EQ(single.status, IOStatus::Error);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(SocketStream, ConnectToAClosedLoopbackPortIsRefusedWithoutWaitingForTheTimeout) {
    std::error_code ec;
    // Keeps the port occupied so no other process can start listening on it. It has to stay open
    // until Connect has returned.
    Socket placeholder = Socket::TCP(ec);
    ASSERT_FALSE(placeholder.Bind(SocketAddress::Loopback()));
    const SocketAddress closedPort = LocalOf(placeholder);  // bound, never listening: nothing accepts

    Socket s = Socket::TCP(ec);
    // Lies between an immediate refusal and the 60 s connect timeout, so it has expired if Connect
    // sat out its timeout.
    const Deadline bound(30s);
    const auto result = s.Connect(closedPort, 60s);
    EXPECT_EQ(result, std::errc::connection_refused) << result.message();
    EXPECT_FALSE(bound.Expired());
}

TEST(SocketStream, ReceiveAllCollectsExactlyTheAskedBytesAcrossSegments) {
    TCPPair p = ConnectedPair();
    const auto data = Pattern(300000, 9);
    // Sends from a second thread because 300000 bytes may exceed what the socket buffers hold; on
    // one thread SendAll could block with nobody reading.
    auto sender = std::async(std::launch::async, [&] {
        size_t off = 0;
        while (off < data.size()) {
            // The last piece is shorter: 42 pieces of 7000 make 294000 bytes, leaving 6000.
            const size_t n = std::min<size_t>(7000, data.size() - off);
            const auto r = p.server.SendAll(std::span(data).subspan(off, n), 10s);
            if (!r.Ok()) {
                return false;
            }
            off += n;
        }
        return true;
    });
    std::vector<uint8_t> got(data.size());
    const auto r = p.client.ReceiveAll(got, 10s);
    ASSERT_TRUE(sender.get());
    ASSERT_EQ(r.status, IOStatus::Ok) << r.error.message();
    EXPECT_EQ(r.bytes, data.size());
    EXPECT_EQ(got, data);
}

TEST(SocketStream, PeerCloseAndShortReadAreReported) {
    TCPPair p = ConnectedPair();
    const auto some = Pattern(10, 0);
    ASSERT_TRUE(p.server.SendAll(some, 5s).Ok());
    std::vector<uint8_t> got(20);
    // Asks for 20 bytes when 10 were sent. The timeout must still report the 10 bytes already
    // taken from the stream, or the caller would lose track of them.
    auto r = p.client.ReceiveAll(got, 100ms);
    EXPECT_EQ(r.status, IOStatus::Timeout);
    EXPECT_EQ(r.bytes, 10u);

    p.server.Close();
    // The 10 bytes were consumed above, so all that is left to read is the end of the stream.
    r = p.client.Receive(got, 5s);
    EXPECT_EQ(r.status, IOStatus::Closed);
}

TEST(SocketStream, AcceptTimesOut) {
    std::error_code ec;
    Socket listener = Socket::TCP(ec);
    ASSERT_FALSE(listener.Bind(SocketAddress::Loopback()));
    ASSERT_FALSE(listener.Listen());
    Socket none = listener.Accept(20ms, ec);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(ec, std::errc::timed_out);
}

TEST(SocketOptions, TCPOptionsAreApplied) {
    TCPPair p = ConnectedPair();
    ASSERT_FALSE(p.client.SetNoDelay(true));
    ASSERT_FALSE(p.client.SetKeepAlive(true, 1000ms, 100ms));
    // Reads the option straight from the kernel rather than through the wrapper. If getsockopt
    // fails, v stays -1 and matches none of the expected values.
    auto get = [&](int level, int opt) {
        int v = -1;
        socklen_t len = sizeof(v);
        getsockopt(p.client.Fd(), level, opt, &v, &len);
        return v;
    };
    EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 1);  // 100 ms rounds up to the kernel's 1 s unit
    // Zero durations have to be accepted when switching off, although the kernel refuses a zero
    // TCP_KEEPIDLE.
    ASSERT_FALSE(p.client.SetKeepAlive(false, 0ms, 0ms));
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST(SocketOptions, BindToDeviceRejectsBadNames) {
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    // The kernel treats an empty device name as a request to remove the binding, so this error has
    // to come from the wrapper.
    EXPECT_TRUE(s.BindToDevice(""));
    EXPECT_TRUE(s.BindToDevice("a-name-longer-than-ifnamsiz"));
    // At 14 characters this name fits IFNAMSIZ, which allows 15 plus the terminator, so length is
    // no reason to refuse it.
    EXPECT_TRUE(s.BindToDevice("zbk-no-such-if"));
    Socket b = Socket::OpenBroadcast("zbk-no-such-if", 0, ec);
    EXPECT_TRUE(ec);
    EXPECT_FALSE(b.IsOpen());
}

TEST(SocketOptions, ReceiveBufferIsGrantedWhenPermitted) {
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    const int granted = s.SetReceiveBufferSize(1 << 20, ec);
    ASSERT_FALSE(ec) << ec.message();
    if (geteuid() == 0) {
        EXPECT_GE(granted, 1 << 20);  // SO_RCVBUFFORCE passes net.core.rmem_max
    } else {
        // Without privileges the kernel may cap the request at net.core.rmem_max, so the exact
        // size is not predictable here.
        EXPECT_GT(granted, 0);
    }
}

TEST(SocketOptions, ShortBufferGrantIsReportedOnceOnStandardErrorWithWhatItCosts) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop privileges in a child";
    }
    // The child drops to an unprivileged user so SO_RCVBUFFORCE and SO_SNDBUFFORCE are refused, and asks
    // twice for more than any sane net.core.rmem_max and wmem_max.
    const auto child = zembrak::testing::RunForked(
        [] {
            std::error_code ec;
            // Two sockets ask in both directions, so a warning repeated per socket would appear
            // twice in the output.
            Socket a = Socket::UDP(ec);
            Socket b = Socket::UDP(ec);
            const int ra = a.SetReceiveBufferSize(1 << 29, ec);
            const int rb = b.SetReceiveBufferSize(1 << 29, ec);
            const int sa = a.SetSendBufferSize(1 << 29, ec);
            const int sb = b.SetSendBufferSize(1 << 29, ec);
            // Exit code 4 says that at least one request got the full 1 << 29 bytes (536870912, or
            // 512 MiB), so a short grant cannot be tested for all four. The parent turns it into a
            // skip.
            return std::max({ra, rb, sa, sb}) < (1 << 29) ? 0 : 4;
        },
        true);
    if (child.exitCode == 4) {
        GTEST_SKIP() << "net.core.rmem_max or wmem_max already allows 512 MiB";
    }
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const std::string& text = child.output;
    // Returns the whole output line containing the hint and checks that the hint occurs once. If
    // it is missing, at + 1 wraps to 0 and the second search finds nothing either, so only the
    // first check fails.
    auto lineWith = [&text](const std::string& hint) {
        const auto at = text.find(hint);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(hint, at + 1), std::string::npos) << "reported more than once:\n" << text;
        if (at == std::string::npos) {
            return std::string();
        }
        // Cuts from after the previous newline to the next one. In "a\nxhint\n" the hint is at 3,
        // the newlines at 1 and 7, so the result is the 5 characters from 2, "xhint".
        const auto newline = text.rfind('\n', at);
        const auto begin = newline == std::string::npos ? 0 : newline + 1;
        const auto end = text.find('\n', at);
        return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    };
    const std::string receive = lineWith("sysctl -w net.core.rmem_max=536870912");
    const std::string send = lineWith("sysctl -w net.core.wmem_max=536870912");
    EXPECT_NE(receive.find("receive buffer"), std::string::npos) << receive;
    EXPECT_NE(receive.find("frames may be lost"), std::string::npos) << receive;
    // A short send buffer makes sends wait; it cannot lose a frame, and the warning must not say it can.
    EXPECT_NE(send.find("send buffer"), std::string::npos) << send;
    EXPECT_EQ(send.find("may be lost"), std::string::npos) << send;
    EXPECT_NE(send.find("firmware upload"), std::string::npos) << send;
}

TEST(SocketLifetime, AClosedSocketFailsAtOnceInsteadOfWaiting) {
    // Default-constructed, so it holds no descriptor. The waiting calls below get kWaitForever, so
    // one that waited for readiness before checking the descriptor would hang.
    Socket closed;
    std::vector<uint8_t> buffer(16);
    SocketAddress from;
    const Deadline bound(30s);
    EXPECT_EQ(closed.ReceiveFrom(buffer, from, Socket::kWaitForever).error, std::errc::bad_file_descriptor);
    EXPECT_EQ(closed.Receive(buffer, Socket::kWaitForever).error, std::errc::bad_file_descriptor);
    EXPECT_EQ(closed.ReceiveAll(buffer, Socket::kWaitForever).status, IOStatus::Error);
    EXPECT_EQ(closed.Send(buffer).status, IOStatus::Error);
    EXPECT_EQ(closed.SendAll(buffer).status, IOStatus::Error);
    EXPECT_EQ(closed.SendTo(buffer, SocketAddress::Loopback(9)).status, IOStatus::Error);
    EXPECT_TRUE(closed.Connect(SocketAddress::Loopback(9), Socket::kWaitForever));
    std::error_code ec;
    EXPECT_FALSE(closed.Accept(Socket::kWaitForever, ec).IsOpen());
    EXPECT_TRUE(ec);
    EXPECT_FALSE(bound.Expired());
}

TEST(SocketLifetime, MoveTransfersOwnership) {
    Socket a = BoundUDP();
    const int fd = a.Fd();
    Socket b = std::move(a);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(b.Fd(), fd);
    Socket c = BoundUDP();
    // c already owns a descriptor, so this covers assigning over an open socket, unlike the move
    // construction above.
    c = std::move(b);
    EXPECT_EQ(c.Fd(), fd);
    // The type has to travel with the descriptor, and Close has to reset it to -1.
    EXPECT_EQ(c.Type(), SOCK_DGRAM);
    c.Close();
    EXPECT_EQ(c.Type(), -1);
}
