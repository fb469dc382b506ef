// The simulated GigE Vision camera over loopback (unicast only): bootstrap registers, register and
// memory access, the zipped description behind the first URL, ForceIP, fault switches and the log.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "platform/ByteOrder.h"
#include "platform/Socket.h"
#include "sim/gev/GEVSimCamera.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace std::chrono_literals;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::sim::GEVSimFaults;
using zembrak::sim::GEVSimRegisterMap;
using Bytes = std::vector<uint8_t>;

// Tests talk to the camera as a plain UDP client would and also look into it through camera_, so
// both the wire and the inner state can be checked.
class GEVSimCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCamera());
        std::error_code ec;
        // Bound to port 0, so the system picks a free port. The socket lasts for the whole test,
        // even when StartCamera replaces the camera.
        client_ = Socket::UDP(ec);
        ASSERT_FALSE(ec);
        ASSERT_FALSE(client_.Bind(SocketAddress::Loopback(0)));
    }

    // (Re)starts the camera with the fixture's set-up, changed by `adjust`.
    void StartCamera(const std::function<void(GEVSimConfig&)>& adjust = {}) {
        GEVSimConfig config;
        config.serial = "LOOP-1";
        config.bindAddress = SocketAddress::Loopback().Address();
        // The address the camera reports about itself, kept equal to the one it is bound to, hence
        // 0x7F000001 in the current-IP register.
        config.address = config.bindAddress;
        config.port = 0;  // tests run in parallel: a port of its own instead of 3956
        config.heartbeatTimeoutMs = 1500;
        // Runs after the defaults are set, so a test can override any of them.
        if (adjust) {
            adjust(config);
        }
        // The old camera is destroyed first. Assignment alone would build the new one while the
        // old one still existed.
        camera_.reset();
        camera_ = std::make_unique<GEVSimCamera>(config);
        ASSERT_FALSE(camera_->Start());
    }

    // Sends one datagram and collects the answers that arrive within `window` after the first one (or
    // until `wait` passes without any).
    std::vector<Bytes> Exchange(std::span<const uint8_t> request, std::chrono::milliseconds wait = 2000ms,
                                std::chrono::milliseconds window = 200ms) {
        // The address is asked for on each call because a restarted camera may have another port.
        client_.SendTo(request, camera_->LocalAddress());
        std::vector<Bytes> answers;
        Bytes buffer(2048);
        auto timeout = wait;
        for (;;) {
            SocketAddress from;
            // A time-out is the normal way out of the loop; any other receive error ends it too,
            // with the answers gathered so far.
            const auto r = client_.ReceiveFrom(buffer, from, timeout);
            if (!r.Ok()) {
                return answers;
            }
            answers.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.bytes));
            // From here on only the shorter time applies, and it starts afresh after each answer.
            // A test that expects a late second answer must pass a window longer than the delay.
            timeout = window;
        }
    }

    // For requests with exactly one answer; the 50 ms window is there to catch an unwanted second
    // one. Without an answer the result is empty, so the caller's parse fails rather than this
    // helper aborting the test.
    Bytes One(std::span<const uint8_t> request) {
        const auto answers = Exchange(request, 2000ms, 50ms);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Bytes{} : answers.front();
    }

    // Uses a new request id each time and checks that the acknowledge repeats it, so a late answer
    // to an earlier request is not taken for this one.
    uint32_t ReadReg(uint32_t address) {
        const Bytes answer = One(GVCP::BuildReadReg(++id_, std::vector<uint32_t>{address}));
        const auto ack = GVCP::ParseAck(answer);
        EXPECT_TRUE(ack && ack->header.status == 0 && ack->header.ackCode == GVCP::READREG_ACK &&
                    ack->header.ackId == id_ && ack->payload.size() == 4);
        // After a bad answer the value is a recognisable marker, which makes the caller's
        // comparison fail as well.
        return ack && ack->payload.size() == 4 ? zembrak::platform::LoadBE32(ack->payload, 0) : 0xDEADDEAD;
    }

    std::unique_ptr<GEVSimCamera> camera_;
    Socket client_;
    // Incremented before use, so the first request carries 1 and not 0.
    uint16_t id_ = 0;
};

