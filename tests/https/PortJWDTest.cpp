// The JWD port against the simulated JWD camera: open with challenge and model check, the model flag,
// form bodies and byte order, re-challenging after a failed post, and every error code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/PortJWD.h"
#include "platform/Clock.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;

constexpr int32_t kJWDMarker = 255;

template <size_t N>
std::string B(const char (&s)[N]) {
    return std::string(s, N - 1);
}

HTTPSSim::Options JWD() {
    HTTPSSim::Options options;
    options.family = HTTPSSim::Family::JWD;
    // The model has to equal the default in MakePort, or the model check would make each Open
    // fail.
    options.extra = {"--model", "JW-200"};
    return options;
}

// The camera belongs to the fixture and the ports to the tests. A test can thus hold several ports
// with different MAC addresses or models against one camera, and they are gone before it is.
class PortJWDTest : public testing::Test {
protected:
    PortJWDTest() : sim_(JWD()) {}

    // The second byte of the MAC address decides the model flag, so the tests choose the flag
    // through it. The port is returned unopened, with the credentials set.
    std::unique_ptr<PortJWD> MakePort(uint8_t macByte1 = 0x52, const std::string& model = "JW-200") {
        auto port = std::make_unique<PortJWD>(
            CameraRecord(model, {0x00, macByte1, 0x1c, 0x01, 0x02, 0x03}, kJWDMarker));
        AimAt(port->Client().Transfer(), sim_.Port());
        // This has to be EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(port->SetCredentials("admin", "secret"), GC_ERR_SUCCESS);
        return port;
    }
    std::string Read(PortJWD& port, uint64_t address, uint64_t size, int32_t* rc) {
        // As the filler is not zero, a failed read that returns zeros proves that the port cleared
        // the buffer.
        std::string buffer(size, '\xEE');
        uint64_t n = size;
        *rc = port.Read(address, buffer.data(), &n);
        return buffer;
    }
    int32_t Write(PortJWD& port, uint64_t address, const std::string& bytes) {
        uint64_t n = bytes.size();
        return port.Write(address, bytes.data(), &n);
    }
    // "METHOD body nc" per logged request.
    std::vector<std::string> Exchange() {
        std::vector<std::string> out;
        for (const auto& r : sim_.Requests()) {
            std::string nc;
            if (const auto auth = HeaderValue(r.headers, "Authorization")) {
                const size_t at = auth->find(", nc=");
                // Skips the five characters of ", nc=" and stops before the next comma, so ",
                // nc=2, " gives "2". An Authorization header without ", nc=" would not be cut
                // correctly. Requests without the header, such as the challenge GET, get no nc at
                // all.
                nc = " nc=" + auth->substr(at + 5, auth->find(',', at + 5) - at - 5);
            }
            out.push_back(r.method + (r.body.empty() ? "" : " " + r.body) + nc);
        }
        return out;
    }
    HTTPSSim sim_;
};

