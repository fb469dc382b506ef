/*
 * Pins the wire format of GVSP packets and of the stream frame header by comparing built packets
 * with literal bytes and then parsing them back. A parsed packet header is handed on to the leader
 * or trailer parser, which reads the rest of the same bytes. The later GVSP tests use the builders
 * to make datagrams of several joined packets, and check how the borders between packets are found
 * from the headers alone. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gentl/gev/GVSPCodec.h"
#include "gentl/core/StreamFrameHeader.h"

namespace GVSP = zembrak::GenTL::GVSP;
using zembrak::GenTL::StreamFrameHeader;

TEST(GVSPCodecTest, StandardImageLeaderBytes) {
    GVSP::Leader leader;
    // One raw value holds both parts: 0x4001 goes out as 40 01 and is parsed back as the chunk
    // flag plus payload type 1.
    leader.type.raw = 0x4001;
    leader.timestamp = 0x0102030405060708;
    leader.pixelFormat = 0x01080001;
    leader.width = 640;
    leader.height = 480;
    leader.xPadding = 2;
    // The braces give block ID, packet ID and whether the extended ID header is used. The standard
    // header takes 8 bytes and the image leader 36 more, 44 in all.
    const auto p = GVSP::BuildImageLeader({0x1234, 0, false}, leader);
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x12, 0x34, 0x01, 0x00, 0x00, 0x00,  // status, block 0x1234, leader, packet 0
        0x00, 0x00, 0x40, 0x01,                          // reserved, payload type with chunk flag
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // timestamp
        0x01, 0x08, 0x00, 0x01,                          // Mono8
        0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0,  // 640 x 480
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // offsets
        0x00, 0x02, 0x00, 0x00};                         // padding
    // Comparing with literal bytes comes before parsing, because a builder and a parser that
    // shared the same mistake would still agree with each other.
    EXPECT_EQ(p, expected);
    const auto h = GVSP::ParseHeader(p);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->blockId, 0x1234u);
    EXPECT_EQ(h->format, GVSP::FORMAT_LEADER);
    const auto l = GVSP::ParseLeader(p, *h);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->type.chunk);
    EXPECT_EQ(l->type.payloadType, 1u);
    EXPECT_EQ(l->width, 640u);
    EXPECT_EQ(l->height, 480u);
    EXPECT_EQ(l->timestamp, 0x0102030405060708u);
    EXPECT_EQ(l->xPadding, 2u);
}

// With extended IDs the header grows from 8 to 20 bytes: the 0x80 bit is set in the format byte
// (0x83 for payload), the short block ID field stays zero, and the 64-bit block ID and 32-bit
// packet ID follow at offsets 8 and 16.
TEST(GVSPCodecTest, ExtendedPayloadAndTrailerBytes) {
    const std::vector<uint8_t> data = {0xAA, 0xBB};
    const auto p = GVSP::BuildPayload({0x0102030405060708, 0x00020003, true}, data);
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x00, 0x83, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,
                                           0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x02, 0x00, 0x03, 0xAA, 0xBB};
    EXPECT_EQ(p, expected);
    const auto h = GVSP::ParseHeader(p);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->extendedId);
    EXPECT_EQ(h->packetId, 0x00020003u);
    EXPECT_EQ(h->dataOffset, 20u);

    // The last argument is the optional chunk data length. Given, as here, it adds 4 bytes, so
    // this trailer has 20 bytes; without it a standard trailer has 16.
    const auto t = GVSP::BuildTrailer({7, 3, false}, 0x4001, 480, 64u);
    const std::vector<uint8_t> trailer = {0x00, 0x00, 0x00, 0x07, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00,
                                          0x40, 0x01, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x00, 0x40};
    EXPECT_EQ(t, trailer);
    const auto th = GVSP::ParseHeader(t);
    const auto parsed = GVSP::ParseTrailer(t, *th);
    ASSERT_TRUE(parsed && parsed->chunkDataLength);
    EXPECT_EQ(*parsed->chunkDataLength, 64u);
}

TEST(GVSPCodecTest, PayloadTypeMappingAndShortPackets) {
    struct Case {
        uint32_t gvsp;
        uint64_t genTL;
    } cases[] = {{1, 1}, {5, 5}, {6, 5}, {999, 998}, {1000, 1000}, {1001, 1001}, {0x3FFF, 0x3FFF}};
    // The cases sit on the edges of the mapping: 5 stays 5 while 6 becomes 5, and 999 becomes 998
    // while 1000 and above stay as they are.
    for (const auto& c : cases) {
        EXPECT_EQ(GVSP::MapPayloadType(c.gvsp), c.genTL) << c.gvsp;
    }
    // Nine bytes would be enough for a standard header, but 0x81 has the extended bit set and so
    // calls for 20. The length check has to look at that bit first.
    const std::vector<uint8_t> tooShort = {0, 0, 0, 1, 0x81, 0, 0, 0, 0};
    EXPECT_FALSE(GVSP::ParseHeader(tooShort)) << "extended-ID header cut short";
    // A standard leader of an extended-only type is not parsed.
    GVSP::Leader l;
    l.type.raw = 1001;
    auto p = GVSP::BuildImageLeader({1, 0, false}, l);
    // Bytes 10 and 11 hold the payload type, high byte first, so 0x03 0xE9 is 1001. Writing them
    // directly makes the packet carry this type whatever the builder put there.
    p[11] = 0xE9;  // 1001
    p[10] = 0x03;
    EXPECT_FALSE(GVSP::ParseLeader(p, *GVSP::ParseHeader(p)));
    // An image leader cut short is not parsed.
    p = GVSP::BuildImageLeader({1, 0, false}, GVSP::Leader{.type = {.raw = 1}});
    // Thirty of the 44 bytes keep the 8-byte header whole, so the header still parses and it is
    // the leader parser that must refuse.
    p.resize(30);
    EXPECT_FALSE(GVSP::ParseLeader(p, *GVSP::ParseHeader(p)));
}

// Datagrams coalesced from consecutive packets of a block, and single packets, taken without the size of
// their pieces.
TEST(GVSPCodecTest, CoalescedSegmentSizeFollowsThePacketHeaders) {
    // The byte count is that of the data without the header: 92 bytes make a standard packet of
    // 100, and 80 bytes make an extended one of 100 too.
    const auto payload = [](uint32_t packetId, size_t bytes, bool extended = false, uint64_t block = 7) {
        return GVSP::BuildPayload({block, packetId, extended}, std::vector<uint8_t>(bytes, 0x5A));
    };
    const auto join = [](std::initializer_list<std::vector<uint8_t>> packets) {
        std::vector<uint8_t> d;
        for (const auto& p : packets) {
            d.insert(d.end(), p.begin(), p.end());
        }
        return d;
    };
    // A header of block 7, packet 2 inside packet 1's data, 30 bytes in.
    std::vector<uint8_t> mimic = payload(1, 92);
    const auto inside = payload(2, 0);
    // Overwrites data without changing the length, so the packet stays 100 bytes. Cutting at 30
    // looks right at first, but a run of 30-byte packets would need another header at 60, where
    // there is only filler.
    std::copy(inside.begin(), inside.end(), mimic.begin() + 30);
    // The likely size is a hint, with 0 for none, and must not decide the result: payload packet 9
    // of 60 bytes and its 16-byte trailer give 60 although 100 was likely. An expected 0 means
    // that the datagram is not a run of packets.
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        size_t likely;
        size_t expected;
    };
    const Case cases[] = {
        {"three whole packets", join({payload(1, 92), payload(2, 92), payload(3, 92)}), 0, 100},
        {"the last one shorter", join({payload(1, 92), payload(2, 92), payload(3, 30)}), 100, 100},
        {"last payload packet and trailer, other size likely",
         join({payload(9, 52), GVSP::BuildTrailer({7, 10, false}, 1, 4, {})}), 100, 60},
        {"a long run, a shorter size likely",
         join({payload(1, 92), payload(2, 92), payload(3, 92), payload(4, 92), payload(5, 92), payload(6, 40)}), 60,
         100},
        {"extended IDs", join({payload(1, 80, true), payload(2, 80, true)}), 0, 100},
        {"a header in the data, more packets after", join({mimic, payload(2, 92), payload(3, 92)}), 0, 100},
        {"a single packet", payload(1, 92), 100, 0},
        {"a single packet with a header in its data where no run could hold it", mimic, 50, 0},
        {"a leader and the trailer of an empty block",
         join({GVSP::BuildImageLeader({7, 0, false}, {}), GVSP::BuildTrailer({7, 1, false}, 1, 0, {})}), 0, 44},
        {"next packet of another block", join({payload(1, 92), payload(2, 92, false, 8)}), 100, 0},
        {"packet IDs not consecutive", join({payload(1, 92), payload(3, 92)}), 100, 0},
        {"standard then extended", join({payload(1, 92), payload(2, 80, true)}), 100, 0},
        {"too short for a header", std::vector<uint8_t>(6, 0), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GVSP::CoalescedSegmentSize(c.datagram, c.likely), c.expected) << c.name;
    }
}

// A datagram split where the receive path would place it, its first packet's header apart from the rest:
// only one that ends in the trailer of the same block, next packet ID, may hold two packets.
TEST(GVSPCodecTest, MayEndInTrailerLooksForTheBlocksNextTrailerNearTheEnd) {
    const auto join = [](std::initializer_list<std::vector<uint8_t>> packets) {
        std::vector<uint8_t> d;
        for (const auto& p : packets) {
            d.insert(d.end(), p.begin(), p.end());
        }
        return d;
    };
    // Built without a chunk data length, so a standard trailer is 16 bytes long and an extended
    // one 28.
    const auto trailer = [](uint64_t block, uint32_t packetId, bool extended = false) {
        return GVSP::BuildTrailer({block, packetId, extended}, 1, 4, {});
    };
    // Packet 9's data, its last 16 bytes those of a trailer of block 7, packet 10: as long as a whole
    // packet, and two packets all the same.
    const std::vector<uint8_t> plain(300, 0x5A);
    // Filled with the trailer's format byte, so nearly every position looks like a trailer until
    // the block and packet IDs are compared as well.
    std::vector<uint8_t> data(300, 0x02);
    const auto inside = trailer(7, 10);
    std::copy(inside.begin(), inside.end(), data.end() - static_cast<std::ptrdiff_t>(inside.size()));
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        bool expected;
    };
    const Case cases[] = {
        {"last payload packet and trailer", join({GVSP::BuildPayload({7, 9, false}, plain), trailer(7, 10)}),
         true},
        {"a trailer as long as the rest of a whole packet", GVSP::BuildPayload({7, 9, false}, data), true},
        {"extended IDs", join({GVSP::BuildPayload({7, 9, true}, plain), trailer(7, 10, true)}), true},
        {"a leader and the trailer of an empty block",
         join({GVSP::BuildImageLeader({7, 0, false}, {}), trailer(7, 1)}), true},
        {"a single packet full of the trailer's format byte",
         GVSP::BuildPayload({7, 9, false}, std::vector<uint8_t>(300, 0x02)), false},
        {"the trailer of another block", join({GVSP::BuildPayload({7, 9, false}, plain), trailer(8, 10)}),
         false},
        {"a trailer of a later packet ID", join({GVSP::BuildPayload({7, 9, false}, plain), trailer(7, 11)}),
         false},
        {"a trailer farther from the end than a trailer reaches",
         join({GVSP::BuildPayload({7, 9, false}, data), std::vector<uint8_t>(GVSP::kTrailerReach, 0)}),
         false},
    };
    for (const Case& c : cases) {
        const auto datagram = std::span<const uint8_t>(c.datagram);
        // The split point follows the header in use, 8 bytes for standard IDs and 20 for extended
        // ones.
        const std::size_t head = GVSP::ParseHeader(datagram)->dataOffset;
        EXPECT_EQ(GVSP::MayEndInTrailer(datagram.first(head), datagram.subspan(head)), c.expected) << c.name;
        // A yes must be borne out by the segment search, which has to find the border even when
        // told that the whole datagram is the likely size. A no is not compared with it.
        if (c.expected) {
            EXPECT_NE(GVSP::CoalescedSegmentSize(datagram, datagram.size()), 0u) << c.name;
        }
    }
}

// This header is little-endian, unlike the GVSP packets above: width 0x0280 is stored as 80 02,
// and the block ID starts with its lowest byte, 0x88.
TEST(StreamFrameHeaderTest, BytesAndRoundTrip) {
    StreamFrameHeader h;
    h.chunkFlag = 1;
    h.payloadType = 6;
    h.width = 0x0280;
    h.height = 0x01E0;
    h.pixelFormat = 0x01080001;
    h.payloadSize = 1000;
    h.blockId = 0x1122334455667788;
    h.timestamp = 9;
    h.chunkDataSize = 64;
    // A negative value shows that the sign survives: -2 is stored as FE FF FF FF and must be
    // parsed back as -2.
    h.frameType = -2;
    h.triggerSource = 3;
    const auto b = h.Build();
    // Only the first 52 bytes, up to and including the trigger source, are compared; what Build
    // puts after them is not checked here.
    const std::vector<uint8_t> head(b.begin(), b.begin() + 52);
    const std::vector<uint8_t> expected = {
        'Z',  'B',  'K',  0x01, 0x06, 0, 0,    0,    0x80, 0x02, 0,    0,    0xE0, 0x01, 0, 0, 0x01, 0x00,
        0x08, 0x01, 0xE8, 0x03, 0,    0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 9, 0, 0,    0,
        0,    0,    0,    0,    0x40, 0, 0,    0,    0xFE, 0xFF, 0xFF, 0xFF, 3,    0,    0, 0};
    EXPECT_EQ(head, expected);
    const auto parsed = StreamFrameHeader::Parse(b);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->blockId, h.blockId);
    // Payload and chunk data together, 1000 + 64; the header's own size is not counted.
    EXPECT_EQ(parsed->TotalSize(), 1064u);
    EXPECT_EQ(parsed->frameType, -2);
    // Two ways to be refused: a wrong letter among the three that open the header, and a buffer of
    // 127 bytes, which is too short even though all the fields compared above lie within it.
    auto bad = b;
    bad[2] = 'X';
    EXPECT_FALSE(StreamFrameHeader::Parse(bad));
    EXPECT_FALSE(StreamFrameHeader::Parse(std::span(b).first(127)));
}
