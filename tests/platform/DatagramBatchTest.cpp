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
using zembrak::platform::IOStatus;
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
        receiver_ = Socket::UDP(ec);
        ASSERT_FALSE(receiver_.Bind(SocketAddress::Loopback(0)));
        target_ = receiver_.LocalAddress(ec);
        sender_ = Socket::UDP(ec);
        ASSERT_FALSE(sender_.Bind(SocketAddress::Loopback(0)));
        from_ = sender_.LocalAddress(ec);
    }
    // One datagram into slot 0, waiting for it if need be (the call itself does not wait).
    size_t ReceiveOne(DatagramBatch& batch) {
        WakeEvent never;
        EXPECT_EQ(never.WaitFor(receiver_.Fd(), POLLIN, 5s), WakeEvent::Wait::Ready);
        const auto r = batch.Receive(receiver_, 1);
        EXPECT_EQ(r.status, IOStatus::Ok);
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

// Datagrams the kernel coalesced: a sender's UDP_SEGMENT send reaches a coalescing socket over loopback
// unsplit, with the segment size alongside, as a GRO adapter would deliver a run of datagrams.
class CoalescedDatagramBatchTest : public DatagramBatchTest {
protected:
    void SetUp() override {
        DatagramBatchTest::SetUp();
        ASSERT_FALSE(receiver_.SetCoalescedReceive(true));
    }
    // Receives what was sent into slots 0..count-1 (loopback queues a datagram before its send returns).
    void ReceiveAll(DatagramBatch& batch, size_t count) {
        WakeEvent never;
        ASSERT_EQ(never.WaitFor(receiver_.Fd(), POLLIN, 5s), WakeEvent::Wait::Ready);
        ASSERT_EQ(batch.Receive(receiver_, count).bytes, count);
    }
    static Bytes SegmentOf(const Bytes& datagram, size_t size, size_t j) {
        const size_t end = std::min(datagram.size(), (j + 1) * size);
        return Bytes(datagram.begin() + static_cast<long>(j * size),
                     datagram.begin() + static_cast<long>(end));
    }
};

TEST_F(CoalescedDatagramBatchTest, SegmentsLandOnTheirAimedPiecesAndComeOutWholeInOrder) {
    constexpr size_t kHead = 8;
    constexpr size_t kSegment = 100;
    DatagramBatch batch(3, 1000, true);
    EXPECT_TRUE(batch.TakesCoalesced());
    EXPECT_GE(batch.Room(), 65535u);
    // Slot 0: three pieces exactly a segment's payload long, then scratch. Slot 1: pieces a byte longer, so
    // only the first segment lands. Slot 2: plain.
    std::vector<Bytes> exact(3, Bytes(kSegment - kHead, 0xEE));
    std::vector<Bytes> shortOnes(3, Bytes(kSegment - kHead + 1, 0xEE));
    const std::vector<std::span<uint8_t>> exactSpans(exact.begin(), exact.end());
    const std::vector<std::span<uint8_t>> shortSpans(shortOnes.begin(), shortOnes.end());
    batch.Scatter(0, kHead, exactSpans);
    batch.Scatter(1, kHead, shortSpans);
    batch.Plain(2);
    // Four whole segments and a shorter last one each.
    const Bytes datagrams[] = {Counting(4 * kSegment + 30, 1), Counting(4 * kSegment + 30, 2),
                               Counting(4 * kSegment + 30, 3)};
    for (const Bytes& d : datagrams) {
        ASSERT_TRUE(sender_.SendToSegmented(d, kSegment, target_).Ok());
    }
    ASSERT_NO_FATAL_FAILURE(ReceiveAll(batch, 3));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(batch.Truncated(i));
        EXPECT_EQ(batch.Length(i), datagrams[i].size());
        EXPECT_EQ(batch.SegmentSize(i), kSegment);
        EXPECT_EQ(batch.Segments(i), 5u);
        EXPECT_EQ(batch.Sender(i), from_);
    }
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_TRUE(batch.Landed(0, j)) << j;
        const Bytes segment = SegmentOf(datagrams[0], kSegment, j);
        EXPECT_EQ(Bytes(batch.Head(0, j).begin(), batch.Head(0, j).end()),
                  Bytes(segment.begin(), segment.begin() + kHead));
        EXPECT_EQ(batch.Placed(0, j).data(), exact[j].data());
        EXPECT_EQ(Bytes(batch.Placed(0, j).begin(), batch.Placed(0, j).end()),
                  Bytes(segment.begin() + kHead, segment.end()));
    }
    EXPECT_FALSE(batch.Landed(0, 3)) << "past the aimed pieces";
    EXPECT_TRUE(batch.Landed(1, 0));
    EXPECT_FALSE(batch.Landed(1, 1)) << "the second segment starts a byte before its head area";
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 5; ++j) {
            const auto segment = batch.Segment(i, j);
            EXPECT_EQ(Bytes(segment.begin(), segment.end()), SegmentOf(datagrams[i], kSegment, j))
                << i << " " << j;
        }
        const auto whole = batch.Gather(i);
        EXPECT_EQ(Bytes(whole.begin(), whole.end()), datagrams[i]) << i;
    }

    // Filled as the kernel did, the slot holds the same.
    std::vector<Bytes> again(3, Bytes(kSegment - kHead, 0xEE));
    const std::vector<std::span<uint8_t>> againSpans(again.begin(), again.end());
    batch.Scatter(0, kHead, againSpans);
    batch.Fill(0, datagrams[0], from_, kSegment);
    EXPECT_EQ(again, exact);
    EXPECT_EQ(batch.Segments(0), 5u);
    EXPECT_TRUE(batch.Landed(0, 2));
    EXPECT_EQ(Bytes(batch.Gather(0).begin(), batch.Gather(0).end()), datagrams[0]);
}

