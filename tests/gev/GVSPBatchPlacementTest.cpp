// Batches of GVSP datagrams received straight into the frame, without a socket: the batch is filled as
// the kernel would fill it (the datagram spread over each slot's aimed pieces), then dispatched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gentl/gev/GVSPBatchPlacement.h"
#include "gentl/gev/GVSPBlockAssembler.h"
#include "platform/DatagramBatch.h"
#include "tests/fuzz/FuzzStream.h"
#include "tests/gev/GVSPTestBlocks.h"

namespace {

using zembrak::GenTL::GVSPBatchPlacement;
using zembrak::GenTL::GVSPBlockAssembler;
using zembrak::platform::DatagramBatch;
using zembrak::platform::SocketAddress;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCamera = 0xC6120002;
const SocketAddress kFromCamera(kCamera, 20202);
const SocketAddress kFromOther(0xC6120009, 20202);
constexpr uint32_t kWidth = 100;
constexpr uint32_t kHeight = 40;
// One image row per packet.
constexpr size_t kStride = kWidth;

Bytes Pixels(uint8_t seed) {
    Bytes pixels(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return pixels;
}

// Leader, payload packets 1..40 (`stride` bytes each but the last), trailer.
std::vector<Bytes> Block(uint64_t id, const Bytes& pixels, size_t stride = kStride) {
    return zembrak::test::MonoBlock(id, pixels, kWidth, kHeight, stride);
}

class GVSPBatchPlacementTest : public ::testing::Test {
protected:
    GVSPBatchPlacementTest() {
        // The 16 KiB buffer only.
        stream_.Begin(0x8, 0);
        assembler_.Reset({kCamera, 0, 0, false});
    }
    ~GVSPBatchPlacementTest() override {
        assembler_.Abandon();
        stream_.End();
    }

    // One batch, as one recvmmsg would have filled it.
    void Batch(const std::vector<std::pair<Bytes, SocketAddress>>& datagrams) {
        placement_.Aim(batch_);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            batch_.Fill(i, datagrams[i].first, datagrams[i].second);
        }
        placement_.Dispatch(batch_, datagrams.size());
    }

    // The leader and packets 1..10 taken one by one: the block is open and its stride known.
    void OpenWithTenPackets(const std::vector<Bytes>& block, size_t stride = kStride) {
        for (size_t i = 0; i <= 10; ++i) {
            assembler_.Feed(block[i], kFromCamera);
        }
        const auto landing = assembler_.NextLanding();
        ASSERT_TRUE(landing);
        EXPECT_EQ(landing->firstPacketId, 11u);
        EXPECT_EQ(landing->stride, stride);
    }

    // One datagram the kernel coalesced from `packets` (all of the first one's size but the last).
    struct Coalesced {
        std::vector<Bytes> packets;
        SocketAddress from = kFromCamera;
    };
    // One receive into the coalescing batch, its first `slots` aimed at `perSlot` packets each (0: as many
    // as a slot holds).
    void CoalescedBatch(const std::vector<Coalesced>& datagrams, size_t slots = 1, size_t perSlot = 0) {
        placement_.Aim(coalescing_, slots, perSlot);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            Bytes joined;
            for (const Bytes& p : datagrams[i].packets) {
                joined.insert(joined.end(), p.begin(), p.end());
            }
            coalescing_.Fill(i, joined, datagrams[i].from, datagrams[i].packets.front().size());
        }
        EXPECT_EQ(placement_.Dispatch(coalescing_, datagrams.size()), 0u);
    }
    static std::vector<Bytes> Packets(const std::vector<Bytes>& block, size_t from, size_t to) {
        return std::vector<Bytes>(block.begin() + static_cast<long>(from),
                                  block.begin() + static_cast<long>(to));
    }

    void ExpectDelivered(const Bytes& pixels) {
        const auto delivered = stream_.TakeDelivered();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_FALSE(delivered[0].incomplete);
        EXPECT_TRUE(delivered[0].bytes == pixels);
    }

    static inline zembrak::fuzzing::FuzzStream stream_{true};
    GVSPBlockAssembler assembler_{stream_};
    GVSPBatchPlacement placement_{assembler_};
    DatagramBatch batch_{DatagramBatch::kMaxMessages, 1600};
    DatagramBatch coalescing_{4, 1600, true};
};

TEST_F(GVSPBatchPlacementTest, PacketsInOrderAreTakenWhereTheyLanded) {
    const Bytes pixels = Pixels(1);
    const auto block = Block(5, pixels);
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block));
    std::vector<std::pair<Bytes, SocketAddress>> rest;
    for (size_t i = 11; i < block.size(); ++i) {
        rest.emplace_back(block[i], kFromCamera);
    }
    Batch(rest);
    EXPECT_EQ(assembler_.Count().inPlace, 30u);
    ExpectDelivered(pixels);
}

