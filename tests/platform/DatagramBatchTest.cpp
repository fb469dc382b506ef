#include "platform/DatagramBatch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/WakeEvent.h"

namespace {

using namespace std::chrono_literals;
using zembrak::platform::DatagramBatch;
using zembrak::platform::IoStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::platform::WakeEvent;
using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n, uint8_t from) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(from + i);
    }
    return bytes;
}

class DatagramBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        receiver_ = Socket::Udp(ec);
        ASSERT_FALSE(receiver_.Bind(SocketAddress::Loopback(0)));
        target_ = receiver_.LocalAddress(ec);
        sender_ = Socket::Udp(ec);
        ASSERT_FALSE(sender_.Bind(SocketAddress::Loopback(0)));
        from_ = sender_.LocalAddress(ec);
    }
    // One datagram into slot 0, waiting for it if need be (the call itself does not wait).
    size_t ReceiveOne(DatagramBatch& batch) {
        WakeEvent never;
        EXPECT_EQ(never.WaitFor(receiver_.Fd(), POLLIN, 5s), WakeEvent::Wait::Ready);
        const auto r = batch.Receive(receiver_, 1);
        EXPECT_EQ(r.status, IoStatus::Ok);
        return r.bytes;
    }

    Socket receiver_;
    Socket sender_;
    SocketAddress target_;
    SocketAddress from_;
};

TEST_F(DatagramBatchTest, ScatteredPiecesGatherBackIntoTheDatagramAndLongOnesAreMarkedCut) {
    DatagramBatch batch(4, 100);
    Bytes placed0(30, 0xEE);
    Bytes placed1(30, 0xEE);
    batch.Scatter(0, 8, placed0);
    batch.Scatter(1, 8, placed1);
    batch.Plain(2);
    // Head and placed span only; head, span and scratch; plain; longer than the largest.
    const Bytes datagrams[] = {Counting(30, 1), Counting(90, 2), Counting(100, 3), Counting(101, 4)};
    for (const Bytes& d : datagrams) {
        ASSERT_TRUE(sender_.SendTo(d, target_).Ok());
    }
    // Loopback queues a datagram before its send returns.
    EXPECT_EQ(batch.Receive(receiver_, 4).bytes, 4u) << "all four waiting";
    EXPECT_EQ(Bytes(batch.Head(0).begin(), batch.Head(0).end()),
              Bytes(datagrams[0].begin(), datagrams[0].begin() + 8));
    EXPECT_EQ(batch.Placed(0).data(), placed0.data());
    EXPECT_EQ(batch.Placed(0).size(), 22u);
    EXPECT_FALSE(batch.PastPlaced(0));
    EXPECT_TRUE(std::equal(placed0.begin(), placed0.begin() + 22, datagrams[0].begin() + 8));
    EXPECT_EQ(placed0[22], 0xEE) << "nothing written past the datagram";
    EXPECT_TRUE(batch.PastPlaced(1));
    EXPECT_TRUE(std::equal(placed1.begin(), placed1.end(), datagrams[1].begin() + 8));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(batch.Truncated(i)) << i;
        EXPECT_EQ(batch.Sender(i), from_) << i;
        const auto whole = batch.Gather(i);
        EXPECT_EQ(Bytes(whole.begin(), whole.end()), datagrams[i]) << i;
        EXPECT_EQ(batch.Gather(i).size(), datagrams[i].size()) << "gathering twice changes nothing";
    }
    EXPECT_TRUE(batch.Truncated(3));
    EXPECT_EQ(batch.Receive(receiver_, 4).bytes, 0u) << "nothing left, and no wait";
}

TEST_F(DatagramBatchTest, FillSpreadsADatagramAsTheKernelDoes) {
    DatagramBatch batch(2, 100);
    Bytes placed(30, 0xEE);
    batch.Scatter(0, 8, placed);
    const Bytes d = Counting(60, 9);
    ASSERT_TRUE(sender_.SendTo(d, target_).Ok());
    ASSERT_EQ(ReceiveOne(batch), 1u);
    const Bytes viaSocket = Bytes(batch.Gather(0).begin(), batch.Gather(0).end());

    Bytes placedAgain(30, 0xEE);
    batch.Scatter(0, 8, placedAgain);
    batch.Fill(0, d, from_);
    EXPECT_EQ(placedAgain, placed);
    EXPECT_EQ(Bytes(batch.Gather(0).begin(), batch.Gather(0).end()), viaSocket);
    batch.Fill(1, Counting(101, 0), from_);
    EXPECT_TRUE(batch.Truncated(1));
}

}  // namespace