// A socket that stops coalescing still holds what it coalesced before, but the kernel no longer says its
// segment size: the datagram comes whole, and the size the caller sets afterwards splits it, the first
// segment where the slot was aimed. Whole, it is longer than the longest datagram taken; split, it is
// not. A size no shorter than the datagram leaves it whole, and so does a plain batch.
TEST_F(CoalescedDatagramBatchTest, WhatCameCoalescedBeforeCoalescingStoppedSplitsByTheSizeSetAfterwards) {
    constexpr size_t kSegment = 100;
    constexpr size_t kHead = 8;
    DatagramBatch batch(4, 250, true);
    Bytes placed(kSegment - kHead, 0xEE);
    batch.Scatter(0, kHead, placed);
    batch.PlainFrom(1);
    const Bytes before = Counting(3 * kSegment + 30, 1);
    ASSERT_TRUE(sender_.SendToSegmented(before, kSegment, target_).Ok());
    ASSERT_FALSE(receiver_.SetCoalescedReceive(false));
    const Bytes lone = Counting(kSegment, 2);
    ASSERT_TRUE(sender_.SendTo(lone, target_).Ok());
    ASSERT_NO_FATAL_FAILURE(ReceiveAll(batch, 2));
    ASSERT_EQ(batch.Length(0), before.size());
    EXPECT_EQ(batch.Segments(0), 1u) << "the kernel said the segment size after all";
    EXPECT_TRUE(batch.Truncated(0));
    batch.SetSegmentSize(0, kSegment);
    batch.SetSegmentSize(1, kSegment);
    EXPECT_FALSE(batch.Truncated(0));
    ASSERT_EQ(batch.Segments(0), 4u);
    EXPECT_TRUE(batch.Landed(0, 0));
    EXPECT_EQ(Bytes(placed.begin(), placed.end()), Bytes(before.begin() + kHead, before.begin() + kSegment));
    for (size_t j = 0; j < 4; ++j) {
        const auto segment = batch.Segment(0, j);
        EXPECT_EQ(Bytes(segment.begin(), segment.end()), SegmentOf(before, kSegment, j)) << j;
    }
    EXPECT_EQ(batch.Segments(1), 1u);
    EXPECT_EQ(Bytes(batch.Gather(1).begin(), batch.Gather(1).end()), lone);

    DatagramBatch plain(1, 1000);
    plain.Fill(0, before, from_);
    plain.SetSegmentSize(0, kSegment);
    EXPECT_EQ(plain.Segments(0), 1u);
}

TEST_F(CoalescedDatagramBatchTest, TheLargestDatagramsAreNeverCutButOverlongSegmentsAreDropped) {
    DatagramBatch batch(4, 1500, true);
    Bytes placed(1400, 0xEE);
    batch.Scatter(0, 8, placed);
    batch.Plain(1);
    batch.Plain(2);
    batch.Plain(3);
    // Nearly 64 KiB coalesced from 1408-byte segments (loopback splits a send of the largest UDP payload,
    // 65507 bytes); the largest payload sent alone, longer than the largest datagram taken; segments that
    // long; a lone datagram of the largest size.
    const Bytes coalesced = Counting(65000, 5);
    ASSERT_TRUE(sender_.SendToSegmented(coalesced, 1408, target_).Ok());
    ASSERT_TRUE(sender_.SendTo(Counting(65507, 6), target_).Ok());
    ASSERT_TRUE(sender_.SendToSegmented(Counting(3 * 1600, 7), 1600, target_).Ok());
    const Bytes largest = Counting(1500, 8);
    ASSERT_TRUE(sender_.SendTo(largest, target_).Ok());
    ASSERT_NO_FATAL_FAILURE(ReceiveAll(batch, 4));
    EXPECT_FALSE(batch.Truncated(0));
    EXPECT_EQ(batch.SegmentSize(0), 1408u);
    EXPECT_EQ(batch.Segments(0), (65000u + 1407) / 1408);
    EXPECT_EQ(Bytes(batch.Gather(0).begin(), batch.Gather(0).end()), coalesced);
    EXPECT_TRUE(batch.Truncated(1));
    EXPECT_EQ(batch.Segments(1), 1u);
    EXPECT_TRUE(batch.Truncated(2));
    EXPECT_EQ(batch.Segments(2), 3u);
    EXPECT_FALSE(batch.Truncated(3));
    EXPECT_EQ(Bytes(batch.Gather(3).begin(), batch.Gather(3).end()), largest);

    DatagramBatch roomy(1, 65535, true);
    const Bytes alone = Counting(65507, 9);
    ASSERT_TRUE(sender_.SendTo(alone, target_).Ok());
    ASSERT_NO_FATAL_FAILURE(ReceiveAll(roomy, 1));
    EXPECT_FALSE(roomy.Truncated(0));
    EXPECT_EQ(Bytes(roomy.Gather(0).begin(), roomy.Gather(0).end()), alone);
}

}  // namespace
