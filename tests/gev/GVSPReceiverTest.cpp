// The receive thread's loop on a real UDP socket (loopback): with the waits of its channel in the test's
// hands (a wait sends the next frame whole, so that it is waiting in the socket when the thread looks),
// and with a consumer that waits on the stream event and receives in the thread's place.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "gentl/gev/GVSPReceiver.h"
#include "platform/Socket.h"
#include "platform/WakeEvent.h"
#include "tests/fuzz/FuzzStream.h"
#include "tests/gev/GVSPTestBlocks.h"
#include "tests/support/Eventually.h"

namespace {

using zembrak::GenTL::GVSPReceiver;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::platform::WakeEvent;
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

TEST(GVSPReceiverTest, AFrameWaitingWholeInTheSocketIsReceivedStraightIntoItsBuffer) {
    // The head of a frame used to be taken with a full batch before the slots could be aimed (the stride
    // comes from its first payload packet), so that a frame found whole in the socket was copied in part.
    constexpr int kFrames = 8;
    constexpr uint64_t kPayloadPackets = size_t{kWidth} * kHeight / kStride;
    std::error_code ec;
    Socket receiving = Socket::UDP(ec);
    ASSERT_FALSE(ec);
    ASSERT_FALSE(receiving.Bind(SocketAddress::Loopback(0)));
    const SocketAddress to = receiving.LocalAddress(ec);
    ASSERT_FALSE(ec);
    receiving.SetReceiveBufferSize(1 << 20, ec);
    Socket camera = Socket::UDP(ec);
    ASSERT_FALSE(ec);
    ASSERT_FALSE(camera.Bind(SocketAddress::Loopback(0)));

    zembrak::fuzzing::FuzzStream stream(true);
    stream.Begin(0x4, 0);  // the 4 KiB buffer, as large as a frame
    GVSPReceiver receiver(stream);

    std::atomic<bool> begun{false};
    std::atomic<bool> done{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int sent = 0;
    std::vector<Bytes> frames;
    std::vector<zembrak::fuzzing::FuzzStream::Delivered> delivered;
    const GVSPReceiver::Channel channel{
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

// A receive thread whose waits go through a wake event, as the stream's do, with the stream event's
// pump set to the receiver, so that a consumer waiting on the event leads. The waits never look at the
// stop on their own (recheck of an hour): a wake-up or a descriptor that does not reach the thread that
// should act on it hangs the test instead of costing a second.
class LeadingConsumerTest : public ::testing::Test {
protected:
    static constexpr auto kHangBound = std::chrono::seconds(20);

    void SetUp() override {
        std::error_code ec;
        receiving_ = Socket::UDP(ec);
        ASSERT_FALSE(ec);
        ASSERT_FALSE(receiving_.Bind(SocketAddress::Loopback(0)));
        to_ = receiving_.LocalAddress(ec);
        ASSERT_FALSE(ec);
        receiving_.SetReceiveBufferSize(1 << 20, ec);
        camera_ = Socket::UDP(ec);
        ASSERT_FALSE(ec);
        ASSERT_FALSE(camera_.Bind(SocketAddress::Loopback(0)));

        stream_.Begin(0xC, 2);  // the 4 KiB and the 16 KiB buffer, each as large as a frame
        channel_ = std::make_unique<GVSPReceiver::Channel>(GVSPReceiver::Channel{
            &receiving_, [this] { return stop_.load(); },
            [this](int fd) {
                if (wake_.WaitFor(fd, POLLIN, std::chrono::hours(1)) == WakeEvent::Wait::Woken) {
                    wake_.Clear();
                }
            },
            [this](std::chrono::microseconds duration) {
                if (wake_.Pause(duration) == WakeEvent::Wait::Woken) {
                    wake_.Clear();
                }
            },
            [this] { wake_.Signal(); }, [](uint64_t) {}, std::chrono::microseconds{200}, &wake_,
            std::chrono::hours(1)});
        channel_->realtimePriority = RealtimePriority();
        receiver_.ExpectThread(true);
        thread_ = std::thread([this] { receiver_.Run(*channel_); });
        receiver_.Begin({SocketAddress::Loopback().Address(), 0, 0, false}, false);
        stream_.StreamEvent().SetPump(&receiver_);
    }

    void TearDown() override {
        stream_.StreamEvent().SetPump(nullptr);
        StopThread();
        receiver_.End();
        stream_.End();
    }

    void StopThread() {
        if (!thread_.joinable()) {
            return;
        }
        stop_.store(true);
        wake_.Signal();
        thread_.join();
        receiver_.ExpectThread(false);
    }

    void Send(uint64_t blockId, const Bytes& pixels) {
        for (const Bytes& packet : Block(blockId, pixels)) {
            ASSERT_TRUE(camera_.SendTo(packet, to_).Ok());
        }
    }

    // What the receive thread asks for when it starts.
    virtual int RealtimePriority() const { return 0; }

    // A consumer on a thread of its own: one wait on the stream event for up to `timeoutMs`.
    std::future<int32_t> Consume(uint64_t timeoutMs) {
        return std::async(std::launch::async, [this, timeoutMs] {
            uint8_t item[16] = {};
            uint64_t size = sizeof item;
            return stream_.StreamEvent().GetData(item, &size, timeoutMs);
        });
    }

    Socket receiving_;
    Socket camera_;
    SocketAddress to_;
    zembrak::fuzzing::FuzzStream stream_{true};
    GVSPReceiver receiver_{stream_};
    WakeEvent wake_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<GVSPReceiver::Channel> channel_;
    std::thread thread_;
};

TEST_F(LeadingConsumerTest, FramesComeWholeWhetherTheConsumerOrTheThreadReceivesThem) {
    // Even frames are sent while the consumer waits (and so receives them itself, unless the thread is
    // busy); odd ones while nobody waits, so the thread must be watching the socket again.
    for (int i = 0; i < 8; ++i) {
        const Bytes pixels = Pixels(static_cast<uint8_t>(i));
        std::vector<zembrak::fuzzing::FuzzStream::Delivered> got;
        if (i % 2 == 0) {
            std::thread sender([&] {
                ASSERT_TRUE(zembrak::test::Eventually([&] { return stream_.StreamEvent().Waiting() > 0; }));
                Send(static_cast<uint64_t>(i) + 1, pixels);
            });
            got = stream_.TakeDelivered(std::chrono::milliseconds(kHangBound).count());
            sender.join();
        } else {
            Send(static_cast<uint64_t>(i) + 1, pixels);
            ASSERT_TRUE(zembrak::test::Eventually([&] { return stream_.StreamEvent().Pending() > 0; }))
                << "frame " << i;
            got = stream_.TakeDelivered();
        }
        ASSERT_EQ(got.size(), 1u) << "frame " << i;
        EXPECT_FALSE(got[0].incomplete) << "frame " << i;
        EXPECT_TRUE(got[0].bytes == pixels) << "frame " << i;
    }
}

TEST_F(LeadingConsumerTest, ARequestAndAKillReachAConsumerThatLeads) {
    std::future<int32_t> consumer = Consume(std::chrono::milliseconds(std::chrono::hours(1)).count());
    ASSERT_TRUE(zembrak::test::Eventually([&] { return stream_.StreamEvent().Waiting() > 0; }));
    // Served by whoever receives; the consumer holds the receiving role until it is done.
    auto counters = std::async(std::launch::async, [&] { return receiver_.Counters(); });
    ASSERT_EQ(counters.wait_for(kHangBound), std::future_status::ready);
    stream_.StreamEvent().Kill();
    ASSERT_EQ(consumer.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(consumer.get(), zembrak::GenTL::GC_ERR_ABORT);
}

TEST_F(LeadingConsumerTest, TheThreadStopsWhileAConsumerLeads) {
    std::future<int32_t> consumer = Consume(std::chrono::milliseconds(std::chrono::hours(1)).count());
    ASSERT_TRUE(zembrak::test::Eventually([&] { return stream_.StreamEvent().Waiting() > 0; }));
    auto stopped = std::async(std::launch::async, [&] { StopThread(); });
    ASSERT_EQ(stopped.wait_for(kHangBound), std::future_status::ready);
    // With the thread gone nobody receives; the consumer waits as before until the event is killed.
    stream_.StreamEvent().Kill();
    ASSERT_EQ(consumer.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(consumer.get(), zembrak::GenTL::GC_ERR_ABORT);
}

TEST_F(LeadingConsumerTest, AConsumerThatLeavesAtItsDeadlineLeavesTheSocketToTheThread) {
    uint8_t item[16] = {};
    uint64_t size = sizeof item;
    EXPECT_EQ(stream_.StreamEvent().GetData(item, &size, 20), zembrak::GenTL::GC_ERR_TIMEOUT);
    const Bytes pixels = Pixels(7);
    Send(1, pixels);
    ASSERT_TRUE(zembrak::test::Eventually([&] { return stream_.StreamEvent().Pending() > 0; }));
    const auto got = stream_.TakeDelivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes == pixels);
}

// The receive thread asks for a real-time priority (the tests run as root, which may grant it).
class RaisedReceiveThreadTest : public LeadingConsumerTest {
protected:
    int RealtimePriority() const override { return 10; }

    // Whether this process may put a thread in the real-time class at all (root without CAP_SYS_NICE, as
    // in some containers, may not); a thread of its own tries.
    static bool RealtimePermitted() {
        bool permitted = false;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = 1;
            permitted = sched_setscheduler(0, SCHED_RR, &param) == 0;
        }).join();
        return permitted;
    }
};

TEST_F(RaisedReceiveThreadTest, OnlyTheReceiveThreadIsRaisedAndFramesComeWhole) {
    if (!RealtimePermitted()) {
        GTEST_SKIP() << "a real-time priority needs root or CAP_SYS_NICE";
    }
    ASSERT_EQ(receiver_.ThreadClass(), zembrak::platform::ThreadPriority::Class::Realtime);
    for (int i = 0; i < 8; ++i) {
        const Bytes pixels = Pixels(static_cast<uint8_t>(i));
        Send(static_cast<uint64_t>(i) + 1, pixels);
        const auto got = stream_.TakeDelivered(std::chrono::milliseconds(kHangBound).count());
        ASSERT_EQ(got.size(), 1u) << "frame " << i;
        EXPECT_FALSE(got[0].incomplete) << "frame " << i;
        EXPECT_TRUE(got[0].bytes == pixels) << "frame " << i;
    }
    // The consumer (this thread) waited on the event, and may have received in the thread's place: it
    // keeps the class it had.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST_F(RaisedReceiveThreadTest, AConsumerKeptWaitingForAProcessorLeavesTheReceivingToTheThread) {
    // The consumer shares one processor with a thread that never sleeps, and works on each frame for a
    // while before it waits for the next: it waits for the processor in turn, which a consumer must not
    // do while it receives for a raised thread. Every frame still comes whole.
    if (!RealtimePermitted()) {
        GTEST_SKIP() << "a real-time priority needs root or CAP_SYS_NICE";
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) {
        ++cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> spinning{true};
    std::thread busy([&] {
        (void)sched_setaffinity(0, sizeof one, &one);
        while (spinning.load()) {
        }
    });
    constexpr int kFrames = 24;
    std::atomic<int> whole{0};
    std::thread consumer([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        for (int i = 0; i < kFrames; ++i) {
            const Bytes pixels = Pixels(static_cast<uint8_t>(i));
            Send(static_cast<uint64_t>(i) + 1, pixels);
            const auto got = stream_.TakeDelivered(std::chrono::milliseconds(kHangBound).count());
            if (got.size() == 1 && !got[0].incomplete && got[0].bytes == pixels) {
                whole.fetch_add(1);
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    });
    consumer.join();
    spinning.store(false);
    busy.join();
    EXPECT_EQ(whole.load(), kFrames);
    EXPECT_GT(receiver_.LeadsPausedForLoad(), 0u);
}

}  // namespace