TEST_F(GEVSimCameraTest, BootstrapRegistersDescribeTheCamera) {
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kVersion), 0x00020000u);
    // The MAC address 02:5A:42:00:00:01 is split over two registers: the upper two bytes here, the
    // lower four in the next.
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kMACHigh), 0x0000025Au);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kMACLow), 0x42000001u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kCurrentIP), 0x7F000001u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kStreamChannels), 1u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kHeartbeatTimeout), 1500u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kTimestampFrequencyLow), 1000000000u);

    // Several registers in one READREG, and the refusals.
    const Bytes twoBytes = One(GVCP::BuildReadReg(50, std::vector<uint32_t>{0x0904, 0x0938}));
    const auto two = GVCP::ParseAck(twoBytes);
    ASSERT_TRUE(two);
    // The values come back in the order of the request, four bytes each: one stream channel, then
    // 1500 ms, which is 0x05DC.
    EXPECT_EQ(Bytes(two->payload.begin(), two->payload.end()), Bytes({0, 0, 0, 1, 0, 0, 0x05, 0xDC}));
    // The first address is not a multiple of 4. The second is aligned but lies outside the
    // register map.
    const std::pair<uint32_t, uint16_t> refused[] = {{0x0902, GVCP::STATUS_BAD_ALIGNMENT},
                                                     {0x00FFFFF0, GVCP::STATUS_INVALID_ADDRESS}};
    for (const auto& [address, status] : refused) {
        const Bytes ackBytes = One(GVCP::BuildReadReg(51, std::vector<uint32_t>{address}));
        const auto ack = GVCP::ParseAck(ackBytes);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->header.status, status) << std::hex << address;
        // A refusal still uses the READREG acknowledge code; only the status tells it apart.
        EXPECT_EQ(ack->header.ackCode, GVCP::READREG_ACK);
    }
}

TEST_F(GEVSimCameraTest, RegisterAndMemoryWritesReachTheMapAndItsObservers) {
    std::vector<uint32_t> observed;
    // Collects the address of each write that the map reports, for comparison with the commands
    // sent.
    camera_->Registers().AddWriteObserver(
        [&](uint32_t address, std::span<const uint8_t>) { observed.push_back(address); });
    const std::array<uint8_t, 4> exclusive = {0, 0, 0, 1};
    const Bytes ackBytes = One(GVCP::BuildWriteReg(7, GEVSimRegisterMap::kCCP, exclusive));
    const auto ack = GVCP::ParseAck(ackBytes);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.status, GVCP::STATUS_SUCCESS);
    EXPECT_EQ(ack->header.ackCode, GVCP::WRITEREG_ACK);
    // The acknowledge's payload holds the number of registers written in its second half, after
    // two reserved bytes.
    EXPECT_EQ(zembrak::platform::LoadBE16(ack->payload, 2), 1u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kCCP), 1u);

    // Identity registers are read-only.
    const Bytes deniedBytes = One(GVCP::BuildWriteReg(8, GEVSimRegisterMap::kVersion, exclusive));
    const auto denied = GVCP::ParseAck(deniedBytes);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->header.status, GVCP::STATUS_WRITE_PROTECT);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kVersion), 0x00020000u);

    // Twelve bytes, because WRITEMEM takes whole 32-bit words only.
    const Bytes block = {'z', 'b', 'k', 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes writtenBytes = One(GVCP::BuildWriteMem(9, GEVSimRegisterMap::kDeviceSpecificBase, block));
    const auto written = GVCP::ParseAck(writtenBytes);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->header.status, GVCP::STATUS_SUCCESS);
    // For WRITEMEM the same place in the payload holds the number of bytes written, here 12.
    EXPECT_EQ(zembrak::platform::LoadBE16(written->payload, 2), block.size());
    const Bytes readBytes = One(GVCP::BuildReadMem(10, GEVSimRegisterMap::kDeviceSpecificBase, 12));
    const auto read = GVCP::ParseAck(readBytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.ackCode, GVCP::READMEM_ACK);
    EXPECT_EQ(zembrak::platform::LoadBE32(read->payload, 0), GEVSimRegisterMap::kDeviceSpecificBase);
    // A READMEM acknowledge repeats the address in its first four bytes; the data follows.
    EXPECT_EQ(Bytes(read->payload.begin() + 4, read->payload.end()), block);
    // The observer is told once per accepted command, not once per word, and the refused write to
    // the version register does not appear.
    EXPECT_EQ(observed,
              std::vector<uint32_t>({GEVSimRegisterMap::kCCP, GEVSimRegisterMap::kDeviceSpecificBase}));

    const Bytes overDescriptionBytes =
        One(GVCP::BuildWriteMem(11, GEVSimRegisterMap::kDescriptionAddress, block));
    const auto overDescription = GVCP::ParseAck(overDescriptionBytes);
    ASSERT_TRUE(overDescription);
    // The description is readable memory but cannot be written, even with a well-aligned block.
    EXPECT_EQ(overDescription->header.status, GVCP::STATUS_WRITE_PROTECT);
}

