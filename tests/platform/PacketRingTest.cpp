#include "platform/PacketRing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/WakeEvent.h"
#include "tests/netns/ForkedRun.h"

namespace {

using namespace std::chrono_literals;
using zembrak::platform::PacketRing;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::platform::WakeEvent;
using Bytes = std::vector<uint8_t>;

struct Seen {
    Bytes payload;
    SocketAddress sender;
};

// Everything the ring hands over until `count` datagrams came or `quiet` passed without one.
std::vector<Seen> Collect(PacketRing& ring, size_t count, std::chrono::milliseconds quiet = 2s) {
    std::vector<Seen> seen;
    WakeEvent never;
    while (seen.size() < count) {
        const bool block =
            ring.ConsumeBlock([&](std::span<const uint8_t> payload, const SocketAddress& sender) {
                seen.push_back({Bytes(payload.begin(), payload.end()), sender});
            });
        if (!block && never.WaitFor(ring.Fd(), POLLIN, quiet) != WakeEvent::Wait::Ready) {
            break;
        }
    }
    return seen;
}

TEST(PacketRing, SeesOnlyTheDatagramsOfItsPortWhole) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs CAP_NET_RAW";
    }
    std::error_code ec;
    Socket listener = Socket::UDP(ec);
    ASSERT_FALSE(listener.Bind(SocketAddress::Loopback(0)));
    const SocketAddress local = listener.LocalAddress(ec);
    Socket other = Socket::UDP(ec);
    ASSERT_FALSE(other.Bind(SocketAddress::Loopback(0)));
    PacketRing::Options options;
    options.blockSize = 1 << 16;
    options.blockCount = 4;
    options.retireMs = 1;
    PacketRing ring = PacketRing::Open(local, options, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(ring.IsOpen());

    Socket sender = Socket::UDP(ec);
    ASSERT_FALSE(sender.Bind(SocketAddress::Loopback(0)));
    const SocketAddress from = sender.LocalAddress(ec);
    const Bytes small = {1, 2, 3};
    const Bytes large(9000, 0x5A);
    const Bytes elsewhere = {9, 9};
    ASSERT_TRUE(sender.SendTo(small, local).Ok());
    ASSERT_TRUE(sender.SendTo(elsewhere, other.LocalAddress(ec)).Ok());
    ASSERT_TRUE(sender.SendTo(large, local).Ok());
    const auto seen = Collect(ring, 2);
    ASSERT_EQ(seen.size(), 2u) << "once each: loopback's outgoing copies are left out";
    EXPECT_EQ(seen[0].payload, small);
    EXPECT_EQ(seen[0].sender, from);
    EXPECT_EQ(seen[1].payload, large);
    EXPECT_TRUE(Collect(ring, 1, 100ms).empty()) << "the other port's datagram never came";
    EXPECT_EQ(ring.Malformed(), 0u);
}

TEST(PacketRing, RefusesWhatItCannotServe) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to compare with an unprivileged child";
    }
    std::error_code ec;
    Socket listener = Socket::UDP(ec);
    ASSERT_FALSE(listener.Bind(SocketAddress::Loopback(0)));
    const SocketAddress local = listener.LocalAddress(ec);
    // Packets larger than loopback's MTU would come in fragments, which the ring does not take.
    PacketRing::Options tooLarge;
    tooLarge.largestPacket = 70000;
    EXPECT_FALSE(PacketRing::Open(local, tooLarge, ec).IsOpen());
    EXPECT_EQ(ec, std::errc::message_size);
    // No interface holds the address.
    EXPECT_FALSE(PacketRing::Open(SocketAddress(0xC6120063, local.Port()), {}, ec).IsOpen());
    EXPECT_EQ(ec, std::errc::no_such_device);
    // Without CAP_NET_RAW.
    const auto child = zembrak::testing::RunForked(
        [&] {
            std::error_code denied;
            const bool opened = PacketRing::Open(local, {}, denied).IsOpen();
            return !opened && denied == std::errc::operation_not_permitted ? 0 : 1;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

// Whole frames among the datagrams a frame counter tallies: each datagram carries its frame's number and
// its own index in the frame.
class FrameTally {
public:
    FrameTally(std::size_t frames, std::size_t perFrame) : counts_(frames, 0), perFrame_(perFrame) {}
    void Datagram(std::span<const uint8_t> bytes) {
        uint32_t frame = 0;
        if (bytes.size() >= sizeof frame) {
            std::memcpy(&frame, bytes.data(), sizeof frame);
            if (frame < counts_.size()) {
                ++counts_[frame];
            }
        }
    }
    std::size_t Whole() const {
        return static_cast<std::size_t>(
            std::count_if(counts_.begin(), counts_.end(), [&](std::size_t n) { return n == perFrame_; }));
    }

private:
    std::vector<std::size_t> counts_;
    std::size_t perFrame_;
};

// A reader that does not run while frames come: the ring made for those frames and for a socket that may
// hold as many bytes of datagrams holds at least as many whole frames as that socket does. Each frame is a
// burst followed by a pause longer than the ring's retire time, as a camera's are, so the block a frame ends
// in is handed over before the next frame begins.
TEST(PacketRing, HoldsAsManyFramesAsASocketOfItsSize) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs CAP_NET_RAW and CAP_NET_ADMIN (a socket buffer above the system's cap)";
    }
    constexpr std::size_t kFrameBytes = 1 << 20;
    constexpr std::size_t kDatagram = 1400;
    constexpr std::size_t kPerFrame = (kFrameBytes + kDatagram - 1) / kDatagram;
    constexpr int kGranted = 32 << 20;
    // More than the socket holds: its datagrams take more room there than their bytes.
    constexpr std::size_t kFrames = 2 * kGranted / kFrameBytes;
    std::error_code ec;
    Socket listener = Socket::UDP(ec);
    ASSERT_FALSE(listener.Bind(SocketAddress::Loopback(0)));
    ASSERT_EQ(listener.SetReceiveBufferSize(kGranted, ec), kGranted) << ec.message();
    const SocketAddress local = listener.LocalAddress(ec);
    PacketRing ring = PacketRing::Open(local, PacketRing::Options::ForFrames(kFrameBytes, 2 * kGranted), ec);
    ASSERT_TRUE(ring.IsOpen()) << ec.message();

    Socket sender = Socket::UDP(ec);
    ASSERT_FALSE(sender.Bind(SocketAddress::Loopback(0)));
    Bytes datagram(kDatagram, 0x5A);
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        std::memcpy(datagram.data(), &frame, sizeof frame);
        for (std::size_t k = 0; k < kPerFrame; ++k) {
            (void)sender.SendTo(datagram, local);
        }
        std::this_thread::sleep_for(2 * ring.RetireTime() + 5ms);
    }

    FrameTally inSocket(kFrames, kPerFrame);
    Bytes received(kDatagram);
    for (;;) {
        const auto r = listener.Receive(received, 0ms);
        if (!r.Ok() || r.bytes == 0) {
            break;
        }
        inSocket.Datagram({received.data(), r.bytes});
    }
    FrameTally inRing(kFrames, kPerFrame);
    while (ring.ConsumeBlock(
        [&](std::span<const uint8_t> payload, const SocketAddress&) { inRing.Datagram(payload); })) {
    }
    std::printf("whole frames of %zu: socket %zu, ring %zu\n", kFrames, inSocket.Whole(), inRing.Whole());
    EXPECT_LT(inSocket.Whole(), kFrames) << "the socket overflowed, so the two are compared at their limits";
    EXPECT_GE(inRing.Whole(), inSocket.Whole());
}

}  // namespace
