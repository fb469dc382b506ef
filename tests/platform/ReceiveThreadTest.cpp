/*
 * Sockets on loopback feed a ReceiveThread, and an Inbox records what its handler is given.
 * Start() takes over the socket, a size limit and the handler, and returns an error code, so
 * ASSERT_FALSE around it means that it succeeded. The tests then send from a second socket, wait
 * on the Inbox until the data has crossed threads, and end with a timed Stop(). A receiver's
 * address has to be read before its socket is moved into the thread, because senders need it
 * afterwards.
 */
#include "platform/ReceiveThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/Eventually.h"

using namespace std::chrono_literals;
using zembrak::platform::Deadline;
using zembrak::platform::ReceiveThread;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;

namespace {

// Collects what a receive thread hands over, and lets the test wait for it.
class Inbox {
public:
    // The handler holds a pointer to this Inbox, so the Inbox must outlive the last call made to
    // it. The payload is copied, and payload and sender are added under one lock, so equal indexes
    // in the two vectors belong to the same message.
    ReceiveThread::Handler Handler() {
        return [this](std::span<const uint8_t> data, const SocketAddress& from) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(data.begin(), data.end());
            senders_.push_back(from);
            changed_.notify_all();
        };
    }
    // Messages that arrived before the call count too, because the predicate is checked before
    // waiting. Returns false if fewer than `count` are there when the time runs out; more than
    // `count` also satisfies it.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can index it while the thread goes on adding
    // messages.
    std::vector<std::vector<uint8_t>> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<SocketAddress> Senders() {
        std::lock_guard lock(mutex_);
        return senders_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> messages_;
    std::vector<SocketAddress> senders_;
};

// Bind() reports an error code, so EXPECT_FALSE means the bind worked. Callers learn the port by
// asking LocalOf().
Socket LoopbackUDP() {
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    EXPECT_FALSE(s.Bind(SocketAddress::Loopback()));
    return s;
}

SocketAddress LocalOf(const Socket& s) {
    std::error_code ec;
    return s.LocalAddress(ec);
}

// Stop() must come back promptly; 2 s is far beyond any scheduling delay, far below "hung".
void ExpectPromptStop(ReceiveThread& t, const char* what) {
    // The clock starts before Stop() so that the whole call is measured. Besides being prompt,
    // Stop() must leave the thread not running and its socket closed.
    const Deadline bound(2s);
    t.Stop();
    EXPECT_FALSE(bound.Expired()) << what << ": Stop() took longer than 2 s";
    EXPECT_FALSE(t.Running()) << what;
    EXPECT_FALSE(t.socket().IsOpen()) << what;
}

}  // namespace

TEST(ReceiveThread, DeliversDatagramsAndDropsOversizedOnes) {
    ReceiveThread t;
    Inbox inbox;
    Socket rx = LoopbackUDP();
    const SocketAddress to = LocalOf(rx);
    ASSERT_FALSE(t.Start(std::move(rx), 1500, inbox.Handler()));

    Socket tx = LoopbackUDP();
    const std::vector<uint8_t> big(30000, 0xAB);
    const std::vector<uint8_t> a{1, 2, 3};
    const std::vector<uint8_t> b{4, 5};
    // Four datagrams go out in the order 3 bytes, 30000 bytes, empty, 2 bytes. Only the first and
    // last reach the handler: the big one exceeds the limit of 1500 and is counted as dropped,
    // while the empty one is neither delivered nor counted. As `b` is sent last, its arrival means
    // the two before it have been dealt with.
    ASSERT_TRUE(tx.SendTo(a, to).Ok());
    ASSERT_TRUE(tx.SendTo(big, to).Ok());
    ASSERT_TRUE(tx.SendTo({}, to).Ok());
    ASSERT_TRUE(tx.SendTo(b, to).Ok());

    ASSERT_TRUE(inbox.WaitFor(2));
    const auto got = inbox.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    EXPECT_EQ(inbox.Senders()[0], LocalOf(tx));
    EXPECT_EQ(t.DroppedDatagrams(), 1u);
    ExpectPromptStop(t, "udp");
}