// Memory access on anything but whole 32-bit words is refused, as GigE Vision requires, and changes nothing.
TEST_F(GEVSimCameraTest, MemoryAccessOffWholeWordsIsRefused) {
    const uint32_t base = GEVSimRegisterMap::kDeviceSpecificBase;
    std::vector<uint32_t> observed;
    camera_->Registers().AddWriteObserver(
        [&](uint32_t address, std::span<const uint8_t>) { observed.push_back(address); });
    struct Case {
        uint32_t address;
        size_t count;
    };
    // The first three have a bad length at a good address. Then come a bad address with a good
    // length, both bad together, and a bad address with a length of two whole words.
    const Case cases[] = {{base, 1}, {base, 2}, {base, 6}, {base + 1, 4}, {base + 2, 2}, {base + 3, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address - base) + "+" + std::to_string(c.count));
        const Bytes writeAnswer = One(GVCP::BuildWriteMem(++id_, c.address, Bytes(c.count, 0xAB)));
        const auto write = GVCP::ParseAck(writeAnswer);
        ASSERT_TRUE(write);
        EXPECT_EQ(write->header.ackCode, GVCP::WRITEMEM_ACK);
        EXPECT_EQ(write->header.status, GVCP::STATUS_BAD_ALIGNMENT);
        // The count of written bytes is zero, so no part of the block was taken, not even the
        // whole word inside the 6-byte case.
        EXPECT_EQ(zembrak::platform::LoadBE16(write->payload, 2), 0u);
        const Bytes readAnswer = One(GVCP::BuildReadMem(++id_, c.address, static_cast<uint16_t>(c.count)));
        const auto read = GVCP::ParseAck(readAnswer);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->header.ackCode, GVCP::READMEM_ACK);
        EXPECT_EQ(read->header.status, GVCP::STATUS_BAD_ALIGNMENT);
    }
    // No observer call, and the first words still zero although every block was filled with 0xAB:
    // the refusal comes before the map is touched.
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(camera_->Registers().ReadU32(base), 0u);
    EXPECT_EQ(camera_->Registers().ReadU32(base + 4), 0u);
}

TEST_F(GEVSimCameraTest, FirstURLPointsAtAZippedDescriptionInMemory) {
    const Bytes urlAckBytes = One(GVCP::BuildReadMem(1, GEVSimRegisterMap::kFirstURL, 512));
    const auto urlAck = GVCP::ParseAck(urlAckBytes);
    ASSERT_TRUE(urlAck);
    // Skips the repeated address and stops at the first zero byte, since the register is longer
    // than the text.
    const std::string url(reinterpret_cast<const char*>(urlAck->payload.data() + 4));
    const auto file = camera_->Registers().DescriptionFile();
    char expected[64];
    // Address and length in the URL are hexadecimal without a prefix: 10000 stands for 0x10000,
    // and a file of 3000 bytes would end in BB8.
    std::snprintf(expected, sizeof expected, "Local:SimGEV.zip;10000;%zX", file.size());
    EXPECT_EQ(url, expected);

    // The whole file through READMEM blocks of at most 512 bytes, on whole words: the memory ends with the
    // file's last word.
    Bytes fetched;
    for (size_t offset = 0; offset < file.size(); offset += 512) {
        // Rounds the count up to a multiple of 4: a rest of 70 bytes is read as 72, while a full
        // 512 stays 512.
        const auto count =
            static_cast<uint16_t>((std::min<size_t>(512, file.size() - offset) + 3) & ~size_t{3});
        const Bytes answer = One(GVCP::BuildReadMem(
            2, GEVSimRegisterMap::kDescriptionAddress + static_cast<uint32_t>(offset), count));
        const auto ack = GVCP::ParseAck(answer);
        ASSERT_TRUE(ack);
        ASSERT_EQ(ack->header.status, GVCP::STATUS_SUCCESS);
        fetched.insert(fetched.end(), ack->payload.begin() + 4, ack->payload.end());
    }
    ASSERT_GE(fetched.size(), file.size());
    // Cuts off the up to three bytes that rounding the last block added, so the comparison sees
    // the file alone.
    fetched.resize(file.size());
    EXPECT_EQ(fetched, file);

    // An outside zip reader accepts the archive and finds the XML in its first entry.
    const std::string path = std::string(ZBK_BINARY_DIR) + "/gev_sim_" + std::to_string(::getpid()) + ".zip";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(fetched.data(), 1, fetched.size(), out);
    std::fclose(out);
    // testzip checks the checksum of every entry and returns None when all match. A failed assert
    // gives Python a non-zero exit status, which the check on std::system sees.
    const std::string check =
        "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; "
        "assert z.read(z.namelist()[0]).startswith(b'<?xml')\" " +
        path;
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::remove(path.c_str());
}