TEST_F(GVSPBatchPlacementTest, DatagramsOutOfTheirPlaceLeaveTheBufferBeforeAnyIsPlaced) {
    // Packet 13 comes first and is placed over where packet 12's datagram landed: packet 12 must have
    // left the buffer by then. Another host's packets 14 and 15 land exactly where those belong, and a
    // repeated packet 5 and a leader land in the frame too.
    const Bytes pixels = Pixels(2);
    const auto block = Block(6, pixels);
    const auto junk = Block(6, Pixels(0xAA));
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block));
    std::vector<std::pair<Bytes, SocketAddress>> datagrams = {
        {block[13], kFromCamera}, {block[11], kFromCamera}, {block[12], kFromCamera},
        {junk[14], kFromOther},   {junk[15], kFromOther},   {block[5], kFromCamera},
        {junk[0], kFromOther},    {block[14], kFromCamera}, {block[15], kFromCamera}};
    for (size_t i = 16; i < block.size(); ++i) {
        datagrams.emplace_back(block[i], kFromCamera);
    }
    Batch(datagrams);
    ExpectDelivered(pixels);
}

TEST_F(GVSPBatchPlacementTest, ADatagramLongerThanTheLargestIsDroppedNotCut) {
    const Bytes pixels = Pixels(3);
    const auto block = Block(7, pixels);
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block));
    Bytes longer = block[11];
    longer.resize(1601, 0xEE);
    std::vector<std::pair<Bytes, SocketAddress>> datagrams = {{longer, kFromCamera}};
    for (size_t i = 11; i < block.size(); ++i) {
        datagrams.emplace_back(block[i], kFromCamera);
    }
    placement_.Aim(batch_);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        batch_.Fill(i, datagrams[i].first, datagrams[i].second);
    }
    EXPECT_EQ(placement_.Dispatch(batch_, datagrams.size()), 1u);
    ExpectDelivered(pixels);
}

// Coalesced runs of packets, the slot aimed at as many as it holds: a frame that the stride fills exactly
// comes with its trailer as the last, shorter segment; otherwise the shorter last payload packet ends
// the datagram and the trailer comes alone.
TEST_F(GVSPBatchPlacementTest, CoalescedPacketsInOrderAreTakenWhereTheyLandedWithTheTrailer) {
    const Bytes pixels = Pixels(4);
    const auto block = Block(8, pixels);
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block));
    CoalescedBatch({{Packets(block, 11, block.size())}});
    EXPECT_EQ(assembler_.Count().inPlace, 30u);
    ExpectDelivered(pixels);
}

TEST_F(GVSPBatchPlacementTest, CoalescedPacketsInOrderAreTakenWhereTheyLandedUpToAShorterLastOne) {
    const Bytes pixels = Pixels(4);
    constexpr size_t kShorterStride = 96;
    const auto block = Block(8, pixels, kShorterStride);
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block, kShorterStride));
    ASSERT_LT(block[block.size() - 2].size(), block[11].size());
    CoalescedBatch({{Packets(block, 11, block.size() - 1)}});
    CoalescedBatch({{Packets(block, block.size() - 1, block.size())}});
    EXPECT_EQ(assembler_.Count().inPlace, block.size() - 2 - 10);
    ExpectDelivered(pixels);
}

TEST_F(GVSPBatchPlacementTest, CoalescedDatagramsOtherThanAimedAtAreCopiedAndTheFrameStaysExact) {
    const Bytes pixels = Pixels(5);
    const auto block = Block(9, pixels);
    const auto otherBlock = Block(10, Pixels(0x55));
    const auto otherHost = Block(9, Pixels(0x77));
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block));
    // Another block's packets and another host's exact packet IDs land on the aimed places first; then
    // the camera's packets with 12 missing (13 onwards land on 12's place), and 12 later.
    CoalescedBatch({{Packets(otherBlock, 11, 20)}, {Packets(otherHost, 11, 20), kFromOther}}, 2);
    CoalescedBatch({{{block[11], block[13], block[14], block[15]}}});
    EXPECT_EQ(assembler_.Count().inPlace, 1u) << "packet 11 only";
    // Slots aimed at 16 and at 17: the first holds 12 and 17, the second 16 (on 17's place) and the rest.
    auto rest = Packets(block, 18, block.size());
    rest.insert(rest.begin(), block[16]);
    CoalescedBatch({{{block[12], block[17]}}, {rest}}, 2, 1);
    EXPECT_EQ(assembler_.Count().inPlace, 1u);
    ExpectDelivered(pixels);
}

TEST_F(GVSPBatchPlacementTest, ACoalescedDatagramLongerThanItsAimGoesOnFromScratch) {
    const Bytes pixels = Pixels(6);
    const auto block = Block(11, pixels);
    ASSERT_NO_FATAL_FAILURE(OpenWithTenPackets(block));
    // Slot 0 aimed at 11..15 and slot 1 at 16..20: slot 0 holds 11..30, slot 1 the rest.
    CoalescedBatch({{Packets(block, 11, 31)}, {Packets(block, 31, block.size())}}, 2, 5);
    EXPECT_EQ(assembler_.Count().inPlace, 5u);
    ExpectDelivered(pixels);
    EXPECT_EQ(placement_.CoalescedPackets(), 31u) << "packets 11..40 and the trailer";
}

}  // namespace
