// The GigE Vision control channel against the simulated camera on loopback: the exact command bytes
// (and tshark's reading of them), chunked and word-aligned memory reads that rebuild the zipped
// description byte for byte, retries, time-outs, PENDING_ACK, status codes, stale and malformed
// acknowledges, the URL and port queries, and transactions from several threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/PortGEV.h"
#include "platform/ByteOrder.h"
#include "sim/gev/GEVSimStoredZip.h"
#include "tests/gev/GVCPCapture.h"
#include "tests/gev/LoopbackCamera.h"
#include "tests/gev/Tshark.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace std::chrono_literals;
using namespace zembrak::GenTL;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimConfig;
using zembrak::sim::GEVSimFaults;
using zembrak::sim::GEVSimRegisterMap;
using zembrak::testing::LoopbackCamera;
using Bytes = std::vector<uint8_t>;

// Gives each test a simulated camera of its own and an open port to it. The helpers work on both
// ends: some call the port as a client would, others look into the camera or change its behaviour,
// so a test can compare what the port reported with what reached the camera.
class PortGEVTest : public ::testing::Test {
protected:
    // SetUp runs this with the defaults; a test calls it again when it needs another
    // configuration. The new camera is built before the old one is released, so for a moment both
    // exist, each on an address it has claimed.
    void Start(const std::function<void(GEVSimConfig&)>& adjust = {}) {
        camera_ = std::make_unique<LoopbackCamera>(adjust);
        ASSERT_TRUE(camera_->Started());
        port_ = std::make_unique<PortGEV>(camera_->Record());
        ASSERT_EQ(port_->Open(), GC_ERR_SUCCESS);
    }
    void SetUp() override { Start(); }

    zembrak::sim::GEVSimCamera& Sim() { return camera_->Camera(); }

    int32_t Read(uint64_t address, Bytes& out) {
        uint64_t size = out.size();
        return port_->Read(address, out.data(), &size);
    }
    // Decodes the word as big-endian, the order in which the port hands over the camera's bytes.
    // The value is set even when the read fails, so look at the return code first. The 0xEE
    // filling makes a buffer the port left alone show up as 0xEEEEEEEE.
    int32_t ReadWord(uint32_t address, uint32_t& value) {
        Bytes raw(4, 0xEE);
        const int32_t rc = Read(address, raw);
        value = zembrak::platform::LoadBE32(raw, 0);
        return rc;
    }
    int32_t Write(uint64_t address, const Bytes& data) {
        uint64_t size = data.size();
        return port_->Write(address, data.data(), &size);
    }
    // The commands the camera received, in order.
    std::vector<Bytes> Commands() {
        std::vector<Bytes> out;
        for (const auto& entry : Sim().Log()) {
            out.push_back(entry.datagram);
        }
        return out;
    }
    size_t Count(uint16_t command) { return Sim().CountCommands(command); }
    void Faults(const GEVSimFaults& faults) { Sim().SetFaults(faults); }
    // Writes a URL register's text the way the camera keeps it (zero-padded to 512 bytes).
    void PutURL(uint32_t address, const std::string& text) {
        std::array<uint8_t, 512> bytes{};
        // The text may have at most 512 bytes, because its full length is copied. The zeros after
        // it end the string and wipe what a longer, earlier URL left in the register.
        std::memcpy(bytes.data(), text.data(), text.size());
        for (uint32_t i = 0; i < bytes.size(); i += 4) {
            // The register map takes words, so four characters are packed big-endian: "Loca"
            // becomes 0x4C6F6361.
            Sim().Registers().SetU32(address + i, zembrak::platform::LoadBE32(bytes, i));
        }
    }

    // The exchange so far (each command, then its answer) as a capture file for tshark; its path.
    std::string CaptureExchange(const char* name) {
        const auto commands = Commands();
        const auto answers = Sim().Sent();
        // Commands and answers are paired by index, so the capture makes sense only for an
        // exchange in which each command got exactly one answer.
        EXPECT_EQ(commands.size(), answers.size());
        return zembrak::testing::WriteGVCPCapture(name, SocketAddress(0x7F000001, 50000),
                                                  SocketAddress(camera_->Address(), GVCP::kPort), commands,
                                                  answers);
    }

    // Declared before port_, so that on destruction the port goes first, while the camera it talks
    // to still exists.
    std::unique_ptr<LoopbackCamera> camera_;
    std::unique_ptr<PortGEV> port_;
};