TEST_F(GEVSimCameraTest, DiscoveryAndForceIPForItsOwnMACOnly) {
    // Exchange is used instead of One so that the number of answers is asserted before the first
    // is read.
    const auto answers = Exchange(GVCP::BuildDiscovery(0x0101));
    ASSERT_EQ(answers.size(), 1u);
    const auto payload = GVCP::ParseDiscoveryAck(answers[0]);
    ASSERT_TRUE(payload);
    EXPECT_EQ(GVCP::PayloadText(*payload, GVCP::kAckSerial, 16), "LOOP-1");
    EXPECT_EQ(GVCP::PayloadIPv4(*payload, GVCP::kAckCurrentIP), GVCP::IPv4Bytes({127, 0, 0, 1}));

    GVCP::ForceIPFields f;
    // Differs from the camera's own MAC only in the last byte, so the whole address has to be
    // compared.
    f.mac = {0x02, 0x5A, 0x42, 0x00, 0x00, 0x02};  // another camera's
    f.address = {127, 0, 0, 9};
    f.mask = {255, 0, 0, 0};
    // Unicast acknowledge only: loopback tests never broadcast.
    EXPECT_TRUE(Exchange(GVCP::BuildForceIP(1, f, GVCP::FORCEIP_CMD, GVCP::kFlagAckRequired), 300ms).empty());
    EXPECT_EQ(camera_->CurrentAddress(), 0x7F000001u);

    // The same request with the right MAC must now take effect. The new address then has to show
    // everywhere: in the camera's state, in the registers and in the next discovery answer.
    f.mac = camera_->Config().mac;
    const Bytes ackBytes = One(GVCP::BuildForceIP(2, f, GVCP::FORCEIP_CMD, GVCP::kFlagAckRequired));
    const auto ack = GVCP::ParseAck(ackBytes);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.ackCode, GVCP::FORCEIP_ACK);
    EXPECT_EQ(camera_->CurrentAddress(), 0x7F000009u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kCurrentIP), 0x7F000009u);
    EXPECT_EQ(ReadReg(GEVSimRegisterMap::kCurrentMask), 0xFF000000u);
    const auto again = GVCP::ParseDiscoveryAck(One(GVCP::BuildDiscovery(3)));
    ASSERT_TRUE(again);
    EXPECT_EQ(GVCP::PayloadIPv4(*again, GVCP::kAckCurrentIP), GVCP::IPv4Bytes({127, 0, 0, 9}));
}

