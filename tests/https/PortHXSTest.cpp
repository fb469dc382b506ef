// The HXS port against the simulated HXS camera: register reads and writes as the camera receives them,
// the byte-order table, the 1024-byte read pieces, every error code, and the renewal of a session the
// camera dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/PortHXS.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;

constexpr int32_t kHXSMarker = 254;

// Each test gets its own simulated camera and its own port. sim_ is declared before port_, so the
// port is destroyed while the camera still runs.
class PortHXSTest : public testing::Test {
protected:
    void SetUp() override {
        port_ = std::make_unique<PortHXS>(
            CameraRecord("HX-100", {0x00, 0x11, 0x1c, 0xaa, 0xbb, 0xcc}, kHXSMarker));
        AimAt(port_->Client().Transfer(), sim_.Port());
    }
    // Clears the log at the end, so that a test sees just the requests it causes itself. A failed
    // ASSERT leaves this helper but not the test that called it.
    void Login() {
        ASSERT_EQ(port_->SetCredentials("admin", "secret"), GC_ERR_SUCCESS);
        ASSERT_EQ(port_->Open(), GC_ERR_SUCCESS);
        sim_.Peer().ClearLog();
    }
    std::vector<uint8_t> Read(uint64_t address, uint64_t size, int32_t* rc) {
        // The filler 0xEE differs from zero, so a test can tell bytes the port zeroed from bytes
        // it never touched.
        std::vector<uint8_t> buffer(size, 0xEE);
        uint64_t n = size;
        *rc = port_->Read(address, buffer.data(), &n);
        // The reported size has to stay the requested one for failed reads as well.
        EXPECT_EQ(n, size);
        return buffer;
    }
    int32_t Write(uint64_t address, std::vector<uint8_t> bytes) {
        uint64_t n = bytes.size();
        return port_->Write(address, bytes.data(), &n);
    }
    std::vector<std::string> Targets() {
        std::vector<std::string> targets;
        for (const auto& r : sim_.Requests()) {
            targets.push_back(r.method + " " + r.target);
        }
        return targets;
    }

    HTTPSSim sim_;
    std::unique_ptr<PortHXS> port_;
};

// A byte string from a literal that may hold zero bytes.
template <size_t N>
std::string B(const char (&s)[N]) {
    // N counts the literal's closing zero: for "\x7f\x00\x00\x01" it is 5, and 4 bytes are kept.
    // Building the string from the bare literal would stop at the first zero byte.
    return std::string(s, N - 1);
}

std::string Str(std::vector<uint8_t> v) {
    return std::string(v.begin(), v.end());
}