TEST(ReceiveThread, StopOfABlockedThreadReturnsPromptly) {
    struct Case {
        const char* what;
        // Builds the socket to receive on. Whatever must stay open at the other end goes into
        // `keepAlive`; if the peer closed early, a TCP receive would end by itself and Stop()
        // would have nothing to interrupt.
        Socket (*make)(Socket& keepAlive);
    };
    const Case cases[] = {
        {"bound udp", [](Socket&) { return LoopbackUDP(); }},
        {"connected udp",
         [](Socket& peer) {
             peer = LoopbackUDP();
             Socket s = LoopbackUDP();
             EXPECT_FALSE(s.Connect(LocalOf(peer), 1s));
             return s;
         }},
        {"connected tcp",
         [](Socket& listener) {
             std::error_code ec;
             listener = Socket::TCP(ec);
             EXPECT_FALSE(listener.Bind(SocketAddress::Loopback()));
             EXPECT_FALSE(listener.Listen());
             Socket s = Socket::TCP(ec);
             // Completes without an Accept(), since the system finishes the handshake for a
             // listening socket. The connection then stays silent, which keeps the receive
             // blocked.
             EXPECT_FALSE(s.Connect(LocalOf(listener), 10s));
             return s;
         }},
    };
    for (const Case& c : cases) {
        // Declared before the thread, so the peer stays open until the thread has been stopped and
        // destroyed.
        Socket other;
        ReceiveThread t;
        Inbox inbox;
        ASSERT_FALSE(t.Start(c.make(other), 2048, inbox.Handler())) << c.what;
        EXPECT_TRUE(zembrak::test::WaitUntilOtherThreadsBlock()) << c.what;  // stopped from its receive
        EXPECT_TRUE(t.Running()) << c.what;
        ExpectPromptStop(t, c.what);
        EXPECT_TRUE(inbox.Messages().empty()) << c.what;
    }
}

TEST(ReceiveThread, StreamThreadEndsWhenThePeerCloses) {
    std::error_code ec;
    Socket listener = Socket::TCP(ec);
    ASSERT_FALSE(listener.Bind(SocketAddress::Loopback()));
    ASSERT_FALSE(listener.Listen());
    Socket client = Socket::TCP(ec);
    ASSERT_FALSE(client.Connect(LocalOf(listener), 10s));
    Socket server = listener.Accept(10s, ec);
    ASSERT_TRUE(server.IsOpen());

    ReceiveThread t;
    Inbox inbox;
    ASSERT_FALSE(t.Start(std::move(client), 4096, inbox.Handler()));
    const std::vector<uint8_t> hello{'h', 'i'};
    ASSERT_TRUE(server.SendAll(hello, 5s).Ok());
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.Messages()[0], hello);
    // For a stream the reported sender is the connected peer, which is the address of the accepted
    // socket.
    EXPECT_EQ(inbox.Senders()[0], LocalOf(server));

    server.Close();
    const Deadline bound(10s);
    // Nobody has called Stop() yet: the thread must notice the end of the stream and finish by
    // itself. The Stop() after the loop then checks that a thread which is already over can still
    // be stopped.
    while (t.Running() && !bound.Expired()) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(t.Running());
    ExpectPromptStop(t, "tcp after peer close");
}

TEST(ReceiveThread, StopFromTheHandlerEndsTheThreadWithoutDeadlock) {
    ReceiveThread t;
    Inbox inbox;
    auto record = inbox.Handler();
    Socket rx = LoopbackUDP();
    const SocketAddress to = LocalOf(rx);
    ASSERT_FALSE(t.Start(std::move(rx), 64, [&](std::span<const uint8_t> d, const SocketAddress& f) {
        // The message is recorded before Stop() is called, so WaitFor(1) can return while the
        // handler is still running. That is why the test polls Running() afterwards.
        record(d, f);
        // Called on the receiving thread itself, where waiting for that thread to end would never
        // return.
        t.Stop();
    }));
    Socket tx = LoopbackUDP();
    const std::vector<uint8_t> one{1};
    ASSERT_TRUE(tx.SendTo(one, to).Ok());
    ASSERT_TRUE(inbox.WaitFor(1));
    const Deadline bound(10s);
    while (t.Running() && !bound.Expired()) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(t.Running());
    ExpectPromptStop(t, "after stop from handler");
}

TEST(ReceiveThread, RestartStopsThePreviousThreadFirst) {
    ReceiveThread t;
    Inbox first, second;
    ASSERT_FALSE(t.Start(LoopbackUDP(), 64, first.Handler()));
    Socket rx = LoopbackUDP();
    const SocketAddress to = LocalOf(rx);
    // Replaces a thread that is still blocked on its own socket. Start() must end that one first,
    // and what arrives from now on belongs to the second handler.
    ASSERT_FALSE(t.Start(std::move(rx), 64, second.Handler()));
    Socket tx = LoopbackUDP();
    const std::vector<uint8_t> one{1};
    ASSERT_TRUE(tx.SendTo(one, to).Ok());
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_TRUE(first.Messages().empty());
    // A Socket that was never opened must be refused with a real error, hence the comparison with
    // the empty error code.
    EXPECT_FALSE(t.Start(Socket(), 64, second.Handler()) == std::error_code());
}