// Another process whose ID agrees with ours modulo 250 holds the addresses a camera here would take; the
// camera moves on to the one left free and answers there.
TEST(LoopbackCameraTest, AnAddressAnotherProcessHoldsIsPassedOver) {
    // The temporary camera serves to learn this process's subnet. It is destroyed at the end of
    // the statement and gives its claim up again.
    const uint32_t subnet = LoopbackCamera().Address() & 0xFFFFFF00u;
    std::vector<zembrak::platform::Socket> held;
    const uint32_t free = subnet | 77u;
    for (uint32_t host = 1; host <= 250; ++host) {
        std::error_code ec;
        auto claim = zembrak::platform::Socket::UDP(ec);
        ASSERT_FALSE(ec);
        // Host 77 is left unbound by the short circuit. A failed Bind is no error here: somebody
        // else holds that address, which blocks it just as well.
        if (host != 77u && !claim.Bind(SocketAddress(subnet | host, LoopbackCamera::kClaimPort))) {
            held.push_back(std::move(claim));
        }
    }
    ASSERT_FALSE(held.empty());
    // The constructor tries 250 successive counter values, and the modulo maps them to the hosts 1
    // to 250, each once. Wherever the counter stands, it therefore reaches 77 before the attempts
    // run out.
    LoopbackCamera camera;
    ASSERT_TRUE(camera.Started());
    EXPECT_EQ(camera.Address(), free);
    PortGEV port(camera.Record());
    ASSERT_EQ(port.Open(), GC_ERR_SUCCESS);
    Bytes raw(4);
    uint64_t size = raw.size();
    EXPECT_EQ(port.Read(GEVSimRegisterMap::kCurrentIP, raw.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(zembrak::platform::LoadBE32(raw, 0), free);
}

// Pins down which command the port picks. One aligned word goes out as READREG or WRITEREG (0x80,
// 0x82), eight bytes as READMEM or WRITEMEM (0x84, 0x86), and the unaligned two-byte read as a
// READMEM of the word around it.
TEST_F(PortGEVTest, CommandsGoOutByteForByte) {
    Bytes ccp(4);
    ASSERT_EQ(Read(0x0A00, ccp), GC_ERR_SUCCESS);
    Bytes frequency(8);
    ASSERT_EQ(Read(0x093C, frequency), GC_ERR_SUCCESS);
    EXPECT_EQ(frequency, (Bytes{0x00, 0x00, 0x00, 0x00, 0x3B, 0x9A, 0xCA, 0x00}));  // 1 GHz, camera order
    ASSERT_EQ(Write(0xA000, Bytes{0x12, 0x34, 0x56, 0x78}), GC_ERR_SUCCESS);
    ASSERT_EQ(Write(0xA004, Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04}), GC_ERR_SUCCESS);
    // Two bytes in the middle of a word: the camera is asked for the whole word only.
    Bytes two(2);
    // 0xA005 is rounded down to 0xA004, where the previous write left DE AD BE EF; the bytes at
    // offsets 1 and 2 of that word are AD BE.
    ASSERT_EQ(Read(0xA005, two), GC_ERR_SUCCESS);
    EXPECT_EQ(two, (Bytes{0xAD, 0xBE}));

    // Each datagram starts with 0x42, the flag asking for an acknowledge, the command, the payload
    // length and the request id. The ids run from 1 to 5 because the port is new and each
    // transaction takes the next one.
    const std::vector<Bytes> expected = {
        {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00},
        {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x09, 0x3C, 0x00, 0x00, 0x00, 0x08},
        {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0xA0, 0x00, 0x12, 0x34, 0x56, 0x78},
        {0x42, 0x01, 0x00, 0x86, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x00,
         0xA0, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04},
        {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x05, 0x00, 0x00, 0xA0, 0x04, 0x00, 0x00, 0x00, 0x04},
    };
    EXPECT_EQ(Commands(), expected);
    // Looks into the camera directly, so that the write is not judged by the port's own reading.
    EXPECT_EQ(Sim().Registers().ReadU32(0xA000), 0x12345678u);
}

// Lets an independent dissector read the datagrams. A mistake shared by the port and the simulated
// camera would pass the other tests, but not this one.
TEST_F(PortGEVTest, TsharkReadsTheExchange) {
    Bytes ccp(4);
    ASSERT_EQ(Read(0x0A00, ccp), GC_ERR_SUCCESS);
    ASSERT_EQ(Write(0x0A00, Bytes{0, 0, 0, 2}), GC_ERR_SUCCESS);
    Bytes block(12);
    ASSERT_EQ(Read(GEVSimRegisterMap::kDescriptionAddress, block), GC_ERR_SUCCESS);

    ASSERT_EQ(Commands().size(), 3u);
    const std::string path = CaptureExchange("gvcp_port");
    const auto rows = zembrak::testing::TsharkFields(
        path, "gvcp",
        {"gvcp.cmd.command", "gvcp.cmd.flags", "gvcp.cmd.req_id", "gvcp.ack", "gvcp.cmd.status",
         "gvcp.cmd.readreg.bootstrapregister", "gvcp.cmd.writereg.bootstrapregister",
         "gvcp.cmd.readmem.address", "gvcp.cmd.readmem.count"});
    // Removed before the assertions, so that a failing comparison leaves no capture file behind.
    std::remove(path.c_str());
    // tshark matches each acknowledge to its command by request id and shows the register there too; it
    // reads the READMEM address from the acknowledge, which echoes it.
    const std::vector<std::vector<std::string>> expected = {
        {"0x0080", "0x01", "0x0001", "", "", "0x00000a00", "", "", ""},
        {"", "", "0x0001", "0x0081", "0x0000", "0x00000a00", "", "", ""},
        {"0x0082", "0x01", "0x0002", "", "", "", "0x00000a00", "", ""},
        {"", "", "0x0002", "0x0083", "0x0000", "", "", "", ""},
        {"0x0084", "0x01", "0x0003", "", "", "", "", "", "0x000c"},
        {"", "", "0x0003", "0x0085", "0x0000", "", "", "0x00010000", ""},
    };
    ASSERT_EQ(rows.size(), expected.size()) << "tshark must dissect every datagram as GVCP";
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], expected[i]) << "packet " << i + 1;
    }
}

