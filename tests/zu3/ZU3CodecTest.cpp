// Byte-literal tests of the USB3 Vision control codec and the ZU3 unit header, and the parsing of the
// camera's endpoint and configuration descriptors.
#include <gtest/gtest.h>

#include <vector>

#include "gentl/zu3/CCyUSBEndPoint.h"
#include "gentl/zu3/U3VControlCodec.h"
#include "gentl/zu3/USBConfiguration.h"
#include "gentl/zu3/ZU3UnitCodec.h"

namespace U3V = zembrak::GenTL::U3V;
namespace ZU3Unit = zembrak::GenTL::ZU3Unit;
using Bytes = std::vector<uint8_t>;

// Pins the whole command: a 12-byte header and a 12-byte body, whose length appears as 0C 00. The
// request id 0x1234 goes out as 34 12, and the read length fills the last two bytes.
TEST(U3VControlCodec, ReadMemOfFourBytesAtZero) {
    const Bytes expected = {0x55, 0x33, 0x56, 0x43, 0x00, 0x00, 0x00, 0x08, 0x0C, 0x00, 0x34, 0x12,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
    EXPECT_EQ(U3V::BuildReadMem(0x1234, 0, 4), expected);
}

TEST(U3VControlCodec, ReadMemAddressAndLengthAreLittleEndian) {
    // The address needs more than 32 bits and the length has different bytes, so a cut address or
    // a swapped byte order would show.
    const Bytes bytes = U3V::BuildReadMem(0x0001, 0x0000000150000008ULL, 0x0100);
    const Bytes address(bytes.begin() + 12, bytes.begin() + 20);
    EXPECT_EQ(address, (Bytes{0x08, 0x00, 0x00, 0x50, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes[22], 0x00);
    EXPECT_EQ(bytes[23], 0x01);
}

TEST(U3VControlCodec, WriteMemIsPaddedToTheBlock) {
    const uint8_t data[4] = {0x01, 0x00, 0x00, 0x00};
    // The command proper takes 12 header, 8 address and 4 data bytes, 24 in all, and the other 40
    // of the block are zero. The length field still says 0x0C, that is 8 + 4, which lets
    // ParseCommand return 4 data bytes and leave the padding out.
    const Bytes bytes = U3V::BuildWriteMem(0x0007, 0x50000154, data, 64);
    ASSERT_EQ(bytes.size(), 64u);
    const Bytes head(bytes.begin(), bytes.begin() + 24);
    EXPECT_EQ(head, (Bytes{0x55, 0x33, 0x56, 0x43, 0x00, 0x00, 0x02, 0x08, 0x0C, 0x00, 0x07, 0x00,
                           0x54, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(std::all_of(bytes.begin() + 24, bytes.end(), [](uint8_t b) { return b == 0; }));
    const auto parsed = U3V::ParseCommand(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->address, 0x50000154u);
    EXPECT_EQ(parsed->data.size(), 4u);
}

TEST(U3VControlCodec, AcknowledgesAndTheirLimits) {
    const Bytes readAck = {0x55, 0x33, 0x56, 0x43, 0x00, 0x00, 0x01, 0x08,
                           0x04, 0x00, 0x34, 0x12, 0xDE, 0xAD, 0xBE, 0xEF};
    const auto ack = U3V::ParseAck(readAck);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->command, U3V::READMEM_ACK);
    EXPECT_EQ(ack->requestId, 0x1234);
    EXPECT_EQ(ack->status, 0);
    EXPECT_EQ(Bytes(ack->payload.begin(), ack->payload.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(U3V::BuildAck(0, U3V::READMEM_ACK, 0x1234, Bytes{0xDE, 0xAD, 0xBE, 0xEF}), readAck);

    // A length field that claims more than arrived, a cut header and a foreign prefix are refused.
    Bytes longer = readAck;
    // Claims 5 payload bytes where 4 follow. The next two cases are a header one byte short of its
    // 12, and a prefix whose fourth byte differs.
    longer[8] = 0x05;
    EXPECT_FALSE(U3V::ParseAck(longer));
    EXPECT_FALSE(U3V::ParseAck(std::span<const uint8_t>(readAck).first(11)));
    Bytes foreign = readAck;
    foreign[3] = 0x44;
    EXPECT_FALSE(U3V::ParseAck(foreign));

    // The time-out sits in the last two payload bytes, behind two zero bytes: 500 is 0x01F4 and
    // goes out as F4 01.
    const Bytes pending = {0x55, 0x33, 0x56, 0x43, 0x00, 0x00, 0x05, 0x08,
                           0x04, 0x00, 0x09, 0x00, 0x00, 0x00, 0xF4, 0x01};
    EXPECT_EQ(U3V::BuildPendingAck(9, 500), pending);
    const auto parsedPending = U3V::ParseAck(pending);
    ASSERT_TRUE(parsedPending);
    EXPECT_EQ(parsedPending->pendingTimeoutMs, 500);
    // A pending acknowledge without its time-out field is refused.
    Bytes shortPending = U3V::BuildAck(0, U3V::PENDING_ACK, 9, Bytes{0, 0});
    // The payload ends after the two leading bytes, just where the time-out would begin.
    EXPECT_FALSE(U3V::ParseAck(shortPending));
}

TEST(U3VControlCodec, CommandsThatDoNotFitAreRefused) {
    // Byte 8 is the low byte of the length field. The body of a READMEM is 12 bytes, so the two
    // values tried are one below and one above it.
    Bytes read = U3V::BuildReadMem(1, 0, 4);
    read[8] = 0x0B;  // too short for a READMEM body
    EXPECT_FALSE(U3V::ParseCommand(read));
    read[8] = 0x0D;  // longer than the bytes sent
    EXPECT_FALSE(U3V::ParseCommand(read));
}

TEST(ZU3UnitCodec, HeaderLiteral) {
    // Unit 3 of frame 0x01020304: 1008 payload bytes, width 640, height 482, Mono8 (code 3).
    const Bytes expected = {0x03, 0x00, 0xF0, 0x03, 0x23, 0x1E, 0x00, 0x0A,
                            0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
    ZU3Unit::Header h;
    h.unitIndex = 3;
    h.payloadLength = 1008;
    // The tag packs three numbers into 32 bits, with the width from bit 18, the height from bit 4
    // and the format code in the low four bits. Here 640 << 18 is 0x0A000000, 482 << 4 is 0x1E20,
    // and with code 3 the sum is 0x0A001E23, stored as 23 1E 00 0A.
    h.tag = ZU3Unit::MakeTag(640, 482, 3);
    h.frameId = 0x01020304;
    const auto built = ZU3Unit::BuildHeader(h);
    EXPECT_EQ(Bytes(built.begin(), built.end()), expected);
    const auto parsed = ZU3Unit::ParseHeader(expected);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(ZU3Unit::TagWidth(parsed->tag), 640u);
    EXPECT_EQ(ZU3Unit::TagHeight(parsed->tag), 482u);
    EXPECT_EQ(ZU3Unit::TagFormatCode(parsed->tag), 3u);
    EXPECT_EQ(parsed->frameId, 0x01020304u);
    // One byte less than the 16 of a header.
    EXPECT_FALSE(ZU3Unit::ParseHeader(std::span<const uint8_t>(expected).first(15)));
    EXPECT_FALSE(ZU3Unit::TagAt(expected, 9));
}

TEST(ZU3UnitCodec, FormatCodes) {
    struct Case {
        uint32_t code;
        uint32_t format;
        uint32_t bits;
    };
    const Case cases[] = {{1, 0x01080008, 8},   {2, 0x0110002E, 16},  {3, 0x01080001, 8},
                          {4, 0x01100007, 16},  {5, 0x0210003B, 16},  {6, 0x02180014, 24},
                          {7, 0x01080009, 8},   {8, 0x0108000A, 8},   {9, 0x0108000B, 8},
                          {10, 0x010C0059, 12}, {11, 0x010C0057, 12}, {12, 0x010C0055, 12},
                          {13, 0x010C0053, 12}, {14, 0x010C0047, 12}};
    for (const auto& c : cases) {
        const auto f = ZU3Unit::FormatForCode(c.code);
        ASSERT_TRUE(f) << c.code;
        EXPECT_EQ(f->pixelFormat, c.format) << c.code;
        // The bit count can be read from the format value itself, in bits 16 to 23: 0x010C0047
        // holds 0x0C there, which is 12.
        EXPECT_EQ(ZU3Unit::BitsPerPixel(f->pixelFormat), c.bits) << c.code;
    }
    // The known codes run from 1 to 14, so these are the neighbours on both sides. 15 is also the
    // largest code the four bits of the tag can carry.
    EXPECT_FALSE(ZU3Unit::FormatForCode(0));
    EXPECT_FALSE(ZU3Unit::FormatForCode(15));
}

TEST(ZU3UnitCodec, RowBytesFollowTheBitsPerPixel) {
    struct Case {
        uint64_t width;
        uint32_t format;
        uint64_t bytes;
    };
    // The row is width times bits, rounded up to whole bytes: 641 x 12 = 7692 bits are 961.5 bytes
    // and become 962, and a single 12-bit pixel takes 2. The last row uses 0x3FFF, the largest
    // width that fits the 14 bits of the tag.
    const Case cases[] = {
        {640, 0x01080001, 640},  // Mono8
        {640, 0x010C0047, 960},  // Mono12p
        {641, 0x010C0047, 962},  // a packed row ending inside a byte takes the whole byte
        {101, 0x010C0059, 152},  // BayerRG12p
        {1, 0x010C0047, 2},
        {640, 0x01100007, 1280},  // Mono16
        {640, 0x02180014, 1920},  // RGB8
        {0x3FFF, 0x02180014, 0x3FFF * 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZU3Unit::RowBytes(c.width, c.format), c.bytes) << c.width << " " << std::hex << c.format;
    }
}

TEST(USBEndPoint, MaximumPacketSize) {
    struct Case {
        Bytes endpoint;
        Bytes companion;
        uint32_t maxPacket;
        uint16_t perInterval;
    };
    // Burst and mult are stored as one less than their count. Burst 15 means 16 packets, 16 x 1024
    // = 16384. Without a companion, the size field 0x1400 carries 1024 in its low 11 bits and 2
    // extra packets above them, so 3 x 1024 = 3072.
    const Case cases[] = {
        // SuperSpeed bulk, 1024 bytes, burst 15.
        {{7, 5, 0x82, 2, 0x00, 0x04, 0}, {6, 0x30, 15, 0, 0, 0}, 16384, 1},
        // High-bandwidth isochronous, 3 packets of 1024 per interval.
        {{7, 5, 0x83, 1, 0x00, 0x14, 1}, {}, 3072, 3},
        // Isochronous with a companion: burst and mult multiply.
        {{7, 5, 0x84, 1, 0x00, 0x04, 1}, {6, 0x30, 1, 2, 0, 0}, 1024 * 2 * 3, 1},
    };
    for (const auto& c : cases) {
        CCyUSBEndPoint ep(nullptr, c.endpoint, c.companion);
        EXPECT_EQ(ep.MaxPacketSize(), c.maxPacket);
        EXPECT_EQ(ep.PacketsPerInterval(), c.perInterval);
    }
    // An endpoint without descriptors reports size 0 and refuses a transfer, also with no device
    // behind it.
    CCyUSBEndPoint none(nullptr, {}, {});
    EXPECT_EQ(none.MaxPacketSize(), 0u);
    uint64_t ticket = 0;
    EXPECT_FALSE(none.BeginTransfer({}, &ticket));
}

TEST(USBConfiguration, TwoAlternateSettingsOfOneInterface) {
    const Bytes block = {9, 2, 48, 0, 1,    1, 0,    0x80, 50, 9, 4,    0, 0,    1,    0xEF, 5,
                         0, 0, 7,  5, 0x81, 2, 0x00, 0x04, 0,  6, 0x30, 0, 0,    0,    0,    9,
                         4, 0, 1,  1, 0xEF, 5, 0,    0,    7,  5, 0x82, 2, 0x00, 0x02, 0};
    // Configuration 9, first setting 9 + 7 + 6 with its companion, second setting 9 + 7: 47 bytes.
    ASSERT_EQ(block.size(), 47u);
    USBConfiguration config(nullptr, block);
    ASSERT_EQ(config.AltInterfaces().size(), 2u);
    // Both entries belong to interface 0, so each reports the count of the whole interface and not
    // its own position.
    EXPECT_EQ(config.AltInterfaces()[0]->AltSettingCount(), 2);
    EXPECT_EQ(config.AltInterfaces()[1]->AltSettingCount(), 2);
    // The size field 0x0400 with burst 0 stays at one packet of 1024. The second endpoint has no
    // companion, and 0x0200 gives 512.
    EXPECT_EQ(config.AltInterfaces()[0]->EndPoint(0x81)->MaxPacketSize(), 1024u);
    EXPECT_EQ(config.AltInterfaces()[1]->EndPoint(0x82)->MaxPacketSize(), 512u);
}

TEST(USBConfiguration, DamagedLengthsEndTheWalk) {
    // A zero length, a length past the block and a total length past the bytes received.
    const std::vector<Bytes> blocks = {
        {9, 2, 40, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xEF, 5, 0, 0, 0, 5, 0x81, 2, 0, 4, 0},
        {9, 2, 30, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xEF, 5, 0, 0, 200, 5, 0x81, 2, 0, 4, 0},
        {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 31, 0xEF, 5, 0, 0, 7, 5, 0x81, 2, 0, 4, 0},
        {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50, 0xFF, 4},
        {5, 2},
    };
    for (const auto& block : blocks) {
        // The walk has to end for each block. A length of 0 would not move it forward, and a
        // length of 200 would carry it past the end.
        USBConfiguration config(nullptr, block);
        for (const auto& alt : config.AltInterfaces()) {
            // The interface descriptors claim 3 or 31 endpoints, but the bytes hold at most one
            // complete endpoint descriptor, so the claimed number must not decide how many are
            // listed.
            EXPECT_LE(alt->EndPoints().size(), 1u);
        }
    }
}