TEST_F(GEVSimCameraTest, FaultSwitchesShapeTheAnswers) {
    // One request serves all cases, so any difference between the answers comes from the fault
    // alone.
    const Bytes readReg = GVCP::BuildReadReg(0x0777, std::vector<uint32_t>{GEVSimRegisterMap::kCCP});
    struct Case {
        const char* name;
        GEVSimFaults faults;
        // How many answers to expect; for 0 the test waits only 300 ms instead of the full 2 s.
        size_t answers;
    };
    GEVSimFaults silent;
    silent.silent = true;
    GEVSimFaults denied;
    denied.errorStatus = GVCP::STATUS_ACCESS_DENIED;
    GEVSimFaults truncated;
    // Six bytes are less than the 8-byte GVCP header, so the answer cannot be a complete
    // acknowledge.
    truncated.truncateTo = 6;
    GEVSimFaults malformed;
    malformed.malformed = true;
    GEVSimFaults otherCommand;
    // Limits the fault to READMEM. The READREG sent here must be answered as usual, although
    // silent is set.
    otherCommand.onlyCommand = GVCP::READMEM_CMD;
    otherCommand.silent = true;
    const Case cases[] = {{"silent", silent, 0},
                          {"denied", denied, 1},
                          {"truncated", truncated, 1},
                          {"malformed", malformed, 1},
                          {"other command", otherCommand, 1}};
    for (const auto& c : cases) {
        // Each case hands over a complete set of faults, so nothing is left over from the case
        // before.
        camera_->SetFaults(c.faults);
        const auto answers = Exchange(readReg, c.answers == 0 ? 300ms : 2000ms);
        ASSERT_EQ(answers.size(), c.answers) << c.name;
        if (answers.empty()) {
            continue;
        }
        const auto& a = answers[0];
        const auto ack = GVCP::ParseAck(a);
        // The checks go from the most damaged answer to the intact one; only the last two branches
        // may rely on a parsed acknowledge.
        if (c.faults.truncateTo != 0) {
            EXPECT_EQ(a.size(), 6u) << c.name;
        } else if (c.faults.malformed) {
            EXPECT_FALSE(ack) << c.name << ": length field past the datagram";
            // Read from the raw bytes because parsing fails. The code at offset 2 is also off by
            // two from the right one.
            EXPECT_EQ(zembrak::platform::LoadBE16(a, 2), GVCP::READREG_ACK + 2) << c.name;
        } else if (c.faults.errorStatus != 0) {
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->header.status, GVCP::STATUS_ACCESS_DENIED);
            EXPECT_EQ(ack->header.ackCode, GVCP::READREG_ACK);
            // An error answer carries the header alone, without register values.
            EXPECT_EQ(ack->header.length, 0);
        } else {
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->header.status, GVCP::STATUS_SUCCESS) << c.name;
        }
    }

    // PENDING_ACK first, then the real answer after the delay.
    GEVSimFaults pending;
    // The announced time and the real delay differ on purpose: the client is told 2000 ms, while
    // the answer comes after 300 ms.
    pending.pendingMs = 2000;
    pending.answerDelay = 300ms;
    camera_->SetFaults(pending);
    const auto start = std::chrono::steady_clock::now();
    // The second 2000 ms is the window after the first answer. With the default of 200 ms Exchange
    // would return before the delayed acknowledge arrived.
    const auto answers =
        Exchange(GVCP::BuildWriteReg(0x0888, GEVSimRegisterMap::kCCP, std::array<uint8_t, 4>{0, 0, 0, 0}),
                 2000ms, 2000ms);
    ASSERT_EQ(answers.size(), 2u);
    const auto first = GVCP::ParseAck(answers[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.ackCode, GVCP::PENDING_ACK);
    // The pending answer carries the id of the request it belongs to, so a client can tell which
    // command to go on waiting for.
    EXPECT_EQ(first->header.ackId, 0x0888);
    EXPECT_EQ(GVCP::ParsePendingAck(*first), 2000u);
    const auto second = GVCP::ParseAck(answers[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->header.ackCode, GVCP::WRITEREG_ACK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// What keeps the control holder's privilege past the heartbeat time-out: by default any command it
// sends; with the switch for cameras that count only a read of CCP, nothing else, however often.
TEST_F(GEVSimCameraTest, HeartbeatRuleDecidesWhatKeepsControl) {
    struct Case {
        const char* name;
        bool onlyCCPRead;
        uint16_t command;
        uint32_t address;
        // Whether the client should still hold control after one and a half time-outs.
        bool kept;
    };
    const Case cases[] = {
        {"any command, CCP read", false, GVCP::READREG_CMD, GEVSimRegisterMap::kCCP, true},
        {"any command, other read", false, GVCP::READREG_CMD, GEVSimRegisterMap::kStreamChannels, true},
        {"any command, write", false, GVCP::WRITEREG_CMD, GEVSimRegisterMap::kHeartbeatTimeout, true},
        {"CCP read only, CCP read", true, GVCP::READREG_CMD, GEVSimRegisterMap::kCCP, true},
        {"CCP read only, other read", true, GVCP::READREG_CMD, GEVSimRegisterMap::kStreamChannels, false},
        {"CCP read only, write", true, GVCP::WRITEREG_CMD, GEVSimRegisterMap::kHeartbeatTimeout, false},
    };
    // Long enough that a busy machine's scheduling cannot stretch a gap between two commands past it.
    constexpr uint32_t kTimeoutMs = 1000;
    // The control bit of CCP, without the exclusive bit that the register-write test sets.
    constexpr std::array<uint8_t, 4> kControl = {0, 0, 0, 2};
    // The time-out as it is: the write changes nothing but is a command.
    constexpr std::array<uint8_t, 4> kTimeoutValue = {0, 0, 0x03, 0xE8};
    for (const Case& c : cases) {
        // A new camera for each case, so that neither control nor a running heartbeat carries over
        // from the one before.
        ASSERT_NO_FATAL_FAILURE(StartCamera([&](GEVSimConfig& config) {
            config.heartbeatTimeoutMs = kTimeoutMs;
            config.heartbeatOnlyByCCPRead = c.onlyCCPRead;
        }));
        // Taking control starts the heartbeat supervision that the commands below have to satisfy.
        const Bytes take = One(GVCP::BuildWriteReg(++id_, GEVSimRegisterMap::kCCP, kControl));
        const auto taken = GVCP::ParseAck(take);
        ASSERT_TRUE(taken && taken->header.status == GVCP::STATUS_SUCCESS) << c.name;
        // One and a half time-outs long, a command every quarter of one.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= 6; ++i) {
            // Waits for fixed points in time, 250 ms to 1500 ms after the start, so the time spent
            // on the exchanges does not add up. Where only a CCP read counts, the other commands
            // let control lapse at about 1000 ms, before the last ones are sent.
            std::this_thread::sleep_until(start + i * std::chrono::milliseconds(kTimeoutMs / 4));
            if (c.command == GVCP::READREG_CMD) {
                One(GVCP::BuildReadReg(++id_, std::vector<uint32_t>{c.address}));
            } else {
                One(GVCP::BuildWriteReg(++id_, c.address, kTimeoutValue));
            }
        }
        // Asked of the camera directly and before the next line, whose CCP read is itself a
        // command that counts under both rules.
        EXPECT_EQ(camera_->ControlOwner().has_value(), c.kept) << c.name;
        // Losing control must also clear the register, so a client that reads CCP sees 0.
        EXPECT_EQ(ReadReg(GEVSimRegisterMap::kCCP) != 0, c.kept) << c.name;
    }
}

TEST_F(GEVSimCameraTest, LogHoldsEveryDatagramWithItsSender) {
    Exchange(GVCP::BuildReadReg(0x0A0A, std::vector<uint32_t>{0}));
    // Shorter than the 8-byte header and with 0x41 instead of the key 0x42, so it is no GVCP
    // command on either count.
    const Bytes garbage = {0x41, 0x01, 0x00, 0x80};
    EXPECT_TRUE(Exchange(garbage, 300ms).empty()) << "no answer to something that is not a command";
    // Waits for the command to be counted before the log is copied, so the check does not depend
    // on the camera's timing.
    ASSERT_TRUE(camera_->WaitForCommands(GVCP::READREG_CMD, 1, 1000ms));
    const auto log = camera_->Log();
    // The garbage is logged too, marked as not valid and with its bytes unchanged, though it got
    // no answer.
    ASSERT_EQ(log.size(), 2u);
    std::error_code ec;
    // The sender is the client's bound address, including the port the system chose.
    EXPECT_EQ(log[0].from, client_.LocalAddress(ec));
    EXPECT_TRUE(log[0].valid);
    EXPECT_EQ(log[0].header.requestId, 0x0A0A);
    EXPECT_EQ(log[0].header.flags, GVCP::kFlagAckRequired);
    EXPECT_FALSE(log[1].valid);
    EXPECT_EQ(log[1].datagram, garbage);
    camera_->ClearLog();
    // Clearing the log also sets the command count back, so a test can count from a chosen point.
    EXPECT_EQ(camera_->CountCommands(GVCP::READREG_CMD), 0u);
}

}  // namespace
