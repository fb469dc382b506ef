/*
 * Tests the private network that other tests rely on: broadcasts between hosts, TCP connects that
 * time out or are refused, programs spawned inside a host, and the making and removal of the
 * namespaces. The fixture builds three hosts for each of its tests. A socket opened inside In
 * stays in that host's namespace, so a test can drive several hosts from one thread. The two tests
 * at the end build their own networks, since they are about the constructor and destructor.
 */
#include "tests/netns/NetNs.h"

#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/ReceiveThread.h"
#include "platform/Socket.h"
#include "tests/netns/ForkedRun.h"

using namespace std::chrono_literals;
using zembrak::platform::Deadline;
using zembrak::platform::IOStatus;
using zembrak::platform::ReceiveThread;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::testing::NetNs;

namespace {

constexpr uint16_t kGVCPPort = 3956;

class NetNsTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            net_ = std::make_unique<NetNs>(3);
        } catch (const std::exception& e) {
            // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests
            // can use net_ without checking it.
            FAIL() << e.what();
        }
    }

    Socket BroadcastIn(int host, const char* device = NetNs::kInterface) {
        return net_->In(host, [&] {
            std::error_code ec;
            Socket s = Socket::OpenBroadcast(device, kGVCPPort, ec);
            // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this
            // lambda returns the socket.
            EXPECT_FALSE(ec) << "host " << host << " " << device << ": " << ec.message();
            return s;
        });
    }

    std::unique_ptr<NetNs> net_;
};

// A time-out or error gives an empty vector, which then fails the caller's comparison. On success
// the buffer is cut to the received length, so that comparison covers the whole datagram.
std::vector<uint8_t> Receive(Socket& s, SocketAddress& from, std::chrono::milliseconds timeout = 5s) {
    std::vector<uint8_t> buffer(600);
    const auto r = s.ReceiveFrom(buffer, from, timeout);
    if (!r.Ok()) {
        return {};
    }
    buffer.resize(r.bytes);
    return buffer;
}

}  // namespace

TEST_F(NetNsTest, BroadcastFromOneNamespaceReachesTheOthersOnTheirAdapterSockets) {
    Socket sender = BroadcastIn(0);
    Socket receiver = BroadcastIn(1);
    // The same port on another device of the same host: per-adapter sockets coexist and stay apart.
    Socket loopbackSide = BroadcastIn(1, "lo");

    ReceiveThread third;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SocketAddress> thirdSenders;
    ASSERT_FALSE(third.Start(BroadcastIn(2), 600, [&](std::span<const uint8_t>, const SocketAddress& from) {
        // The callback runs on the receiver's own thread, so the list is shared with the test
        // under the mutex.
        std::lock_guard lock(mutex);
        thirdSenders.push_back(from);
        arrived.notify_all();
    }));

    const std::vector<uint8_t> discovery{0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
    ASSERT_TRUE(sender.SendTo(discovery, NetNs::SubnetBroadcast(kGVCPPort)).Ok());
    ASSERT_TRUE(sender.SendTo(discovery, SocketAddress::LimitedBroadcast(kGVCPPort)).Ok());

    // The label follows the order of the two sends above and only serves the failure message; each
    // pass reads one datagram.
    for (const char* target : {"subnet broadcast", "limited broadcast"}) {
        SocketAddress from;
        EXPECT_EQ(Receive(receiver, from), discovery) << target;
        EXPECT_EQ(from, net_->Address(0, kGVCPPort)) << target;
    }
    {
        std::unique_lock lock(mutex);
        // The predicate also covers datagrams that arrived before the wait began, whose
        // notification would otherwise be missed.
        EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return thirdSenders.size() >= 2; }));
    }
    // Stopped by hand because mutex, arrived and thirdSenders are declared after `third` and so
    // are destroyed before it, while the callback uses them.
    third.Stop();

    // Linux loops a broadcast back to the sending host, so the adapter socket hears its own two copies
    // first: discovery code has to skip them (they are commands, not acknowledges).
    SocketAddress from;
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(Receive(sender, from), discovery);
        EXPECT_EQ(from, net_->Address(0, kGVCPPort));
    }

    // The answer goes back by unicast to the sender's adapter socket, as a discovery acknowledge does.
    const std::vector<uint8_t> ack{0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x12, 0x34};
    ASSERT_TRUE(receiver.SendTo(ack, net_->Address(0, kGVCPPort)).Ok());
    // The sender's own two copies were read above, so the next datagram in its queue is the
    // answer.
    EXPECT_EQ(Receive(sender, from), ack);
    EXPECT_EQ(from, net_->Address(1, kGVCPPort));

    std::vector<uint8_t> spare(600);
    EXPECT_EQ(loopbackSide.ReceiveFrom(spare, from, 200ms).status, IOStatus::Timeout)
        << "a socket tied to another device saw the broadcast";
}