// Cameras take WRITEMEM only on whole 32-bit words (the simulated one refuses anything else with
// STATUS_BAD_ALIGNMENT). A write off whole words reads the words around its bytes and writes them whole,
// so the neighbouring bytes keep their values; tshark confirms every WRITEMEM on the wire is whole words.
TEST_F(PortGEVTest, WritesOffWholeWordsGoOutAsWholeWords) {
    const uint32_t base = GEVSimRegisterMap::kDeviceSpecificBase;
    Bytes image(0x600);
    for (size_t i = 0; i < image.size(); ++i) {
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a byte that
        // lands in the wrong place shows up.
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (uint32_t i = 0; i < image.size(); i += 4) {
        Sim().Registers().SetU32(base + i, zembrak::platform::LoadBE32(image, i));
    }
    struct Case {
        uint32_t offset;
        size_t count;
        // The transactions it takes: reads of the words around, then writes.
        std::vector<uint16_t> commands;
    };
    using enum GVCP::Command;
    // A word that the write covers in part has to be read first. Offset 3 with 2 bytes touches the
    // words at 0 and 4, both in part: two reads, then one WRITEMEM of 8 bytes. Offset 0x20 with 6
    // bytes covers its first word fully, so one read is enough. Offset 0x51 with 1300 bytes widens
    // to 0x50 up to 0x568, that is 1304 bytes, sent as 512, 512 and 280.
    const std::vector<Case> cases = {
        {1, 2, {READREG_CMD, WRITEREG_CMD}},
        {7, 1, {READREG_CMD, WRITEREG_CMD}},
        {0x10, 2, {READREG_CMD, WRITEREG_CMD}},
        {3, 2, {READREG_CMD, READREG_CMD, WRITEMEM_CMD}},
        {0x20, 6, {READREG_CMD, WRITEMEM_CMD}},
        {0x32, 8, {READREG_CMD, READREG_CMD, WRITEMEM_CMD}},
        {0x42, 2, {READREG_CMD, WRITEREG_CMD}},
        {0x44, 3, {READREG_CMD, WRITEREG_CMD}},
        {0x51, 1300, {READREG_CMD, READREG_CMD, WRITEMEM_CMD, WRITEMEM_CMD, WRITEMEM_CMD}},
    };
    uint8_t next = 0xC0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        Sim().ClearLog();
        Bytes data(c.count);
        for (uint8_t& b : data) {
            b = next++;
        }
        ASSERT_EQ(Write(base + c.offset, data), GC_ERR_SUCCESS);
        // Makes the same change in the local copy, which thus stays the expected content of the
        // whole register range. The comparison after the loop then finds a neighbouring byte that
        // any of the cases damaged.
        std::copy(data.begin(), data.end(), image.begin() + c.offset);
        std::vector<uint16_t> sent;
        for (const Bytes& command : Commands()) {
            const auto parsed = GVCP::ParseCommand(command);
            ASSERT_TRUE(parsed);
            sent.push_back(parsed->header.command);
            if (parsed->header.command == WRITEMEM_CMD) {
                const auto write = GVCP::ParseWriteMem(*parsed);
                ASSERT_TRUE(write);
                EXPECT_EQ(write->address % 4, 0u);
                EXPECT_EQ(write->data.size() % 4, 0u);
            }
        }
        EXPECT_EQ(sent, c.commands);
        for (const Bytes& answer : Sim().Sent()) {
            const auto ack = GVCP::ParseAck(answer);
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->header.status, GVCP::STATUS_SUCCESS);
        }
    }
    Bytes now(image.size());
    for (uint32_t i = 0; i < now.size(); i += 4) {
        zembrak::platform::StoreBE32(now, i, Sim().Registers().ReadU32(base + i));
    }
    EXPECT_EQ(now, image);
    // A write of nothing sends nothing.
    Sim().ClearLog();
    uint64_t none = 0;
    // The odd address matters: the handling of partial words must not read the surrounding word
    // when there is nothing to write.
    EXPECT_EQ(port_->Write(base + 1, image.data(), &none), GC_ERR_SUCCESS);
    EXPECT_TRUE(Commands().empty());

    // Two more writes through tshark's GVCP dissector: whole words only, every one accepted.
    Sim().ClearLog();
    ASSERT_EQ(Write(base + 0x81, Bytes(1030, 0x5A)), GC_ERR_SUCCESS);
    ASSERT_EQ(Write(base + 0x6, Bytes(1, 0xA5)), GC_ERR_SUCCESS);
    const auto wire = zembrak::testing::TsharkGVCPWrites("gvcp_port_words", SocketAddress(0x7F000001, 50000),
                                                         SocketAddress(camera_->Address(), GVCP::kPort),
                                                         Commands(), Sim().Sent());
    // 1030 bytes from 0x81 end at 0x487, which widens to 0x80 up to 0x488: 1032 bytes, or 512 +
    // 512 + 8. The one-byte write is missing from this list because it goes out as a WRITEREG.
    EXPECT_EQ(wire.writeMemDataLengths, (std::vector<uint64_t>{512, 512, 8}));
    // Seven acknowledges: two reads and three writes for the long write, one read and one write
    // for the single byte.
    EXPECT_EQ(wire.ackStatuses, std::vector<std::string>(7, "0x0000"));
}