TEST_F(PortHXSTest, IdentityAndCredentials) {
    EXPECT_EQ(port_->Tag(), static_cast<int32_t>(TAG_PORT) + FAMILY_HXS);
    char id[256];
    // 255 is refused although the ID has just 34 characters: the port asks for room for 256,
    // whatever the length of the text.
    uint64_t size = 255;
    EXPECT_EQ(port_->GetID(id, &size), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof id;
    ASSERT_EQ(port_->GetID(id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Zembrak_00:11:1c:aa:bb:cc_HXS_Port");
    char text[64];
    int32_t type = 0;
    // The size is passed by pointer and the call may change it, so it is set again before each
    // query.
    size = sizeof text;
    ASSERT_EQ(port_->GetPortInfo(PORT_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HXS");
    size = sizeof text;
    ASSERT_EQ(port_->GetPortInfo(PORT_INFO_MODEL, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Zembrak_Device_Port");
    EXPECT_EQ(port_->Host(), "127.0.0.1");

    EXPECT_EQ(port_->SetCredentials("", "secret"), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port_->SetCredentials("admin", ""), GC_ERR_INVALID_PARAMETER);
    // Setting a wrong password succeeds, because the pair is not tried until Open.
    ASSERT_EQ(port_->SetCredentials("admin", "wrong"), GC_ERR_SUCCESS);
    EXPECT_EQ(port_->Open(), GC_ERR_LOGIN_FAILED);
    EXPECT_EQ(port_->SetCredentials("admin", ""), GC_ERR_INVALID_PARAMETER);  // keeps the earlier pair
    EXPECT_EQ(port_->Open(), GC_ERR_LOGIN_FAILED);
    ASSERT_EQ(port_->SetCredentials("admin", "secret"), GC_ERR_SUCCESS);
    EXPECT_EQ(port_->Open(), GC_ERR_SUCCESS);
    EXPECT_EQ(port_->Close(), GC_ERR_SUCCESS);
    int32_t rc = 0;
    Read(0x0024, 4, &rc);
    EXPECT_EQ(rc, GC_ERR_SUCCESS) << "Close keeps the session";
}

TEST_F(PortHXSTest, AccessBeforeLoginFails) {
    int32_t rc = 0;
    const auto bytes = Read(0x0A00, 4, &rc);
    EXPECT_EQ(rc, GC_ERR_HTTPS_READ);
    // The zeros show that the port cleared the buffer, which held 0xEE. The empty log shows that
    // both accesses were refused before a request went out.
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(Write(0x0A00, {0, 0, 0, 2}), GC_ERR_HTTPS_WRITE);
    EXPECT_TRUE(sim_.Requests().empty());
}

// Four-byte values are turned round between camera and caller, except at the registers that
// IsNetworkOrderRegister lists. So 01 02 03 04 at 0x0A00 arrives as 04 03 02 01, while 0x0024 is
// delivered as stored. The eight-byte read at 0x093C is not turned either.
TEST_F(PortHXSTest, ByteOrderOfFourByteValues) {
    Login();
    sim_.SetMemory(0x0024, B("\x7f\x00\x00\x01"));
    sim_.SetMemory(0x0A00, B("\x01\x02\x03\x04"));
    sim_.SetMemory(0x093C, B("\x01\x02\x03\x04\x05\x06\x07\x08"));
    int32_t rc = 0;
    EXPECT_EQ(Str(Read(0x0024, 4, &rc)), B("\x7f\x00\x00\x01"));
    EXPECT_EQ(Str(Read(0x0A00, 4, &rc)), "\x04\x03\x02\x01");
    EXPECT_EQ(Str(Read(0x093C, 8, &rc)), "\x01\x02\x03\x04\x05\x06\x07\x08");
    // Writes follow the same rule: 0x1000 is stored reversed, and 0x064C, which is on the list, as
    // given.
    EXPECT_EQ(Write(0x1000, {1, 2, 3, 4}), GC_ERR_SUCCESS);
    EXPECT_EQ(sim_.Memory(0x1000, 4), B("\x04\x03\x02\x01"));
    EXPECT_EQ(Write(0x064C, {1, 2, 3, 4}), GC_ERR_SUCCESS);
    EXPECT_EQ(sim_.Memory(0x064C, 4), B("\x01\x02\x03\x04"));
    for (const uint64_t address : {0x0008, 0x000C, 0x0014, 0x0024, 0x0034, 0x0044, 0x064C, 0x065C, 0x066C}) {
        EXPECT_TRUE(NetworkPort::IsNetworkOrderRegister(address)) << address;
    }
    EXPECT_FALSE(NetworkPort::IsNetworkOrderRegister(0x0A00));
}

TEST_F(PortHXSTest, RequestsHaveTheExactPathsAndBodies) {
    Login();
    int32_t rc = 0;
    Read(0x0A00, 4, &rc);
    EXPECT_EQ(Write(2560, {0, 0, 0, 0}), GC_ERR_SUCCESS);
    const auto requests = sim_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    // The address goes out in decimal, 0x0A00 being 2560.
    EXPECT_EQ(requests[0].target, "/api/camera/register?address=2560&size=4");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/camera/register");
    // Address and size are JSON strings here, not numbers. The value is base64: four zero bytes
    // give "AAAAAA==".
    EXPECT_EQ(requests[1].body, R"({"address":"2560","size":"4","value":"AAAAAA=="})");
    EXPECT_TRUE(HasHeader(requests[1].headers, "Content-Type", "application/json; charset=utf-8"));
}

TEST_F(PortHXSTest, LargeReadsGoIn1024BytePieces) {
    Login();
    std::string memory(2500, '\0');
    for (size_t i = 0; i < memory.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide 1024. The second piece
        // therefore starts with 20 rather than 0, and pieces that were swapped or read twice would
        // not match.
        memory[i] = static_cast<char>(i % 251);
    }
    sim_.SetMemory(0x10000, memory);
    int32_t rc = 0;
    EXPECT_EQ(Str(Read(0x10000, 2500, &rc)), memory);
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    // 2500 is 1024 + 1024 + 452, and each address is the one before plus 1024.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /api/camera/register?address=65536&size=1024",
                                                   "GET /api/camera/register?address=66560&size=1024",
                                                   "GET /api/camera/register?address=67584&size=452"}));
    // The second piece fails: the third is never asked for and the rest of the buffer stays zero.
    sim_.Peer().ClearLog();
    sim_.Peer().Command("status /api 500 1 1");
    const auto bytes = Read(0x10000, 2500, &rc);
    EXPECT_EQ(rc, GC_ERR_HTTPS_READ);
    EXPECT_EQ(Str(bytes).substr(0, 1024), memory.substr(0, 1024));
    // 1476 is 2500 less the 1024 bytes of the first piece, which the caller keeps although the
    // read failed.
    EXPECT_EQ(Str(bytes).substr(1024), std::string(1476, '\0'));
    EXPECT_EQ(Targets().size(), 2u);
}

TEST_F(PortHXSTest, ValueTextsAsTheCameraMayWriteThem) {
    Login();
    struct Case {
        const char* body;
        int32_t rc;
        std::string bytes;
    };
    // The first value holds an escaped slash: it has to be unescaped to "/w8/Dw==" before it
    // decodes to ff 0f 3f 0f. The second decodes to six bytes, of which four are kept. "\q" is no
    // JSON escape, so that text fails before any base64 is looked at.
    const Case cases[] = {
        {R"({"value":"/w8\/Dw=="})", GC_ERR_SUCCESS, B("\xff\x0f\x3f\x0f")},
        {R"({"value":"AQIDBAUG"})", GC_ERR_SUCCESS, B("\x01\x02\x03\x04")},  // longer: cut
        // Shorter than asked for: no value, however the missing bytes might be filled in.
        {R"({"value":"AQID"})", GC_ERR_HTTPS_READ, std::string(4, '\0')},
        {R"({"value":"AQI="})", GC_ERR_HTTPS_READ, std::string(4, '\0')},
        {R"({"value":""})", GC_ERR_HTTPS_READ, std::string(4, '\0')},
        {R"({"value":"not base64!"})", GC_ERR_HTTPS_READ, std::string(4, '\0')},
        {R"({"value":"AQI\q"})", GC_ERR_HTTPS_READ, std::string(4, '\0')},
        {R"({"result":"OK"})", GC_ERR_HTTPS_READ, std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        // The body goes as a hex word because spaces and quotes in it would upset the command
        // line.
        sim_.Peer().Command("body /api " + PeerProcess::HexWord(c.body) + " 1");
        int32_t rc = 0;
        // 0x0024 keeps its byte order, so the bytes come back as decoded.
        EXPECT_EQ(Str(Read(0x0024, 4, &rc)), c.bytes) << c.body;
        EXPECT_EQ(rc, c.rc) << c.body;
    }
}

TEST_F(PortHXSTest, ErrorCodes) {
    Login();
    struct Case {
        const char* fault;
        int32_t readRc;
        int32_t writeRc;
        // The camera gave no answer at all: the heartbeat is told of its silence.
        bool silent;
    };
    const Case cases[] = {
        {"status /api 500 -1", GC_ERR_HTTPS_READ, GC_ERR_HTTPS_WRITE, false},
        // A 401 that persists after the one renewal attempt.
        {"status /api 401 -1", GC_ERR_HTTPS_READ, GC_ERR_HTTPS_WRITE, false},
        {"drop /api -1", GC_ERR_HTTPS_READ, GC_ERR_HTTPS_WRITE, true},
    };
    for (const Case& c : cases) {
        int32_t rc = 0;
        sim_.Peer().Command(c.fault);
        // The ticks are taken anew for each fault, since the successful read at the end of the
        // previous round moves the success tick. A failed access must leave that tick alone, and
        // the silence tick may move only where the camera gave no answer.
        const int64_t success = port_->LastSuccessTick();
        const int64_t silence = port_->LastSilenceTick();
        Read(0x0A00, 4, &rc);
        EXPECT_EQ(rc, c.readRc) << c.fault;
        EXPECT_EQ(Write(0x0A00, {0, 0, 0, 2}), c.writeRc) << c.fault;
        EXPECT_EQ(port_->LastSuccessTick(), success) << c.fault;
        EXPECT_EQ(port_->LastSilenceTick() > silence, c.silent) << c.fault;
        // The faults set with -1 last until they are cleared, so the read and the write above both
        // meet them.
        sim_.Peer().Command("clear-faults");
        // The port stays logged in after a failed access.
        Read(0x0A00, 4, &rc);
        EXPECT_EQ(rc, GC_ERR_SUCCESS) << c.fault;
        EXPECT_EQ(Write(0x0A00, {0, 0, 0, 2}), GC_ERR_SUCCESS) << c.fault;
    }
}

TEST_F(PortHXSTest, DroppedSessionIsRenewedOnce) {
    Login();
    sim_.SetMemory(0x0A00, B("\x00\x00\x00\x02"));
    EXPECT_EQ(sim_.Logins(), 1);
    sim_.Peer().Command("expire");
    int32_t rc = 0;
    // The caller gets the value although its first request was refused: the renewal and the second
    // request happen inside the one Read.
    EXPECT_EQ(Str(Read(0x0A00, 4, &rc)), B("\x02\x00\x00\x00"));
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    EXPECT_EQ(sim_.Logins(), 2);
    // The refused read is followed by a new key, a new login and the same read again. The log
    // starts after the first login because Login cleared it.
    EXPECT_EQ(Targets(),
              (std::vector<std::string>{"GET /api/camera/register?address=2560&size=4", "GET /public-key",
                                        "POST /login", "GET /api/camera/register?address=2560&size=4"}));
    sim_.Peer().Command("expire");
    // A write finds the session gone in the same way and is repeated after a third login.
    EXPECT_EQ(Write(0x0A00, {0, 0, 0, 3}), GC_ERR_SUCCESS);
    EXPECT_EQ(sim_.Logins(), 3);
}

TEST_F(PortHXSTest, CameraRestartIsSurvivedByOneLogin) {
    Login();
    int32_t rc = 0;
    Read(0x0A00, 4, &rc);
    ASSERT_EQ(rc, GC_ERR_SUCCESS);
    sim_.Restart();
    // The new process does not have what was set in the old one, so the register is filled after
    // the restart.
    sim_.SetMemory(0x0A00, B("\x00\x00\x00\x05"));
    EXPECT_EQ(Str(Read(0x0A00, 4, &rc)), B("\x05\x00\x00\x00"));
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    // The count belongs to the new process and began again at zero, so 1 means a single login
    // since the restart.
    EXPECT_EQ(sim_.Logins(), 1);
}

TEST_F(PortHXSTest, DescriptionURLsAndLastTransaction) {
    Login();
    // Logging in does not count as a success; the tick stays 0 until a register has been read.
    EXPECT_EQ(port_->LastSuccessTick(), 0);
    // The zero byte is added by hand, since a string made from a literal leaves it out, and the
    // register's text needs an end.
    sim_.SetMemory(0x0200, std::string("Local:hx100.zip;10000;2A0") + '\0');
    uint32_t count = 0;
    ASSERT_EQ(port_->GetNumPortURLs(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    char url[1024];
    uint64_t size = sizeof url;
    ASSERT_EQ(port_->GetPortURL(0, url, &size), GC_ERR_SUCCESS);
    // The port adds the schema version, which the camera's text does not have.
    EXPECT_STREQ(url, "Local:hx100.zip;10000;2A0?SchemaVersion=0.0.0");
    uint64_t address = 0;
    int32_t type = 0;
    size = sizeof address;
    ASSERT_EQ(port_->GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    // The address field of the URL is hexadecimal without a prefix: "10000" is 0x10000, not ten
    // thousand.
    EXPECT_EQ(address, 0x10000u);
    EXPECT_GT(port_->LastSuccessTick(), 0);
    EXPECT_EQ(port_->LastSilenceTick(), 0);
    sim_.Peer().ClearLog();
    // Each URL register is one 512-byte read.
    port_->GetNumPortURLs(&count);
    // 512 and 1024 are 0x0200 and 0x0400. Both are read for the count, though only the first was
    // filled by this test.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /api/camera/register?address=512&size=512",
                                                   "GET /api/camera/register?address=1024&size=512"}));
}

}  // namespace
