// The receive thread's loop on a real UDP socket (loopback), with the waits of its channel in the test's
// hands: a wait sends the next frame whole, so that it is waiting in the socket when the thread looks.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "gentl/gev/GvspReceiver.h"
#include "platform/Socket.h"
#include "tests/fuzz/FuzzStream.h"
#include "tests/gev/GvspTestBlocks.h"

namespace {

using zembrak::GenTL::GvspReceiver;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 100;
constexpr uint32_t kHeight = 40;
// 100 payload packets per frame.
constexpr size_t kStride = 40;

Bytes Pixels(uint8_t seed) {
    Bytes pixels(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    return pixels;
}

std::vector<Bytes> Block(uint64_t id, const Bytes& pixels) {
    return zembrak::test::MonoBlock(id, pixels, kWidth, kHeight, kStride);
}

TEST(GvspReceiverTest, AFrameWaitingWholeInTheSocketIsReceivedStraightIntoItsBuffer) {
    // The head of a frame used to be taken with a full batch before the slots could be aimed (the stride
    // comes from its first payload packet), so that a frame found whole in the socket was copied in part.
    constexpr int kFrames = 8;
    constexpr uint64_t kPayloadPackets = size_t{kWidth} * kHeight / kStride;
    std::error_code ec;
    Socket receiving = Socket::Udp(ec);
    ASSERT_FALSE(ec);
    ASSERT_FALSE(receiving.Bind(SocketAddress::Loopback(0)));
    const SocketAddress to = receiving.LocalAddress(ec);
    ASSERT_FALSE(ec);
    receiving.SetReceiveBufferSize(1 << 20, ec);
    Socket camera = Socket::Udp(ec);
    ASSERT_FALSE(ec);
    ASSERT_FALSE(camera.Bind(SocketAddress::Loopback(0)));

    zembrak::fuzzing::FuzzStream stream(true);
    stream.Begin(0x4, 0);  // the 4 KiB buffer, as large as a frame
    GvspReceiver receiver(stream);

    std::atomic<bool> begun{false};
    std::atomic<bool> done{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int sent = 0;
    std::vector<Bytes> frames;
    std::vector<zembrak::fuzzing::FuzzStream::Delivered> delivered;
    const GvspReceiver::Channel channel{
        &receiving,
        [&] { return done.load() || std::chrono::steady_clock::now() > deadline; },
        [&](int fd) {
            for (auto& d : stream.TakeDelivered()) {
                delivered.push_back(std::move(d));
            }
            if (begun.load() && sent < kFrames && delivered.size() == static_cast<size_t>(sent)) {
                frames.push_back(Pixels(static_cast<uint8_t>(sent)));
                for (const Bytes& packet : Block(static_cast<uint64_t>(sent) + 1, frames.back())) {
                    ASSERT_TRUE(camera.SendTo(packet, to).Ok());
                }
                ++sent;
            }
            done.store(delivered.size() == kFrames);
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, 10);
        },
        [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); },
        [] {},
        [](uint64_t) {},
        std::chrono::microseconds{0}};
    receiver.ExpectThread(true);
    std::thread thread([&] { receiver.Run(channel); });
    receiver.Begin({SocketAddress::Loopback().Address(), 0, 0, false}, false);
    begun.store(true);
    thread.join();
    receiver.ExpectThread(false);

    ASSERT_EQ(delivered.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_FALSE(delivered[i].incomplete) << "frame " << i;
        EXPECT_TRUE(delivered[i].bytes == frames[i]) << "frame " << i;
    }
    // Only a frame's first payload packet, which the aim needs, is taken unaimed.
    EXPECT_GE(receiver.Counters().inPlace, kFrames * (kPayloadPackets - 1));
    receiver.End();
    stream.End();
}

}  // namespace