// When the word around a partial write cannot be read, nothing is written.
TEST_F(PortGEVTest, ReadBeforeAPartialWordFailsTheWriteWithoutWriting) {
    // The error is limited to READREG, so a write command would have been accepted had the port
    // sent one. The zero count below therefore shows that the port itself stopped.
    Faults({.onlyCommand = GVCP::READREG_CMD, .errorStatus = GVCP::STATUS_INVALID_ADDRESS});
    EXPECT_EQ(Write(GEVSimRegisterMap::kDeviceSpecificBase + 1, Bytes{1, 2}), GC_ERR_ERROR);
    EXPECT_EQ(Count(GVCP::WRITEREG_CMD) + Count(GVCP::WRITEMEM_CMD), 0u);
}

// Checks the chunking from both ends: the data must come back in the right order, and the camera's
// log must show the exact addresses and counts.
TEST_F(PortGEVTest, LargeReadGoesInChunksOf512) {
    const uint32_t base = GEVSimRegisterMap::kDeviceSpecificBase;
    for (uint32_t i = 0; i < 1300; i += 4) {
        // The odd multiplier gives each word a value of its own, so a chunk stored at the wrong
        // place cannot match.
        Sim().Registers().SetU32(base + i, 0x01000193u * i);
    }
    Bytes data(1300);
    ASSERT_EQ(Read(base, data), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < 1300; i += 4) {
        ASSERT_EQ(zembrak::platform::LoadBE32(data, i), 0x01000193u * i) << i;
    }
    std::vector<std::pair<uint32_t, uint16_t>> reads;
    for (const auto& entry : Sim().Log()) {
        const auto command = GVCP::ParseCommand(entry.datagram);
        ASSERT_TRUE(command);
        const auto read = GVCP::ParseReadMem(*command);
        ASSERT_TRUE(read);
        reads.emplace_back(read->address, read->count);
    }
    // 1300 bytes are two full chunks and a remainder of 276, with each address moved on by the
    // bytes already read.
    EXPECT_EQ(reads, (std::vector<std::pair<uint32_t, uint16_t>>{
                         {base, 512}, {base + 512, 512}, {base + 1024, 276}}));
}

TEST_F(PortGEVTest, ZippedDescriptionReassemblesByteForByte) {
    // A description whose size is no multiple of 4 or of any chunk size.
    std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription>";
    for (int i = 0; xml.size() < 5001; ++i) {
        xml += "<!-- filler " + std::to_string(i * 7919 % 1000) + " -->";
    }
    const auto build = [&] {
        return zembrak::sim::GEVSimStoredZip::Build(
            "Cam.xml", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    };
    auto zip = build();
    // Grows the text until the zip's length leaves a remainder of 3 when divided by 4. The last
    // read then ends one byte short of a whole word, and the extra byte must not reach the
    // caller's buffer.
    while (zip.size() % 4 != 3) {
        xml += ' ';
        zip = build();
    }
    // Replaces the camera from SetUp by one that serves this zip; the port is opened anew against
    // it.
    Start([&](GEVSimConfig& c) {
        c.descriptionFile = zip;
        c.descriptionFileName = "Cam.zip";
    });

    int32_t type = 0;
    uint64_t address = 0;
    uint64_t fileSize = 0;
    // The size is passed by pointer, so it is set again before each query to the room the caller
    // offers.
    uint64_t size = 8;
    ASSERT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    size = 8;
    ASSERT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, &fileSize, &size), GC_ERR_SUCCESS);
    char name[64] = {};
    size = sizeof name;
    ASSERT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILENAME, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "Cam.zip");
    EXPECT_EQ(address, GEVSimRegisterMap::kDescriptionAddress);
    // Has to hold before going on, since the buffers below are sized by the value the port
    // reported.
    ASSERT_EQ(fileSize, zip.size());

    // In 256-byte pieces as the camera layer reads it, and in one call.
    Bytes pieces(fileSize);
    for (uint64_t at = 0; at < fileSize; at += 256) {
        // The last piece takes what is left, which is no multiple of 4, so the port has to round
        // the request up and cut the answer.
        uint64_t n = std::min<uint64_t>(256, fileSize - at);
        ASSERT_EQ(port_->Read(address + at, pieces.data() + at, &n), GC_ERR_SUCCESS) << at;
    }
    EXPECT_EQ(pieces, zip);
    Bytes whole(fileSize);
    ASSERT_EQ(Read(address, whole), GC_ERR_SUCCESS);
    EXPECT_EQ(whole, zip);
    // These four bytes are the signature of a zip's local file header, so the data is recognisable
    // as a zip in its own right.
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), (Bytes{'P', 'K', 3, 4}));
}

// A camera that sends nothing at all ends in GC_ERR_ERROR; GC_ERR_TIMEOUT is the result when
// unrelated datagrams keep coming, as in OnlyUnrelatedTrafficTimesOut.
TEST_F(PortGEVTest, SilentCameraGetsThreeAttemptsThenTheReadFails) {
    Faults({.silent = true});
    // The filling differs from zero, so the check below can tell a buffer the port cleared from
    // one it did not touch.
    Bytes value(4, 0xAA);
    EXPECT_EQ(Read(0x0A00, value), GC_ERR_ERROR);
    EXPECT_EQ(value, Bytes(4, 0));  // zeroed, never filled
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 3u);
    for (size_t i = 0; i < commands.size(); ++i) {
        // Bytes 6 and 7 of the command header hold the request id. With a new id for each attempt,
        // a late answer to the first attempt cannot be taken for an answer to the second.
        EXPECT_EQ(zembrak::platform::LoadBE16(commands[i], 6), i + 1)
            << "each attempt has its own request id";
    }
}