TEST_F(PortJWDTest, OpenChallengesAndChecksTheModel) {
    auto port = MakePort();
    EXPECT_EQ(port->Tag(), static_cast<int32_t>(TAG_PORT) + FAMILY_JWD);
    char id[256];
    uint64_t size = sizeof id;
    ASSERT_EQ(port->GetID(id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Zembrak_00:52:1c:01:02:03_JWD_Port");
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    EXPECT_TRUE(port->IsOpen());
    int32_t rc = 0;
    Read(*port, 0x0A00, 4, &rc);
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    // The bare GET fetches the challenge, and the first post that answers it already carries nc=2.
    // The count then rises by one for each post. The model check writes its address as 0x0068,
    // while ordinary accesses write theirs in decimal.
    EXPECT_EQ(Exchange(),
              (std::vector<std::string>{"GET", "POST action=get_register&address=0x0068&size=32 nc=2",
                                        "POST action=get_register&address=2560&size=4 nc=3"}));
}

TEST_F(PortJWDTest, ModelFlagFromTheMACAddress) {
    const struct {
        uint8_t byte1;
        uint32_t flag;
    } cases[] = {{0x50, 1}, {0x51, 1}, {0x52, 0}, {0x00, 0}};
    // 0x50 and 0x51 give flag 1, and the other two values give 0. The flag also selects the stream
    // and encoding registers, which lie at different addresses for the two kinds of camera.
    for (const auto& c : cases) {
        auto port = MakePort(c.byte1);
        ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
        EXPECT_EQ(port->ModelFlag(), c.flag) << int(c.byte1);
        EXPECT_EQ(port->StreamEnableRegister(), c.flag == 1 ? 0x15020u : 0x17020u);
        EXPECT_EQ(port->EncodingModeRegister(), c.flag == 1 ? 0x11004u : 0x10008u);
    }
}

TEST_F(PortJWDTest, ByteOrderTable) {
    sim_.Peer().Command("set 0x0A00 x01020304");
    sim_.Peer().Command("set 0xA010 x01020304");
    sim_.Peer().Command("set 0x0D18 x01020304");
    sim_.Peer().Command("set 0x0024 x01020304");
    sim_.Peer().Command("set 0xA001 x01020304");
    sim_.Peer().Command("set 0x093C x0102030405060708");
    const struct {
        uint8_t byte1;
        uint64_t address;
        std::string delivered;
    } reads[] = {
        {0x50, 0x0A00, B("\x01\x02\x03\x04")}, {0x50, 0xA010, B("\x04\x03\x02\x01")},
        {0x50, 0x0D18, B("\x04\x03\x02\x01")}, {0x50, 0xA001, B("\x04\x03\x02\x01")},
        {0x50, 0x0024, B("\x01\x02\x03\x04")}, {0x52, 0x0A00, B("\x04\x03\x02\x01")},
        {0x52, 0x0024, B("\x01\x02\x03\x04")}, {0x52, 0xA010, B("\x04\x03\x02\x01")},
    };
    for (const auto& c : reads) {
        auto port = MakePort(c.byte1);
        int32_t rc = 0;
        // The port was never opened here: the first access fetches the challenge and checks the
        // model by itself.
        EXPECT_EQ(Read(*port, c.address, 4, &rc), c.delivered) << int(c.byte1) << " " << c.address;
        EXPECT_EQ(rc, GC_ERR_SUCCESS);
        // Eight-byte values keep their order for both flags.
        EXPECT_EQ(Read(*port, 0x093C, 8, &rc), B("\x01\x02\x03\x04\x05\x06\x07\x08"));
    }
    // For writes the flag makes no difference at these two registers. With flag 1, therefore,
    // 0x0A00 is reversed when written but not when read.
    for (const uint8_t byte1 : {0x50, 0x52}) {
        auto port = MakePort(byte1);
        EXPECT_EQ(Write(*port, 0x0A00, B("\x01\x02\x03\x04")), GC_ERR_SUCCESS);
        EXPECT_EQ(sim_.Peer().Command("get 0x0A00 4"), "OK x04030201") << int(byte1);
        EXPECT_EQ(Write(*port, 0x0024, B("\x01\x02\x03\x04")), GC_ERR_SUCCESS);
        EXPECT_EQ(sim_.Peer().Command("get 0x0024 4"), "OK x01020304") << int(byte1);
    }
}

TEST_F(PortJWDTest, FormBodies) {
    auto port = MakePort();
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    sim_.Peer().ClearLog();
    EXPECT_EQ(Write(*port, 0xB004, B("\x01\x00\x00\x00")), GC_ERR_SUCCESS);
    // 0xB004 is 45060. The four bytes 01 00 00 00 are turned round before they are written as hex
    // text, giving 00000001.
    EXPECT_EQ(sim_.Requests().back().body, "action=set_register&address=45060&size=4&value=00000001");
    EXPECT_EQ(Write(*port, 0x10000, B("\xab\xcd\x00")), GC_ERR_SUCCESS);
    // Three bytes are no four-byte value, so they are sent in the order given.
    EXPECT_EQ(sim_.Requests().back().body, "action=set_register&address=65536&size=3&value=abcd00");
    // The byte-order rule applies to the bytes in the order of the text.
    sim_.Peer().Command("reply " + PeerProcess::HexWord(R"({"type":"OK","value":"0a0b0c01"})") + " 1");
    int32_t rc = 0;
    // The text 0a0b0c01 is decoded from left to right and then reversed, because this port has
    // flag 0.
    EXPECT_EQ(Read(*port, 0x0A00, 4, &rc), B("\x01\x0c\x0b\x0a"));
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    // 2500 bytes: three posts of 1024, 1024 and 452 bytes.
    sim_.Peer().ClearLog();
    Read(*port, 0x20000, 2500, &rc);
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    // The count goes on from earlier posts: Open used 2, the two writes 3 and 4, and the read 5,
    // so the pieces carry 6, 7 and 8. Clearing the log does not touch it.
    EXPECT_EQ(Exchange(),
              (std::vector<std::string>{"POST action=get_register&address=131072&size=1024 nc=6",
                                        "POST action=get_register&address=132096&size=1024 nc=7",
                                        "POST action=get_register&address=133120&size=452 nc=8"}));
}

TEST_F(PortJWDTest, FailedPostClosesAndTheNextAccessChallengesAgain) {
    auto port = MakePort();
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    // The challenge the port holds is no longer accepted from here on, though the port cannot know
    // that before its next post.
    sim_.Peer().Command("new-nonce");
    sim_.Peer().ClearLog();
    int32_t rc = 0;
    // The failed read is not repeated within the call: it returns zeros and closes the port, and
    // the caller has to try again.
    EXPECT_EQ(Read(*port, 0x0A00, 4, &rc), std::string(4, '\0'));
    EXPECT_EQ(rc, GC_ERR_HTTPS_READ);
    EXPECT_FALSE(port->IsOpen());
    Read(*port, 0x0A00, 4, &rc);
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    // The first post, with nc=3, is the one refused. The second read then starts over with the GET
    // and the model check, and the new challenge starts the count again, so its own post carries
    // nc=3 as well.
    EXPECT_EQ(Exchange(),
              (std::vector<std::string>{"POST action=get_register&address=2560&size=4 nc=3", "GET",
                                        "POST action=get_register&address=0x0068&size=32 nc=2",
                                        "POST action=get_register&address=2560&size=4 nc=3"}));
    sim_.Peer().Command("status /setup/ 500 1");
    EXPECT_EQ(Write(*port, 0x0A00, B("\x00\x00\x00\x01")), GC_ERR_HTTPS_WRITE);
    // A status of 500 closes the port just as a refused challenge does, and the next write opens
    // it again.
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(Write(*port, 0x0A00, B("\x00\x00\x00\x01")), GC_ERR_SUCCESS);
}

// What the device's heartbeat goes by: successful reads (writes do not count), and requests the camera
// left unanswered (a refusal is an answer).
TEST_F(PortJWDTest, SuccessAndSilenceTicks) {
    auto port = MakePort();
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    // The model check inside Open reads a register too, but it does not count as a success.
    EXPECT_EQ(port->LastSuccessTick(), 0);
    int32_t rc = 0;
    Read(*port, 0x0A00, 4, &rc);
    ASSERT_EQ(rc, GC_ERR_SUCCESS);
    const int64_t read = port->LastSuccessTick();
    EXPECT_GT(read, 0);
    // Only once the clock has moved on would a write counted as a success show.
    ASSERT_TRUE(zembrak::test::Eventually([&] { return zembrak::platform::MonotonicMillis() > read; }));
    EXPECT_EQ(Write(*port, 0x0A00, B("\x00\x00\x00\x01")), GC_ERR_SUCCESS);
    EXPECT_EQ(port->LastSuccessTick(), read);
    sim_.Peer().Command("status /setup/ 500 1");
    Read(*port, 0x0A00, 4, &rc);
    EXPECT_EQ(rc, GC_ERR_HTTPS_READ);
    // The 500 was an answer, so the silence tick has not moved yet.
    EXPECT_EQ(port->LastSilenceTick(), 0);
    // Every request dropped unanswered (a single drop is retried on a fresh connection).
    sim_.Peer().Command("drop /setup/ -1");
    Read(*port, 0x0A00, 4, &rc);
    EXPECT_EQ(rc, GC_ERR_HTTPS_READ);
    EXPECT_GT(port->LastSilenceTick(), 0);
    // Neither the write nor the two failed reads may move the success tick, or a heartbeat that
    // watches it would take a dead camera for a live one.
    EXPECT_EQ(port->LastSuccessTick(), read);
    sim_.Peer().Command("clear-faults");
}

TEST_F(PortJWDTest, RepliesThatAreNotOkOrNotHexFailOnlyThatAccess) {
    auto port = MakePort();
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    // The value " 1000000" has the right length, but a lenient number parser would skip the space.
    // Each digit has to be checked for itself.
    const struct {
        const char* reply;
    } cases[] = {{R"({"type":"NG","value":"00000001"})"},
                 {R"({"type":"OK","value":"0000000g"})"},
                 {R"({"type":"OK","value":" 1000000"})"},
                 // Fewer bytes than asked for.
                 {R"({"type":"OK","value":"0a0b0c"})"},
                 {R"({"type":"OK","value":""})"},
                 {R"({"type":"OK"})"},
                 {R"({"value":"00000001"})"}};
    for (const auto& c : cases) {
        sim_.Peer().Command("reply " + PeerProcess::HexWord(c.reply) + " 1");
        int32_t rc = 0;
        EXPECT_EQ(Read(*port, 0x0A00, 4, &rc), std::string(4, '\0')) << c.reply;
        EXPECT_EQ(rc, GC_ERR_HTTPS_READ) << c.reply;
        // The post itself went through, so the port stays open, unlike after a refused or failed
        // post.
        EXPECT_TRUE(port->IsOpen()) << c.reply;
        // The reply was used up by the read, so it is set again for the write.
        sim_.Peer().Command("reply " + PeerProcess::HexWord(c.reply) + " 1");
        // A write looks at the type alone. It fails for "NG" and for the reply without a type, and
        // succeeds where just the value is bad or absent.
        EXPECT_EQ(Write(*port, 0x0A00, B("\x00\x00\x00\x01")),
                  std::string(c.reply).find("NG") != std::string::npos ||
                          std::string(c.reply).find("type") == std::string::npos
                      ? GC_ERR_HTTPS_WRITE
                      : GC_ERR_SUCCESS)
            << c.reply;
    }
}

// The value's length as the camera sends it, against the bytes asked for: two digits per byte, more bytes
// than asked for are let pass, and anything of odd length (half a byte somewhere) fails as a read does,
// leaving the port open and the caller's buffer zero.
TEST_F(PortJWDTest, ValueLengthsByTheDigit) {
    auto port = MakePort(0x50);  // model flag 1: 0x0A00 is delivered in the order of the text
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    // An even number of digits passes if it covers the size: "4142434445" is five bytes, of which
    // four are delivered. "414243445" has enough digits for four bytes as well, but its odd length
    // fails the whole value.
    const struct {
        uint64_t size;
        const char* value;
        std::string delivered;  // empty: the read fails
    } cases[] = {
        {4, "414243", ""},
        {4, "4142434", ""},  // once read as 41 42 43 04
        {4, "41424344", B("ABCD")},
        {4, "414243445", ""},
        {4, "4142434445", B("ABCD")},
        {4, "4142434445464", ""},
        {2, "414", ""},
        {2, "4142", B("AB")},
        {1, "4", ""},
        {1, "41", B("A")},
        {8, "414243444546474", ""},
        {8, "4142434445464748", B("ABCDEFGH")},
    };
    for (const auto& c : cases) {
        sim_.Peer().Command("reply " +
                            PeerProcess::HexWord(std::string(R"({"type":"OK","value":")") + c.value + "\"}") +
                            " 1");
        int32_t rc = 0;
        const std::string got = Read(*port, 0x0A00, c.size, &rc);
        if (c.delivered.empty()) {
            EXPECT_EQ(rc, GC_ERR_HTTPS_READ) << c.size << " " << c.value;
            // No part of a bad value reaches the caller, not even the bytes that could be decoded.
            EXPECT_EQ(got, std::string(c.size, '\0')) << c.size << " " << c.value;
        } else {
            EXPECT_EQ(rc, GC_ERR_SUCCESS) << c.size << " " << c.value;
            EXPECT_EQ(got, c.delivered) << c.size << " " << c.value;
        }
        EXPECT_TRUE(port->IsOpen()) << c.size << " " << c.value;
    }
    // The model check reads 32 bytes: a shorter value is the name followed by zeros, but not with a lone
    // digit at its end.
    auto checked = MakePort();
    // 4a572d323030 is "JW-200" in hex. The extra 0 makes 13 digits, so the check fails although
    // the name in front is right.
    sim_.Peer().Command("reply " + PeerProcess::HexWord(R"({"type":"OK","value":"4a572d3230300"})") + " 1");
    EXPECT_EQ(checked->Open(), GC_ERR_HTTPS_INVALID_RESPONSE);
    sim_.Peer().Command("reply " + PeerProcess::HexWord(R"({"type":"OK","value":"4a572d323030"})") + " 1");
    // With 12 digits the six bytes of the name are enough. The same port is used, so a failed Open
    // does not prevent a later one.
    EXPECT_EQ(checked->Open(), GC_ERR_SUCCESS);
}

TEST_F(PortJWDTest, OpenErrorCodes) {
    auto port = MakePort();
    // A 200 to the first GET brings no challenge for the port to answer.
    sim_.Peer().Command("status /setup/ 200 1");
    EXPECT_EQ(port->Open(), GC_ERR_HTTPS_AUTH_HEADER);
    // Here the challenge succeeds and the model check is refused. A value that is not hex, as in
    // the next case, gets a different code.
    sim_.Peer().Command("reply " + PeerProcess::HexWord(R"({"type":"NG"})") + " 1");
    EXPECT_EQ(port->Open(), GC_ERR_HTTPS_READ);
    sim_.Peer().Command("reply " + PeerProcess::HexWord(R"({"type":"OK","value":"4a572d32303x"})") + " 1");
    EXPECT_EQ(port->Open(), GC_ERR_HTTPS_INVALID_RESPONSE);
    EXPECT_FALSE(port->IsOpen());
    // The camera calls itself JW-200, so the check fails for this port although the reply is well
    // formed.
    auto other = MakePort(0x52, "JW-300");
    EXPECT_EQ(other->Open(), GC_ERR_HTTPS_INVALID_RESPONSE);
    EXPECT_FALSE(other->IsOpen());
    int32_t rc = 0;
    Read(*other, 0x0A00, 4, &rc);
    // An access that cannot open the port reports its own read or write code, not the one Open
    // gave.
    EXPECT_EQ(rc, GC_ERR_HTTPS_READ);
    EXPECT_EQ(Write(*other, 0x0A00, B("\x00\x00\x00\x01")), GC_ERR_HTTPS_WRITE);

    auto nobody = MakePort();
    // Nobody listens on that port, so the connection itself fails. The silent camera below gives
    // the same code.
    AimAt(nobody->Client().Transfer(), ClosedPort());
    EXPECT_EQ(nobody->Open(), GC_ERR_HTTPS_SERVER);
    sim_.Peer().Command("silent /setup/ 1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->Open(), GC_ERR_HTTPS_SERVER);
    // The limit shows that Open gives up by itself when no answer comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(PortJWDTest, Credentials) {
    auto port = std::make_unique<PortJWD>(CameraRecord("JW-200", {0, 0x52, 0, 0, 0, 1}, kJWDMarker));
    EXPECT_EQ(port->SetCredentials("", "secret"), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port->SetCredentials("admin", ""), GC_ERR_INVALID_PARAMETER);
    // A double quote would end the quoted user name in the Authorization header early, and a line
    // break would start a new header line.
    EXPECT_EQ(port->SetCredentials("ad\"min", "secret"), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port->SetCredentials("ad\r\nmin", "secret"), GC_ERR_INVALID_PARAMETER);
    // The cases above need no camera, so the port is aimed at the simulator only for the attempt
    // to open it.
    AimAt(port->Client().Transfer(), sim_.Port());
    ASSERT_EQ(port->SetCredentials("admin", "wrong"), GC_ERR_SUCCESS);
    EXPECT_EQ(port->Open(), GC_ERR_HTTPS_READ);  // the model check is answered 401
}

}  // namespace