TEST_F(NetNsTest, BoundedConnectToABlackholedAddressReturnsWithinItsBound) {
    net_->In(0, [&] {
        std::error_code ec;
        Socket s = Socket::TCP(ec);
        // ASSERT leaves only the lambda here, which is enough because nothing follows it in the
        // test.
        ASSERT_FALSE(ec);
        const Deadline bound(5s);  // far above the 300 ms asked for, far below the kernel's own ~2 min
        const auto result = s.Connect(NetNs::Blackhole(4902), 300ms);
        EXPECT_EQ(result, std::errc::timed_out) << result.message();
        EXPECT_FALSE(bound.Expired()) << "connect overran its time-out";
    });
}

TEST_F(NetNsTest, ConnectToAHostWithoutAListenerIsRefused) {
    net_->In(0, [&] {
        std::error_code ec;
        Socket s = Socket::TCP(ec);
        // Unlike the blackhole, host 1 exists and its kernel rejects the connection at once, so
        // the 30 s are only an upper bound.
        EXPECT_EQ(s.Connect(net_->Address(1, 4902), 30s), std::errc::connection_refused);
    });
}

TEST_F(NetNsTest, SpawnedProgramsRunInsideTheNamespace) {
    const std::string expect = " " + net_->Address(2).AddressText() + "/24 ";
    auto child = net_->Spawn(2, {"/bin/sh", "-c", "ip -4 -o addr show dev veth0 | grep -q '" + expect + "'"});
    const auto status = child.Wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    // The failed exec is reported back to the parent, so Spawn itself throws and the caller gets
    // no child that has already died.
    EXPECT_THROW(net_->Spawn(0, {"/nonexistent/program"}), std::runtime_error);
}

TEST(NetNs, RemovesItsNamespacesAndNamesEachRunApart) {
    std::vector<std::string> names;
    {
        NetNs a(1);
        // Both networks live at the same time in one process, so their tags share the PID and
        // differ only in the random part.
        NetNs b(1);
        EXPECT_NE(a.Name(0), b.Name(0));
        // Copied, because the names are still needed after both networks are gone.
        names = {a.Name(0), b.Name(0)};
        for (const auto& n : names) {
            EXPECT_TRUE(std::filesystem::exists("/run/netns/" + n)) << n;
        }
    }
    for (const auto& n : names) {
        EXPECT_FALSE(std::filesystem::exists("/run/netns/" + n)) << n << " was left behind";
    }
}

TEST(NetNs, FailsWithAClearMessageWhenNamespacesCannotBeMade) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the unprivileged case is what every other test here would show";
    }
    // Dropping root cannot be undone, so it happens in a forked child. Its exit code is 0 when the
    // constructor threw, 4 when a network was built and 125 when the privileges could not be
    // dropped.
    const auto child = zembrak::testing::RunForked(
        [] {
            try {
                NetNs net(1);
            } catch (const std::exception& e) {
                // Standard error is unbuffered, so the text reaches the pipe even though RunForked
                // ends the child with _exit, which flushes no streams.
                std::fputs(e.what(), stderr);
                return 0;
            }
            return 4;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << "an unprivileged process created namespaces";
    const std::string& message = child.output;
    EXPECT_NE(message.find("could not create"), std::string::npos) << message;
}