TEST_F(PortGEVTest, SilentCameraFailsAWriteAfterThreeTimedOutAttempts) {
    Faults({.silent = true});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Write(0xA000, Bytes{1, 2, 3, 4}), GC_ERR_ERROR);
    const std::string out = testing::internal::GetCapturedStdout();
    // One line for each attempt that timed out. The text is compared exactly, so changing the
    // message in the port breaks this test.
    EXPECT_EQ(out,
              "PortGEV::Write() error - timeout\nPortGEV::Write() error - timeout\n"
              "PortGEV::Write() error - timeout\n");
    EXPECT_EQ(Count(GVCP::WRITEREG_CMD), 3u);
}

TEST_F(PortGEVTest, OnlyUnrelatedTrafficTimesOut) {
    uint32_t value = 0;
    ASSERT_EQ(ReadWord(0x0A00, value), GC_ERR_SUCCESS);  // the port's socket has its local port now
    Faults({.silent = true});
    Sim().ClearLog();
    std::error_code ec;
    const SocketAddress portAddress = port_->socket().LocalAddress(ec);
    ASSERT_FALSE(ec);
    // Acknowledges from the camera's port for a request nobody made, faster than the receive time-out.
    std::atomic<bool> stop{false};
    // The id 0x7777 is far from the small numbers this port has counted up to, so each of these
    // acknowledges has to be discarded.
    std::thread noise([&] {
        while (!stop) {
            Sim().SendFrom(GVCP::BuildReadRegAck(0x7777, Bytes{0, 0, 0, 1}),
                           SocketAddress(0x7F000001, portAddress.Port()));
            std::this_thread::sleep_for(20ms);
        }
    });
    // A datagram arrives about every 20 ms, so a wait that started afresh with each one would not
    // end. The call returns only if discarded datagrams leave the attempt's deadline where it was.
    const int32_t rc = ReadWord(0x0A00, value);
    stop = true;
    noise.join();
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);
    EXPECT_EQ(Count(GVCP::READREG_CMD), 3u);
}

TEST_F(PortGEVTest, StaleAcknowledgeWithAnotherRequestIdIsIgnored) {
    // The camera sends an acknowledge with another request id ahead of the proper one, so the port
    // must drop the first and go on waiting within the same attempt.
    Faults({.staleAckFirst = true});
    uint32_t value = 0;
    ASSERT_EQ(ReadWord(GEVSimRegisterMap::kHeartbeatTimeout, value), GC_ERR_SUCCESS);
    // 3000 is 0x00000BB8; had the stale answer been used, the value would be 0xFFFFF447.
    EXPECT_EQ(value, 3000u) << "the stale answer carries the inverted value";
    Bytes mem(8);
    ASSERT_EQ(Read(0x093C, mem), GC_ERR_SUCCESS);
    EXPECT_EQ(mem, (Bytes{0x00, 0x00, 0x00, 0x00, 0x3B, 0x9A, 0xCA, 0x00}));
    ASSERT_EQ(Write(0xA000, Bytes{9, 9, 9, 9}), GC_ERR_SUCCESS);
    EXPECT_EQ(Sim().Log().size(), 3u) << "one attempt each";
}

