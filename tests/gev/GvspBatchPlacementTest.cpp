// Batches of GVSP datagrams received straight into the frame, without a socket: the batch is filled as
// the kernel would fill it (the datagram spread over each slot's aimed pieces), then dispatched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gentl/impl/GvspBatchPlacement.h"
#include "gentl/impl/GvspBlockAssembler.h"
#include "gentl/impl/GvspCodec.h"
#include "platform/DatagramBatch.h"
#include "tests/fuzz/FuzzStream.h"

namespace {

namespace Gvsp = zembrak::GenTL::Gvsp;
using zembrak::GenTL::GvspBatchPlacement;
using zembrak::GenTL::GvspBlockAssembler;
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

// Leader, payload packets 1..40, trailer.
std::vector<Bytes> Block(uint64_t id, const Bytes& pixels) {
    Gvsp::Leader leader;
    leader.type.raw = Gvsp::PAYLOAD_IMAGE;
    leader.pixelFormat = 0x01080001;
    leader.width = kWidth;
    leader.height = kHeight;
    std::vector<Bytes> packets{Gvsp::BuildImageLeader({id, 0, false}, leader)};
    uint32_t packet = 1;
    for (size_t at = 0; at < pixels.size(); at += kStride, ++packet) {
        packets.push_back(Gvsp::BuildPayload({id, packet, false}, std::span(pixels).subspan(at, kStride)));
    }
    packets.push_back(Gvsp::BuildTrailer({id, packet, false}, Gvsp::PAYLOAD_IMAGE, kHeight, {}));
    return packets;
}

class GvspBatchPlacementTest : public ::testing::Test {
protected:
    GvspBatchPlacementTest() {
        // The 16 KiB buffer only.
        stream_.Begin(0x8, 0);
        assembler_.Reset({kCamera, 0, 0, false});
    }
    ~GvspBatchPlacementTest() override {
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
    void OpenWithTenPackets(const std::vector<Bytes>& block) {
        for (size_t i = 0; i <= 10; ++i) {
            assembler_.Feed(block[i], kFromCamera);
        }
        const auto landing = assembler_.NextLanding();
        ASSERT_TRUE(landing);
        EXPECT_EQ(landing->firstPacketId, 11u);
        EXPECT_EQ(landing->stride, kStride);
    }

    void ExpectDelivered(const Bytes& pixels) {
        const auto delivered = stream_.TakeDelivered();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_FALSE(delivered[0].incomplete);
        EXPECT_TRUE(delivered[0].bytes == pixels);
    }

    static inline zembrak::fuzzing::FuzzStream stream_{true};
    GvspBlockAssembler assembler_{stream_};
    GvspBatchPlacement placement_{assembler_};
    DatagramBatch batch_{DatagramBatch::kMaxMessages, 1600};
};

TEST_F(GvspBatchPlacementTest, PacketsInOrderAreTakenWhereTheyLanded) {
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

TEST_F(GvspBatchPlacementTest, DatagramsOutOfTheirPlaceLeaveTheBufferBeforeAnyIsPlaced) {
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

TEST_F(GvspBatchPlacementTest, ADatagramLongerThanTheLargestIsDroppedNotCut) {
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

}  // namespace
