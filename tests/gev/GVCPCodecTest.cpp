// GVCP codec against byte literals written from the GigE Vision tables (header, DISCOVERY, FORCEIP,
// register and memory access, PENDING_ACK), and the acceptance rule of discovery acknowledges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/GVCPDiscovery.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using Bytes = std::vector<uint8_t>;

// A span has no equality operator, so views are copied into a vector before EXPECT_EQ compares and
// prints them.
Bytes ToVector(std::span<const uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

// Each case pairs a built datagram with its full expected bytes, so a wrong length, byte order or
// stray byte fails under the name of its command.
TEST(GVCPCodec, CommandsMatchTheStandardLayouts) {
    struct Case {
        const char* name;
        Bytes built;
        Bytes expected;
    };
    const std::array<uint8_t, 4> value = {0x00, 0x00, 0x00, 0x02};
    const std::vector<uint32_t> twoRegisters = {0x0A00, 0x0938};
    const Bytes memory = {0xDE, 0xAD, 0xBE, 0xEF};
    // All numbers are big-endian. Bytes 4 and 5 hold the payload length without the 8-byte header,
    // and bytes 6 and 7 the request id. Two READREG addresses give 2 * 4 = 8, and WRITEMEM gives 4
    // address bytes plus 4 data bytes, also 8. The READMEM count 512 appears as 02 00 at the end.
    const Case cases[] = {
        {"DISCOVERY", GVCP::BuildDiscovery(0x1234), {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34}},
        {"READREG one",
         GVCP::BuildReadReg(0x0001, std::span<const uint32_t>(twoRegisters).first(1)),
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00}},
        {"READREG two",
         GVCP::BuildReadReg(0xFFFF, twoRegisters),
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x09, 0x38}},
        {"WRITEREG",
         GVCP::BuildWriteReg(0x0002, 0x0A00, value),
         {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {"READMEM",
         GVCP::BuildReadMem(0x0003, 0x00010000, 512),
         {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {"WRITEMEM",
         GVCP::BuildWriteMem(0x0004, 0x0000A000, memory),
         {0x42, 0x01, 0x00, 0x86, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0xA0, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.name;
    }
}

// Compares the whole datagram, then parses it back, so builder and parser are held to the same
// offsets.
TEST(GVCPCodec, ForceIPIsSixtyFourBytesWithFieldsAtTheirOffsets) {
    GVCP::ForceIPFields f;
    f.mac = {0x00, 0x11, 0x1C, 0xAA, 0xBB, 0xCC};
    f.address = {198, 18, 0, 77};
    f.mask = {255, 255, 255, 0};
    f.gateway = {198, 18, 0, 254};
    const auto datagram = GVCP::BuildForceIP(0xBEEF, f);
    // Starting from 64 zeros means the gaps between the fields are checked too: a builder that
    // left anything in them would fail.
    Bytes expected(64, 0);
    // The length 0x38 is 56, the 64 bytes less the 8-byte header.
    const Bytes head = {0x42, 0x11, 0x00, 0x04, 0x00, 0x38, 0xBE, 0xEF};
    std::copy(head.begin(), head.end(), expected.begin());
    // Offsets count from the start of the datagram, header included. The MAC fills bytes 10 to 15,
    // and the gateway, at 60 to 63, ends the datagram exactly.
    std::copy(f.mac.begin(), f.mac.end(), expected.begin() + 10);
    std::copy(f.address.begin(), f.address.end(), expected.begin() + 28);
    std::copy(f.mask.begin(), f.mask.end(), expected.begin() + 44);
    std::copy(f.gateway.begin(), f.gateway.end(), expected.begin() + 60);
    EXPECT_EQ(ToVector(datagram), expected);

    // The network families use their own command code in the same datagram.
    const auto family = GVCP::BuildForceIP(1, f, GVCP::FORCEIP_CMD_NETWORK_FAMILY);
    // The command code sits in bytes 2 and 3, so this variant carries 0x0100 where the plain one
    // has 0x0004.
    EXPECT_EQ(family[2], 0x01);
    EXPECT_EQ(family[3], 0x00);

    const auto parsed = GVCP::ParseCommand(datagram);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(parsed);
    const auto back = GVCP::ParseForceIP(*parsed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mac, f.mac);
    EXPECT_EQ(back->address, f.address);
    EXPECT_EQ(back->mask, f.mask);
    EXPECT_EQ(back->gateway, f.gateway);
}

// Acknowledges start with a 16-bit status where commands have their key and flags; the code,
// length and id keep their places.
TEST(GVCPCodec, AcknowledgesMatchTheStandardLayouts) {
    const Bytes value = {0x00, 0x00, 0x00, 0x01};
    const Bytes data = {0x4C, 0x6F};
    struct Case {
        const char* name;
        Bytes built;
        Bytes expected;
    };
    // The acknowledge code is the command code plus one, so BuildErrorAck is given WRITEREG_CMD
    // (0x82) and must answer with 0x83. An error carries its status in the first two bytes and no
    // payload, hence length 0. The READMEM_ACK length of 6 is the 4-byte address plus 2 data
    // bytes.
    const Case cases[] = {
        {"READREG_ACK",
         GVCP::BuildReadRegAck(0x0102, value),
         {0x00, 0x00, 0x00, 0x81, 0x00, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01}},
        {"WRITEREG_ACK",
         GVCP::BuildWriteRegAck(0x0102, 1),
         {0x00, 0x00, 0x00, 0x83, 0x00, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01}},
        {"READMEM_ACK",
         GVCP::BuildReadMemAck(0x0007, 0x200, data),
         {0x00, 0x00, 0x00, 0x85, 0x00, 0x06, 0x00, 0x07, 0x00, 0x00, 0x02, 0x00, 0x4C, 0x6F}},
        {"WRITEMEM_ACK",
         GVCP::BuildWriteMemAck(0x0008, 4),
         {0x00, 0x00, 0x00, 0x87, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04}},
        {"PENDING_ACK",
         GVCP::BuildPendingAck(0x0009, 2000),
         {0x00, 0x00, 0x00, 0x89, 0x00, 0x04, 0x00, 0x09, 0x00, 0x00, 0x07, 0xD0}},
        {"FORCEIP_ACK", GVCP::BuildForceIPAck(0x000A), {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A}},
        {"access denied",
         GVCP::BuildErrorAck(GVCP::WRITEREG_CMD, 0x000B, GVCP::STATUS_ACCESS_DENIED),
         {0x80, 0x06, 0x00, 0x83, 0x00, 0x00, 0x00, 0x0B}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.name;
    }
    const Bytes pendingBytes = GVCP::BuildPendingAck(9, 2000);
    const auto pending = GVCP::ParseAck(pendingBytes);
    ASSERT_TRUE(pending);
    // The 2000 travels as 07 D0 in the last two payload bytes and has to come back unchanged.
    EXPECT_EQ(GVCP::ParsePendingAck(*pending), 2000u);
}

// Offsets here count from the start of the payload; in the finished acknowledge each field lies 8
// bytes further on, behind the header.
TEST(GVCPCodec, DiscoveryPayloadFieldsSitWhereTheTableSays) {
    GVCP::DiscoveryIdentity id;
    id.mac = {0x00, 0x11, 0x1C, 0x01, 0x02, 0x03};
    id.classMarker = GVCP::kMarkerZBK;
    id.address = {198, 18, 0, 2};
    id.mask = {255, 255, 255, 0};
    id.gateway = {198, 18, 0, 1};
    id.manufacturer = "Vendor";
    id.model = "Model-X";
    id.version = "V1";
    id.serial = "0123456789ABCDEFGHIJ";  // longer than the field: cut to 15 characters and a zero
    id.userName = "left";
    const auto p = GVCP::BuildDiscoveryPayload(id);

    EXPECT_EQ(p[0], 0x00);
    EXPECT_EQ(p[1], 0x02);  // version 2.0
    EXPECT_EQ(p[4], 0x80);
    EXPECT_EQ(Bytes(p.begin() + 10, p.begin() + 16), Bytes({0x00, 0x11, 0x1C, 0x01, 0x02, 0x03}));
    // The class marker is little-endian: 0xF2000000 is stored 00 00 00 F2.
    EXPECT_EQ(Bytes(p.begin() + 32, p.begin() + 36), Bytes({0x00, 0x00, 0x00, 0xF2}));
    EXPECT_EQ(GVCP::PayloadClassMarker(p), GVCP::kMarkerZBK);
    EXPECT_EQ(Bytes(p.begin() + 36, p.begin() + 40), Bytes({198, 18, 0, 2}));
    EXPECT_EQ(Bytes(p.begin() + 52, p.begin() + 56), Bytes({255, 255, 255, 0}));
    EXPECT_EQ(Bytes(p.begin() + 68, p.begin() + 72), Bytes({198, 18, 0, 1}));
    // Building a string from the pointer stops at the first zero, so this also needs the text to
    // be zero-terminated inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[72])), "Vendor");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[104])), "Model-X");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[136])), "V1");
    // The serial field covers bytes 216 to 231. Of the 20 characters given, 15 are kept and byte
    // 231 is the terminator; the user name starting at 232 shows that the long serial did not
    // spill over.
    EXPECT_EQ(GVCP::PayloadText(p, 216, 16), "0123456789ABCDE");
    EXPECT_EQ(p[231], 0);
    EXPECT_EQ(GVCP::PayloadText(p, 232, 16), "left");

    const auto ack = GVCP::BuildDiscoveryAck(0x4321, p);
    // The 8-byte header plus the 248-byte payload makes 256, and 248 is the 0xF8 in the length
    // field below.
    ASSERT_EQ(ack.size(), 256u);
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 8), Bytes({0x00, 0x00, 0x00, 0x03, 0x00, 0xF8, 0x43, 0x21}));
}

// Starts from one good acknowledge and mostly spoils a single property per copy, so a refusal
// points to the check that made it.
TEST(GVCPCodec, OnlySuccessfulDiscoveryAcknowledgesAreTaken) {
    GVCP::DiscoveryIdentity id;
    id.serial = "S1";
    const auto payload = GVCP::BuildDiscoveryPayload(id);
    const Bytes good = GVCP::BuildDiscoveryAck(7, payload);

    Bytes padded = good;
    // The length field still says 248, so the 44 extra bytes lie outside the payload and must not
    // matter.
    padded.resize(300, 0xEE);
    Bytes errorStatus = good;
    errorStatus[0] = 0x80;
    errorStatus[1] = 0x01;
    Bytes wrongCode = good;
    wrongCode[3] = 0x81;
    Bytes wrongLength = good;
    // States 244 instead of 248 while the datagram keeps its 256 bytes, so only the length field
    // can give it away.
    wrongLength[5] = 0xF4;
    Bytes shortOne(good.begin(), good.begin() + 200);
    // One byte short of the full acknowledge, the boundary of the size check.
    Bytes cut(good.begin(), good.begin() + 255);
    const Bytes ownCommand = GVCP::BuildDiscovery(7);
    Bytes commandSized = ownCommand;
    // Without the padding, the 8-byte command would be refused for its size alone, and its header
    // would not be put to the test.
    commandSized.resize(256, 0);  // a command-keyed datagram as large as an acknowledge
    // Large enough and with a zero status, which reads as success, but its acknowledge code and
    // length are zero as well.
    const Bytes junk(400, 0x00);

    EXPECT_TRUE(GVCP::ParseDiscoveryAck(good));
    // Acceptance alone is not enough: the payload returned must equal the one that was packed.
    EXPECT_EQ(*GVCP::ParseDiscoveryAck(good), payload);
    EXPECT_TRUE(GVCP::ParseDiscoveryAck(padded)) << "trailing bytes after the stated length";
    const std::pair<const char*, const Bytes*> refused[] = {
        {"error status", &errorStatus},
        {"READREG_ACK code", &wrongCode},
        {"length 244", &wrongLength},
        {"200 bytes", &shortOne},
        {"255 bytes", &cut},
        {"own DISCOVERY", &ownCommand},
        {"256-byte command", &commandSized},
        {"zeros", &junk},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_FALSE(GVCP::ParseDiscoveryAck(*bytes)) << name;
    }
}

TEST(GVCPDiscovery, OnlyUnicastSendersCount) {
    const std::pair<uint32_t, bool> cases[] = {
        {0xC6120002, true},  {0x7F000001, true},  {0xA9FE0001, true},
        {0x00000000, false}, {0x00010203, false}, {0xE0000001, false},
        {0xEFFFFFFF, false}, {0xF0000001, false}, {0xFFFFFFFF, false},
    };
    for (const auto& [address, unicast] : cases) {
        EXPECT_EQ(zembrak::GenTL::GVCPDiscovery::IsUnicastSender(address), unicast) << std::hex << address;
    }
}

// Refusal happens at two levels: ParseCommand checks the header and the total size, and the parser
// for each command then checks the shape of its payload.
TEST(GVCPCodec, CommandParserRefusesBadHeadersAndPayloads) {
    const auto readReg = GVCP::BuildReadReg(1, std::vector<uint32_t>{0x0A00});
    Bytes badKey = readReg;
    badKey[0] = 0x43;
    // A command must be exactly as long as its length field says, so one byte more is refused as
    // well as one byte less. Discovery acknowledges are more lenient and allow trailing bytes.
    Bytes longer = readReg;
    longer.push_back(0);
    Bytes shorter(readReg.begin(), readReg.end() - 1);
    EXPECT_TRUE(GVCP::ParseCommand(readReg));
    EXPECT_FALSE(GVCP::ParseCommand(badKey));
    EXPECT_FALSE(GVCP::ParseCommand(longer));
    EXPECT_FALSE(GVCP::ParseCommand(shorter));
    // Three bytes cannot hold the 8-byte header, so the parser has to check the size before
    // reading the fields.
    EXPECT_FALSE(GVCP::ParseCommand(Bytes{0x42, 0x01, 0x00}));

    // Register and memory payloads of the wrong shape.
    // The parsed views point into the datagram, so each datagram is kept while its view is used.
    const Bytes oddBytes = GVCP::BuildCommand(1, GVCP::READREG_CMD, 1, Bytes{0, 0, 0x0A});
    const auto odd = GVCP::ParseCommand(oddBytes);
    ASSERT_TRUE(odd);
    // The header is consistent, so ParseCommand accepted it; the three payload bytes are too few
    // for a 4-byte register address.
    EXPECT_FALSE(GVCP::ParseReadReg(*odd));
    const Bytes halfWriteBytes = GVCP::BuildCommand(1, GVCP::WRITEREG_CMD, 1, Bytes{0, 0, 0x0A, 0});
    const auto halfWrite = GVCP::ParseCommand(halfWriteBytes);
    ASSERT_TRUE(halfWrite);
    // Four bytes hold the register address but leave no value to write.
    EXPECT_FALSE(GVCP::ParseWriteReg(*halfWrite));
    // Builders report arguments they cannot encode with an empty vector, here a block one byte
    // over the limit and below a read of no registers.
    EXPECT_TRUE(GVCP::BuildWriteMem(1, 0, Bytes(GVCP::kMaxMemoryBlock + 1)).empty());
    EXPECT_TRUE(GVCP::BuildReadReg(1, std::vector<uint32_t>{}).empty());

    // The data length of 3 shows that the codec itself does not insist on multiples of four.
    const Bytes memBytes = GVCP::BuildWriteMem(5, 0xA000, Bytes{1, 2, 3});
    const auto mem = GVCP::ParseCommand(memBytes);
    ASSERT_TRUE(mem);
    const auto write = GVCP::ParseWriteMem(*mem);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->address, 0xA000u);
    EXPECT_EQ(ToVector(write->data), Bytes({1, 2, 3}));

    // An acknowledge whose length field runs past the datagram is refused.
    Bytes ack = GVCP::BuildReadRegAck(1, Bytes{0, 0, 0, 1});
    // Claims 8 payload bytes where only 4 follow the header.
    ack[5] = 0x08;
    EXPECT_FALSE(GVCP::ParseAck(ack));
}

// Compares built payloads rather than identities, because SameCamera works on the bytes a camera
// sends.
TEST(GVCPCodec, SameCameraComparesSerialModelAndMAC) {
    GVCP::DiscoveryIdentity a;
    a.serial = "A";
    a.model = "M";
    a.mac = {1, 2, 3, 4, 5, 6};
    auto b = a;
    b.address = {10, 0, 0, 9};  // another address does not make another camera
    EXPECT_TRUE(GVCP::SameCamera(GVCP::BuildDiscoveryPayload(a), GVCP::BuildDiscoveryPayload(b)));
    // Only the last MAC byte differs, so the comparison has to cover the address to its end.
    b.mac[5] = 7;
    EXPECT_FALSE(GVCP::SameCamera(GVCP::BuildDiscoveryPayload(a), GVCP::BuildDiscoveryPayload(b)));
    // Restores the MAC first, so that the model is the only difference left.
    b = a;
    b.model = "N";
    EXPECT_FALSE(GVCP::SameCamera(GVCP::BuildDiscoveryPayload(a), GVCP::BuildDiscoveryPayload(b)));
}

}  // namespace