TEST_F(PortGEVTest, SecondAttemptAnsweredSucceeds) {
    Faults({.dropFirst = 1});
    uint32_t value = 0;
    ASSERT_EQ(ReadWord(GEVSimRegisterMap::kStreamChannels, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 1u);
    // The dropped command and the one that was answered.
    EXPECT_EQ(Count(GVCP::READREG_CMD), 2u);
    EXPECT_GT(port_->LastSuccessTick(), 0);
}

TEST_F(PortGEVTest, PendingAckExtendsTheWait) {
    // 1800 ms is far past the 500 ms answer time; the camera said it needs up to 2000 ms.
    Faults({.onlyCommand = GVCP::WRITEREG_CMD, .pendingMs = 2000, .answerDelay = 1800ms});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Write(0xA000, Bytes{1, 2, 3, 4}), GC_ERR_SUCCESS);
    // Each timed-out write attempt prints a line, so empty output shows that the port went on
    // waiting and did not give up in between.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Count(GVCP::WRITEREG_CMD), 1u);

    Faults({.onlyCommand = GVCP::READMEM_CMD, .pendingMs = 1500, .answerDelay = 1000ms});
    Bytes mem(8);
    EXPECT_EQ(Read(0xA000, mem), GC_ERR_SUCCESS);
    // The first four bytes come from the write above; the other four were not written since the
    // camera started.
    EXPECT_EQ(mem, (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(Count(GVCP::READMEM_CMD), 1u);
}

// The camera's announcement is followed by silence, so the write must fail after three attempts.
// What is tested is that each extended wait comes to an end.
TEST_F(PortGEVTest, PendingAckWithReservedBitsSetStillEnds) {
    uint32_t value = 0;
    ASSERT_EQ(ReadWord(0x0A00, value), GC_ERR_SUCCESS);  // the port's socket has its local port now
    std::error_code ec;
    const SocketAddress host(0x7F000001, port_->socket().LocalAddress(ec).Port());
    Sim().ClearLog();
    Faults({.silent = true});
    // 100 ms to completion, with the reserved half all ones; then nothing.
    std::thread busy([&] {
        for (size_t attempt = 1; attempt <= 3; ++attempt) {
            // Waits for the next attempt to arrive, because the announcement must carry that
            // attempt's request id. If the attempt stays away, the thread gives up after 10 s and
            // the join below still returns.
            if (!Sim().WaitForCommands(GVCP::WRITEREG_CMD, attempt, 10s)) {
                return;
            }
            Bytes pending =
                GVCP::BuildPendingAck(zembrak::platform::LoadBE16(Sim().Log().back().datagram, 6), 100);
            // The payload starts at byte 8 with 16 reserved bits, followed by the time in
            // milliseconds. Read as one 32-bit number, the field would be 0xFFFF0064 ms, a wait of
            // more than 49 days.
            zembrak::platform::StoreBE16(pending, 8, 0xFFFF);
            Sim().SendFrom(pending, host);
        }
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(Write(0xA000, Bytes{1, 2, 3, 4}), GC_ERR_ERROR);
    // Takes the time-out messages out of the test's output; their text is checked elsewhere.
    testing::internal::GetCapturedStdout();
    busy.join();
    EXPECT_EQ(Count(GVCP::WRITEREG_CMD), 3u);
}

TEST_F(PortGEVTest, PendingAcknowledgesAreBoundedInCountAndTime) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        GEVSimFaults faults;
        int acks;
        std::chrono::milliseconds time;
    };
    // A camera that asks for 100 ms more every 30 ms for ten seconds, and one that asks for a minute
    // once: the default count bound ends the first, a narrowed time bound the second.
    const Case cases[] = {
        {"keeps asking",
         {.onlyCommand = GVCP::WRITEREG_CMD, .pendingMs = 100, .pendingRepeat = 330, .pendingInterval = 30ms},
         PortGEV::kMaxPendingAcks,
         PortGEV::kMaxPendingWait},
        {"asks for a minute",
         {.onlyCommand = GVCP::WRITEREG_CMD, .pendingMs = 60000, .answerDelay = 60s},
         16,
         300ms},
    };
    for (const auto& c : cases) {
        // Each case gets a new camera and port, so limits and faults of the previous case do not
        // carry over.
        Start();
        // The first case passes the port's own constants, so it runs under the default bounds. In
        // the second, a single announcement stays far below 16, which leaves the 300 ms as the
        // bound that applies.
        port_->SetPendingLimits(c.acks, c.time);
        Faults(c.faults);
        testing::internal::CaptureStdout();
        const auto start = Clock::now();
        const int32_t rc = Write(0xA000, Bytes{1, 2, 3, 4});
        const auto took = Clock::now() - start;
        testing::internal::GetCapturedStdout();
        EXPECT_NE(rc, GC_ERR_SUCCESS) << c.name;
        // Three attempts of 500 ms, plus what the bounds allow; far from what the camera asked.
        EXPECT_LT(took, 8s) << c.name;
        std::printf(
            "%s: the write gave up after %lld ms\n", c.name,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        camera_.reset();
    }
}

// An error status is a valid answer, not a lost one, so the port must report it at once and not
// repeat the command.
TEST_F(PortGEVTest, ErrorStatusesMapToGenTLCodesWithoutRetry) {
    struct Case {
        uint16_t status;
        int32_t code;
    };
    const Case cases[] = {
        {GVCP::STATUS_ACCESS_DENIED, GC_ERR_ACCESS_DENIED},
        {GVCP::STATUS_INVALID_ADDRESS, GC_ERR_ERROR},
        {GVCP::STATUS_WRITE_PROTECT, GC_ERR_ERROR},
        {GVCP::STATUS_BUSY, GC_ERR_ERROR},
        {GVCP::STATUS_ERROR, GC_ERR_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Sim().ClearLog();
        Faults({.errorStatus = c.status});
        uint32_t value = 0;
        // The four calls cover the four commands in turn: READREG, READMEM, WRITEREG and, with
        // eight bytes, WRITEMEM. That is why the log must hold four entries.
        EXPECT_EQ(ReadWord(0x0A00, value), c.code);
        Bytes mem(8);
        EXPECT_EQ(Read(0x093C, mem), c.code);
        EXPECT_EQ(Write(0x0A00, Bytes{0, 0, 0, 1}), c.code);
        EXPECT_EQ(Write(0xA000, Bytes(8, 1)), c.code);
        EXPECT_EQ(Sim().Log().size(), 4u) << "one attempt each";
    }
    // A real refusal from the camera's own rules, not a fault switch.
    Faults({});
    // Address 0 is the GigE Vision version register, which is read-only.
    EXPECT_EQ(Write(0x0000, Bytes{0, 0, 0, 1}), GC_ERR_ERROR);
}

TEST_F(PortGEVTest, ShortOrMalformedAcknowledgesAreNeverUsed) {
    // Ten bytes are the 8-byte header and half of the register value: enough to match the request
    // id, but not to deliver a word.
    const GEVSimFaults cases[] = {{.truncateTo = 10}, {.malformed = true}};
    for (const auto& faults : cases) {
        Sim().ClearLog();
        Faults(faults);
        Bytes value(4, 0xAA);
        EXPECT_NE(Read(0x0938, value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, Bytes(4, 0));
        // An unusable acknowledge does not end the transaction, so the port goes through its three
        // attempts as if no answer had come.
        EXPECT_EQ(Count(GVCP::READREG_CMD), 3u);
    }
}

// A matching request id is not enough for a memory read: the acknowledge must also echo the
// address and carry as many bytes as were asked for.
TEST_F(PortGEVTest, MemoryAnswerMustMatchTheRequestedAddressAndCount) {
    uint32_t value = 0;
    ASSERT_EQ(ReadWord(0x0A00, value), GC_ERR_SUCCESS);  // the port's socket has its local port now
    std::error_code ec;
    const SocketAddress host(0x7F000001, port_->socket().LocalAddress(ec).Port());
    Sim().ClearLog();
    Faults({.onlyCommand = GVCP::READMEM_CMD, .silent = true});
    // Each attempt is answered with its own request id, but for the wrong address (first) or with one
    // word too many (then).
    std::thread liar([&] {
        for (size_t attempt = 1; attempt <= 3; ++attempt) {
            if (!Sim().WaitForCommands(GVCP::READMEM_CMD, attempt, 5s)) {
                return;
            }
            const uint16_t id = zembrak::platform::LoadBE16(Sim().Log().back().datagram, 6);
            // The first answer has the right 8 bytes' length but names 0xA004; the later ones name
            // 0xA000 but bring 12 bytes. Each thus fails on one condition alone.
            const Bytes data(attempt == 1 ? 8 : 12, 0x5A);
            Sim().SendFrom(GVCP::BuildReadMemAck(id, attempt == 1 ? 0xA004 : 0xA000, data), host);
        }
    });
    Bytes mem(8, 0x11);
    EXPECT_NE(Read(0xA000, mem), GC_ERR_SUCCESS);
    liar.join();
    // Zeros mean that neither the 0x11 filling nor any 0x5A from the false answers is left in the
    // buffer.
    EXPECT_EQ(mem, Bytes(8, 0));
    EXPECT_EQ(Count(GVCP::READMEM_CMD), 3u);
}

// A camera that resets may not get round to answering, so for this register a time-out counts as
// success. The command must go out once, since a repeat could reset the camera again.
TEST_F(PortGEVTest, ResetRegisterWriteSucceedsAfterOneWait) {
    Faults({.silent = true});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Write(PortGEV::kResetRegister, Bytes{0, 0, 0, 1}), GC_ERR_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Count(GVCP::WRITEREG_CMD), 1u);
}

TEST_F(PortGEVTest, ClosedPortFailsAtTheSendAndOpensAgain) {
    ASSERT_EQ(port_->Close(), GC_ERR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(ReadWord(0x0938, value), GC_ERR_ERROR);
    EXPECT_EQ(Write(0xA000, Bytes{1, 2, 3, 4}), GC_ERR_ERROR);
    // The empty log shows that both calls failed on the host's side, before anything reached the
    // camera.
    EXPECT_TRUE(Sim().Log().empty());
    ASSERT_EQ(port_->Open(), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadWord(0x0938, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 3000u);
}

TEST_F(PortGEVTest, URLsThroughThePort) {
    uint32_t count = 0;
    ASSERT_EQ(port_->GetNumPortURLs(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    // The camera's URL names no schema version, so the port adds this suffix.
    const std::string url = Sim().Registers().FirstURL() + "?SchemaVersion=0.0.0";
    // Exactly one byte too small, because the terminating zero needs room as well.
    std::vector<char> buffer(url.size());
    uint64_t size = buffer.size();
    EXPECT_EQ(port_->GetPortURL(0, buffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    buffer.assign(url.size() + 10, 'x');
    size = buffer.size();
    ASSERT_EQ(port_->GetPortURL(0, buffer.data(), &size), GC_ERR_SUCCESS);
    // The reported size includes the terminating zero.
    EXPECT_EQ(size, url.size() + 1);
    EXPECT_EQ(std::string(buffer.data()), url);
    EXPECT_EQ(buffer.back(), 0) << "zeroed to the given size";

    // Only the second register holds a URL.
    PutURL(GEVSimRegisterMap::kFirstURL, "");
    PutURL(GEVSimRegisterMap::kSecondURL, "Local:second.zip;10000;3E8C");
    ASSERT_EQ(port_->GetNumPortURLs(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    size = buffer.size();
    ASSERT_EQ(port_->GetPortURL(0, buffer.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), "Local:second.zip;10000;3E8C?SchemaVersion=0.0.0");
    int32_t type = 0;
    char text[512];
    size = sizeof text;
    // The two calls count differently. GetPortURL(0) above returned the URL of the second register
    // as the first one found, while GetPortURLInfo goes by register: 0 is the empty one, 1 holds
    // the URL, and 2 is past the end.
    EXPECT_EQ(port_->GetPortURLInfo(0, URL_INFO_URL, &type, text, &size), GC_ERR_INVALID_INDEX);
    size = sizeof text;
    EXPECT_EQ(port_->GetPortURLInfo(2, URL_INFO_URL, &type, text, &size), GC_ERR_INVALID_INDEX);
    uint64_t number = 0;
    size = 8;
    ASSERT_EQ(port_->GetPortURLInfo(1, URL_INFO_FILE_SIZE, &type, &number, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(number, 0x3E8Cu);
}

// A local URL needs three fields: file name, address and length. One semicolon at the end is
// tolerated and the case of the scheme does not matter, but a missing or an additional field makes
// the file queries fail.
TEST_F(PortGEVTest, URLFieldCounts) {
    struct Case {
        const char* url;
        int32_t code;
    };
    const Case cases[] = {
        {"Local:device.zip;10000;3E8C", GC_ERR_SUCCESS},
        {"Local:device.zip;10000;3E8C;", GC_ERR_SUCCESS},
        {"local:device.zip;10000;3E8C", GC_ERR_SUCCESS},
        {"Local:device.zip;10000", GC_ERR_NOT_AVAILABLE},
        {"Local:device.zip;10000;3E8C;7", GC_ERR_NOT_AVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        PutURL(GEVSimRegisterMap::kFirstURL, c.url);
        int32_t type = 0;
        uint64_t address = 0;
        uint64_t size = 8;
        // The three queries depend on the same split of the URL, so they must agree on the code
        // even where the field they want is present.
        EXPECT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), c.code);
        uint64_t fileSize = 0;
        size = 8;
        EXPECT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, &fileSize, &size), c.code);
        char name[64] = {};
        size = sizeof name;
        EXPECT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILENAME, &type, name, &size), c.code);
        if (c.code == GC_ERR_SUCCESS) {
            // Address and length are hexadecimal without a prefix: 3E8C means 16012 bytes.
            EXPECT_EQ(address, 0x10000u);
            EXPECT_EQ(fileSize, 0x3E8Cu);
            EXPECT_STREQ(name, "device.zip");
        }
    }
    int32_t type = 0;
    int32_t scheme = -1;
    uint64_t size = 4;
    // The register still holds the last case, the URL with four fields. The scheme can be told
    // from it all the same, unlike the file details.
    EXPECT_EQ(port_->GetPortURLInfo(0, URL_INFO_SCHEME, &type, &scheme, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(scheme, 0);
    size = 4;
    EXPECT_EQ(port_->GetPortURLInfo(0, URL_INFO_SCHEMA_VER_MAJOR, &type, &scheme, &size), GC_ERR_NO_DATA);
    EXPECT_EQ(port_->GetPortURLInfo(0, 99, &type, &scheme, &size), GC_ERR_INVALID_PARAMETER);
}

TEST_F(PortGEVTest, PortIdentity) {
    char id[256];
    // The text is far shorter than 255 characters, yet the call is refused: GetID asks for a
    // buffer of 256 bytes whatever the length of the id.
    uint64_t size = 255;
    EXPECT_EQ(port_->GetID(id, &size), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof id;
    ASSERT_EQ(port_->GetID(id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Zembrak Sim_02:5a:42:00:00:01_GVCP_Port");
    EXPECT_EQ(port_->Tag(), 0x40001);
    struct Case {
        int32_t command;
        const char* text;
    };
    const Case texts[] = {{PORT_INFO_ID, "Zembrak Sim_02:5a:42:00:00:01_GVCP_Port"},
                          {PORT_INFO_VENDOR, "Zembrak Sim"},
                          {PORT_INFO_MODEL, "Zembrak Sim_Device_Port"},
                          {PORT_INFO_TLTYPE, "GEV"},
                          {PORT_INFO_MODULE, "Device"},
                          {PORT_INFO_PORTNAME, "Device"}};
    for (const auto& c : texts) {
        char buffer[128];
        size = sizeof buffer;
        int32_t type = 0;
        ASSERT_EQ(port_->GetPortInfo(c.command, &type, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(buffer, c.text);
        // Here the size comes back without the terminating zero, unlike the size from GetPortURL.
        EXPECT_EQ(size, std::strlen(c.text));
    }
    const std::pair<int32_t, uint8_t> flags[] = {{PORT_INFO_LITTLE_ENDIAN, 0}, {PORT_INFO_BIG_ENDIAN, 1},
                                                 {PORT_INFO_ACCESS_READ, 1},   {PORT_INFO_ACCESS_WRITE, 1},
                                                 {PORT_INFO_ACCESS_NA, 0},     {PORT_INFO_ACCESS_NI, 0}};
    for (const auto& [command, value] : flags) {
        // 7 is neither of the expected values, so a flag the port did not write fails the check.
        uint8_t flag = 7;
        size = 1;
        int32_t type = 0;
        ASSERT_EQ(port_->GetPortInfo(command, &type, &flag, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        EXPECT_EQ(flag, value) << command;
    }
}

// Three threads share one port and thus one socket. If their transactions overlapped, one thread
// could pick up the acknowledge meant for another.
TEST_F(PortGEVTest, TransactionsFromSeveralThreadsNeverMix) {
    Sim().Registers().SetU32(0xA000, 0x11111111);
    Sim().Registers().SetU32(0xA100, 0x22222222);
    // The threads just count their failures; the check follows after all of them have been joined.
    std::atomic<int> wrong{0};
    const auto reader = [&](uint32_t address, uint32_t expected) {
        for (int i = 0; i < 150; ++i) {
            uint32_t value = 0;
            Bytes raw(4);
            uint64_t size = 4;
            if (port_->Read(address, raw.data(), &size) != GC_ERR_SUCCESS ||
                zembrak::platform::LoadBE32(raw, 0) != expected) {
                ++wrong;
            }
            (void)value;
        }
    };
    // Each register holds a value of its own, so an answer handed to the wrong thread shows up as
    // the other value.
    std::thread a(reader, 0xA000, 0x11111111);
    std::thread b(reader, 0xA100, 0x22222222);
    // Each of these reads takes three READMEM transactions (512, 512 and 276 bytes), which mixes
    // long transfers with the short register reads of the other threads.
    std::thread c([&] {
        Bytes block(1300);
        for (int i = 0; i < 20; ++i) {
            uint64_t size = block.size();
            if (port_->Read(GEVSimRegisterMap::kDeviceSpecificBase, block.data(), &size) != GC_ERR_SUCCESS) {
                ++wrong;
            }
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
