// The ZBKSP/1.0 stream client: its codec from literal bytes, then against the simulated stream server
// (which checks every digest itself): the challenge exchange, TLS refusals before any request byte,
// frames with resynchronisation, discarding and cuts, stopping, and tshark's decrypted view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gentl/core/StreamFrameHeader.h"
#include "gentl/https/CameraTLS.h"
#include "gentl/https/DigestAuth.h"
#include "gentl/https/ZBKSPClient.h"
#include "gentl/https/ZBKSPCodec.h"
#include "gentl/https/ZBKSPFrameReader.h"
#include "platform/Socket.h"
#include "tests/gev/Tshark.h"
#include "tests/https/CaptureRelay.h"
#include "tests/https/HTTPSTestUtil.h"
#include "tests/https/PeerProcess.h"
#include "tests/https/TestPKI.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;
namespace codec = ZBKSPCodec;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = TestPKI::kAddress;

// ---- Codec -----------------------------------------------------------------------------------------

TEST(ZBKSPCodec, RequestBytes) {
    // With no parameters the request is one line and ends there, without an empty line; the port
    // in the text is 4902 in both cases.
    EXPECT_EQ(codec::BuildRequest("ZBKSPLAY", "192.168.1.20", ""),
              "ZBKSPLAY 192.168.1.20:4902 ZBKSP/1.0\r\n");
    EXPECT_EQ(codec::BuildRequest("ZBKSPLAY", "10.0.0.2", "username=\"u\""),
              "ZBKSPLAY 10.0.0.2:4902 ZBKSP/1.0\r\nAuthorization: Digest username=\"u\"\r\n");
}

// Classification rests on the protocol name, the code and the space after it: 200OK is refused
// although it starts with 200, and an empty reply is refused rather than left undecided.
TEST(ZBKSPCodec, Replies) {
    const std::pair<const char*, codec::ReplyKind> cases[] = {
        {"ZBKSP/1.0 401 Unauthorized\r\n", codec::ReplyKind::Challenge},
        {"ZBKSP/1.0 200 OK\r\n\r\n", codec::ReplyKind::Accepted},
        {"ZBKSP/1.0 200OK\r\n", codec::ReplyKind::Refused},
        {"ZBKSP/1.0 403 Forbidden\r\n", codec::ReplyKind::Refused},
        {"RTSP/1.0 200 OK\r\n", codec::ReplyKind::Refused},
        {"", codec::ReplyKind::Refused},
    };
    for (const auto& [reply, kind] : cases) {
        EXPECT_EQ(codec::ClassifyReply(reply), kind) << reply;
    }
    // The end is an offset just past the empty line: 16 characters of status line plus two CRLFs
    // give 20, and plus two bare LFs give 18.
    EXPECT_EQ(codec::HeaderBlockEnd("ZBKSP/1.0 200 OK\r\n\r\nZBK"), 20u);
    EXPECT_EQ(codec::HeaderBlockEnd("ZBKSP/1.0 200 OK\n\nZBK"), 18u);
    EXPECT_FALSE(codec::HeaderBlockEnd("ZBKSP/1.0 401 Unauthorized\r\nWWW-Auth").has_value());
    // The line comes back without its LF but with its CR, and the header name is matched by case,
    // so the lower-case form yields nothing.
    EXPECT_EQ(codec::AuthenticateLine("ZBKSP/1.0 401 x\r\nWWW-Authenticate: Digest a=\"b\"\r\n\r\n"),
              "WWW-Authenticate: Digest a=\"b\"\r");
    EXPECT_EQ(codec::AuthenticateLine("ZBKSP/1.0 401 x\r\nwww-authenticate: Digest a=\"b\"\r\n"), "");
}

// ScanReply has to tell where a reply stops when the camera may leave out the empty line. Ended
// means that an empty line or stream bytes settle the end, Unsettled that the reply could stop
// here but more header may follow, and Incomplete that there is no usable reply yet.
TEST(ZBKSPCodec, ReplyEndsWithOrWithoutItsEmptyLine) {
    using State = codec::ReplyScan::State;
    const std::string challenge = "ZBKSP/1.0 401 x\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n";
    // The explicit length keeps the NUL bytes, and the CRLF pair after them would mislead a search
    // for the first empty line.
    const std::string frame = std::string("ZBK\0\5\0\0\0", 8) + "\r\n\r\n";
    const struct {
        std::string received;
        State state;
        size_t end;
    } cases[] = {
        {"ZBKSP/1.0 200 OK\r\n\r\nZBK", State::Ended, 20},
        {"ZBKSP/1.0 200 OK\n\nZBK", State::Ended, 18},
        // Without the empty line: the status line, then stream data, control bytes and all.
        {"ZBKSP/1.0 200 OK\r\n" + frame, State::Ended, 18},
        {"ZBKSP/1.0 200 OK\r\nServer: cam\r\n" + frame, State::Ended, 31},
        {"ZBKSP/1.0 200 OK\r\n", State::Unsettled, 18},
        {"ZBKSP/1.0 200 OK\r\nServ", State::Unsettled, 18},
        {"ZBKSP/1.0 200 O", State::Incomplete, 0},
        // A 401 needs its challenge line; other header lines before it do not end it.
        {"ZBKSP/1.0 401 x\r\n", State::Incomplete, 0},
        {"ZBKSP/1.0 401 x\r\nServer: cam\r\nWWW-Auth", State::Incomplete, 0},
        {challenge, State::Unsettled, challenge.size()},
        {challenge + "\r\n", State::Ended, challenge.size() + 2},
        {"ZBKSP/1.0 401 x\r\n" + frame, State::Ended, 17},
        {std::string("\0garbage\r\n\r\n", 12), State::Ended, 0},
    };
    for (const auto& c : cases) {
        const auto scan = codec::ScanReply(c.received);
        EXPECT_EQ(scan.state, c.state) << c.received;
        if (c.state != State::Incomplete) {
            EXPECT_EQ(scan.end, c.end) << c.received;
        }
    }
    // LeftoverEnd passes over header lines and empty lines ahead of the next status line: 13 bytes
    // of Server line plus one LF make 14. With a status line first, or no complete line, it skips
    // nothing, and the colon in the RTSP line does not make that a header.
    const std::pair<std::string, size_t> leftovers[] = {
        {"\r\nZBKSP/1.0 200 OK\r\n", 2}, {"Server: cam\r\n\nZBKSP/1.0 401 x\r\n", 14},
        {"ZBKSP/1.0 401 x\r\n", 0},      {"Server: cam", 0},
        {"RTSP/1.0 200 OK: yes\r\n", 0},
    };
    for (const auto& [received, end] : leftovers) {
        EXPECT_EQ(codec::LeftoverEnd(received), end) << received;
    }
    // Only the part up to the last line end counts, and a control byte disqualifies its line: a,
    // CR and LF make 3, and the line with the NUL is left out.
    EXPECT_EQ(codec::CompleteLinesEnd("a\r\nb\nc"), 5u);
    EXPECT_EQ(codec::CompleteLinesEnd(std::string("a\r\nb\0\n", 6)), 3u);
}

TEST(ZBKSPCodec, ParseAuthenticate) {
    codec::Challenge c;
    codec::ParseAuthenticate(
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", opaque=\"o\", algorithm=SHA-256",
        c);
    EXPECT_EQ(c.realm, "r");
    EXPECT_EQ(c.nonce, "n1");
    EXPECT_EQ(c.qop, "auth");
    EXPECT_EQ(c.opaque, "o");
    // Unquoted values are skipped; members the line does not name keep their values.
    codec::ParseAuthenticate("WWW-Authenticate: Digest nonce=\"n2\", qop=auth-int, stale=\"x\"", c);
    EXPECT_EQ(c.nonce, "n2");
    EXPECT_EQ(c.qop, "auth");
    codec::Challenge fresh;
    codec::ParseAuthenticate("WWW-Authenticate: Digest realm=\"r\", qop=auth, nonce=\"n\"", fresh);
    EXPECT_EQ(fresh.qop, "");
    // A name must match whole, so xnonce is passed over, and a value without its closing quote
    // does not overwrite the b found before it.
    codec::ParseAuthenticate("xnonce=\"a\" nonce=\"b\" nonce=\"unterminated", fresh);
    EXPECT_EQ(fresh.nonce, "b");
}

TEST(ZBKSPCodec, NonceCountAndAuthorization) {
    // The count is eight lower-case hex digits with carry, so 9 is followed by a and ff by 100.
    EXPECT_EQ(codec::IncrementNonceCount("00000000"), "00000001");
    EXPECT_EQ(codec::IncrementNonceCount("00000009"), "0000000a");
    EXPECT_EQ(codec::IncrementNonceCount("000000ff"), "00000100");
    codec::Challenge c{"r", "n", "auth", "o", "00000001"};
    const auto parameters =
        codec::AuthorizationParameters(c, "ZBKSPLAY", "10.0.0.2", "u", "p", "0123456789abcdef");
    ASSERT_TRUE(parameters);
    // Computed by DigestAuth from the same inputs, so this checks which values go into the digest
    // and their order, not the digest itself.
    const std::string response = DigestAuth::Response(
        {"u", "r", "p", "ZBKSPLAY", "10.0.0.2:4902", "n", "00000001", "0123456789abcdef", "auth"});
    EXPECT_EQ(*parameters,
              "username=\"u\", realm=\"r\", nonce=\"n\", uri=\"10.0.0.2:4902\", algorithm=SHA-256, "
              "response=\"" +
                  response + "\", opaque=\"o\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\"");
    // A quote in the user name or a line break in the realm would end its quoted field or add a
    // header line, so no parameters are returned at all.
    EXPECT_FALSE(codec::AuthorizationParameters(c, "ZBKSPLAY", "10.0.0.2", "u\"", "p", "0123456789abcdef"));
    c.realm = "r\r\nX: y";
    EXPECT_FALSE(codec::AuthorizationParameters(c, "ZBKSPLAY", "10.0.0.2", "u", "p", "0123456789abcdef"));
}

// ---- Frame reader over memory ------------------------------------------------------------------------

std::string Frame(uint64_t block, const std::string& payload, uint32_t chunk = 0,
                  uint32_t claimedPayload = 0) {
    // The payload argument includes the chunk bytes, so 1024 bytes with a chunk of 24 give a
    // payloadSize of 1000. A non-zero claimedPayload replaces that figure, which lets a test send
    // a header whose sizes do not fit the bytes behind it.
    StreamFrameHeader h;
    h.chunkFlag = chunk > 0 ? 1 : 0;
    h.payloadType = 6;
    h.width = 640;
    h.height = 480;
    h.payloadSize = claimedPayload != 0 ? claimedPayload : static_cast<uint32_t>(payload.size() - chunk);
    h.chunkDataSize = chunk;
    h.blockId = block;
    h.timestamp = block * 1000;
    h.frameType = 1;
    h.triggerSource = 2;
    const auto bytes = h.Build();
    return std::string(bytes.begin(), bytes.end()) + payload;
}

// Neighbouring bytes differ by 7, from 'a' on as a, h, o, and the pattern repeats after 256 bytes.
// The letters ZBK can therefore not occur in it, so a payload cannot be mistaken for the start of
// a frame.
std::string Bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(seed + i * 7);
    }
    return s;
}

// Plays the connection for the frame reader: each call copies the next piece and moves on, and
// returns 0 once the data is used up, which makes the reader's Next fail.
struct MemorySource {
    std::string data;
    size_t at = 0;
    size_t step = 7;  // small pieces, as TLS records may cut the stream anywhere
    size_t operator()(std::span<uint8_t> buffer) {
        // With at most 7 bytes per call, a 128-byte header takes at least 19 calls.
        const size_t n = std::min({buffer.size(), data.size() - at, step});
        std::memcpy(buffer.data(), data.data() + at, n);
        at += n;
        return n;
    }
};

TEST(ZBKSPFrameReader, ResynchronisesDiscardsAndNeverWritesPastABuffer) {
    MemorySource memory;
    // The junk holds near misses of the marker: ZZB, then ZB directly before the real ZBK. A
    // reader that handles a broken partial match wrongly would miss the start of frame 2.
    memory.data = Frame(1, Bytes(1024, 'a'), 24) + "ZZBjunkZB" + Frame(2, Bytes(10, 'b')) +
                  Frame(3, Bytes(3000, 'c')) + Frame(4, "") + Frame(5, Bytes(100, 'd'));
    ZBKSPFrameReader reader;
    reader.SetMaxFrameSize(2048);
    const ZBKSPFrameReader::Source source = [&](std::span<uint8_t> b) { return memory(b); };
    std::array<uint8_t, StreamFrameHeader::kSize> header{};
    std::vector<uint8_t> payload = {9};

    ASSERT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Frame);
    auto h = StreamFrameHeader::Parse(header);
    EXPECT_EQ(h->blockId, 1u);
    EXPECT_EQ(h->payloadSize, 1000u);
    EXPECT_EQ(h->chunkDataSize, 24u);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), Bytes(1024, 'a'));

    ASSERT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Frame);
    EXPECT_EQ(StreamFrameHeader::Parse(header)->blockId, 2u);
    EXPECT_EQ(reader.SkippedBytes(), 9u);

    // The 3000 bytes of frame 3 exceed the limit of 2048. The header is still filled in, the
    // payload vector is left alone, and the next call delivers frame 4.
    payload = {7};
    ASSERT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Discarded);
    EXPECT_EQ(StreamFrameHeader::Parse(header)->blockId, 3u);
    EXPECT_EQ(payload, std::vector<uint8_t>{7});

    ASSERT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Frame);
    EXPECT_EQ(StreamFrameHeader::Parse(header)->blockId, 4u);
    EXPECT_TRUE(payload.empty());
    ASSERT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Frame);
    EXPECT_EQ(StreamFrameHeader::Parse(header)->blockId, 5u);
    EXPECT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Failed);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), Bytes(100, 'd'));
}

TEST(ZBKSPFrameReader, SizesThatWrapIn32BitsAndCutPayloads) {
    // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits; summed in 64 bits the frame is far too large.
    MemorySource memory;
    // A reader adding in 32 bits would take the 256 bytes present as the whole frame and return it
    // as good.
    memory.data = Frame(1, Bytes(0x100, 'w'), 0x200, 0xFFFFFF00u);
    ZBKSPFrameReader reader;
    const ZBKSPFrameReader::Source source = [&](std::span<uint8_t> b) { return memory(b); };
    std::array<uint8_t, StreamFrameHeader::kSize> header{};
    std::vector<uint8_t> payload = {1, 2};
    EXPECT_EQ(reader.Next(source, header, payload), ZBKSPFrameReader::Result::Failed);
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2}));
    // A payload cut short leaves the caller's vector as it was.
    MemorySource cut;
    // A header promising 1000 bytes with only 500 behind it.
    cut.data = Frame(2, Bytes(1000, 'x')).substr(0, 128 + 500);
    const ZBKSPFrameReader::Source cutSource = [&](std::span<uint8_t> b) { return cut(b); };
    EXPECT_EQ(reader.Next(cutSource, header, payload), ZBKSPFrameReader::Result::Failed);
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2}));
    // Bytes that arrived with the reply are read first.
    MemorySource rest;
    const std::string frame = Frame(3, Bytes(50, 'p'));
    // 60 bytes are fewer than the 128 of the header, so the header itself must be pieced together
    // from the pending bytes and the source.
    reader.SetPending(std::span(reinterpret_cast<const uint8_t*>(frame.data()), 60));
    rest.data = frame.substr(60);
    const ZBKSPFrameReader::Source restSource = [&](std::span<uint8_t> b) { return rest(b); };
    ASSERT_EQ(reader.Next(restSource, header, payload), ZBKSPFrameReader::Result::Frame);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), Bytes(50, 'p'));
}

// ---- Against the simulated stream server -------------------------------------------------------------

class ZBKSPSim {
public:
    // Starts the Python simulator with one certificate of the test PKI; TestPKI::Get must come
    // first because it makes the files named in the arguments. Certificate and login are fixed
    // when the process starts, while the reply mode and the stream are set later through
    // Peer().Command.
    explicit ZBKSPSim(const std::string& certificate = "camera") {
        const TestPKI& pki = TestPKI::Get();
        peer_ = PeerProcess({"/usr/bin/python3", std::string(ZBK_SOURCE_DIR) + "/sim/zbksp/zbksp_sim.py",
                             "--address", kHost, "--cert", pki.File(certificate + ".pem"), "--key",
                             pki.File(certificate + ".key"), "--user", "admin", "--password", "secret"});
    }
    PeerProcess& Peer() { return peer_; }
    uint16_t Port() const { return peer_.Port(); }
    // The first field of a log entry holds the request text, in the order of arrival.
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        for (const auto& e : peer_.Log()) {
            out.push_back(e.at(0));
        }
        return out;
    }

private:
    PeerProcess peer_;
};

class ZBKSPClientTest : public testing::Test {
protected:
    // Must run before Start. The port override changes only where the client connects: the request
    // text and the digest uri still say 4902, as ChallengeThenAcceptance checks.
    void Aim(ZBKSPClient& client, uint16_t port, const std::string& trust = "ca.pem") {
        client.SetTrust(TestPKI::TrustFile(TestPKI::Get().File(trust)));
        client.SetPortOverride(port);
        client.SetCredentials("admin", "secret");
    }
};

TEST_F(ZBKSPClientTest, ChallengeThenAcceptance) {
    ZBKSPSim sim;
    ZBKSPClient client;
    Aim(client, sim.Port());
    ASSERT_EQ(client.Start(kHost), 0);
    EXPECT_TRUE(client.IsOpen());
    const auto requests = sim.Requests();
    // The first request carries no credentials; the 401 it draws supplies the realm, nonce and
    // opaque for the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "ZBKSPLAY 127.0.0.1:4902 ZBKSP/1.0\r\n");
    // m keeps iterators into requests[1], so requests must stay alive and unchanged until m[1] is
    // used in the last check.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        requests[1], m,
        std::regex("ZBKSPLAY 127\\.0\\.0\\.1:4902 ZBKSP/1\\.0\r\nAuthorization: Digest username=\"admin\", "
                   "realm=\"ZBKSP Camera\", nonce=\"[0-9a-f]{32}\", uri=\"127\\.0\\.0\\.1:4902\", "
                   "algorithm=SHA-256, "
                   "response=\"[0-9a-f]{64}\", opaque=\"0a4f113b\", qop=auth, nc=00000001, "
                   "cnonce=\"([0-9a-f]{16})\"\r\n")))
        << requests[1];
    // A reconnect starts over: no Authorization on its first request, nc=00000001 again.
    sim.Peer().ClearLog();
    ASSERT_EQ(client.Start(kHost), 0);
    const auto again = sim.Requests();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].find("Authorization"), std::string::npos);
    EXPECT_NE(again[1].find("nc=00000001"), std::string::npos);
    EXPECT_EQ(again[1].find(m[1].str()), std::string::npos) << "a fresh client nonce";
}

TEST_F(ZBKSPClientTest, ReplyOutcomes) {
    ZBKSPSim sim;
    // The requests column is what the simulator logged. With accept one request is enough;
    // always-401 makes the client give up with -5 after three, the first without Authorization and
    // two with it; close ends with -3 before a request is logged.
    const struct {
        const char* mode;
        int result;
        size_t requests;
        bool open;
    } cases[] = {{"accept", 0, 1, true},
                 {"always-401", -5, 3, false},
                 {"unquoted-qop", -5, 3, false},
                 {"refuse", -6, 1, false},
                 {"no-space", -6, 1, false},
                 {"split", 0, 2, true},
                 {"close", -3, 0, false},
                 {"no-blank", 0, 2, true},
                 {"late-blank", 0, 2, true},
                 // Closes a connection whose next request takes 0.7 s: the challenge must be answered
                 // as soon as it is in, not after waiting for an empty line that never comes.
                 {"impatient", 0, 2, true}};
    for (const auto& c : cases) {
        sim.Peer().Command(std::string("mode ") + c.mode);
        sim.Peer().ClearLog();
        ZBKSPClient client;
        Aim(client, sim.Port());
        EXPECT_EQ(client.Start(kHost), c.result) << c.mode;
        EXPECT_EQ(client.IsOpen(), c.open) << c.mode;
        const auto requests = sim.Requests();
        EXPECT_EQ(requests.size(), c.requests) << c.mode;
        if (std::string(c.mode) == "unquoted-qop" || std::string(c.mode) == "always-401") {
            for (size_t i = 0; i < requests.size(); ++i) {
                // With qop unquoted no Authorization is ever built; otherwise the count rises per request.
                const bool authorised = requests[i].find("Authorization") != std::string::npos;
                // Request 0 goes out before any challenge has come in, so even in always-401 mode
                // it has no Authorization.
                EXPECT_EQ(authorised, std::string(c.mode) == "always-401" && i > 0) << c.mode << i;
            }
            if (std::string(c.mode) == "always-401") {
                // Request 1 answers the first challenge with count 00000001, so request 2 must
                // carry 00000002.
                EXPECT_NE(requests[2].find("nc=00000002"), std::string::npos);
            }
        }
    }
}

TEST_F(ZBKSPClientTest, UnverifiedCertificatesGetNoRequestByte) {
    const std::pair<const char*, const char*> cases[] = {
        {"camera", "other-ca.pem"}, {"wrong-ip", "ca.pem"}, {"cn-wrong", "ca.pem"}};
    for (const auto& [certificate, trust] : cases) {
        ZBKSPSim sim(certificate);
        ZBKSPClient client;
        Aim(client, sim.Port(), trust);
        // Start returns -1 and the simulator counts no handshake: the client breaks off on the
        // certificate, before a request or login could be sent.
        EXPECT_EQ(client.Start(kHost), -1) << certificate;
        EXPECT_FALSE(client.IsOpen());
        EXPECT_TRUE(sim.Requests().empty()) << certificate;
        EXPECT_EQ(sim.Peer().Handshakes(), 0) << certificate;
    }
    ZBKSPSim cnOnly("cn-only");
    ZBKSPClient client;
    Aim(client, cnOnly.Port());
    EXPECT_EQ(client.Start(kHost), 0) << "a common name without SAN names the camera, as for libcurl";
}

TEST_F(ZBKSPClientTest, FramesArriveWithTheirHeaders) {
    ZBKSPSim sim;
    // Block 7 counts 24 chunk bytes within its 1024, garbage! is the 8 bytes expected as skipped,
    // and block 9 is larger than the limit of 100000 set below.
    const std::string stream = Frame(7, Bytes(1024, 'a'), 24) + "garbage!" + Frame(8, Bytes(5000, 'b')) +
                               Frame(9, Bytes(300000, 'c')) + Frame(10, "") + Frame(11, Bytes(1000, 'd'));
    sim.Peer().Command("stream " + PeerProcess::HexWord(stream));
    sim.Peer().Command("after close");
    ZBKSPClient client;
    Aim(client, sim.Port());
    client.SetMaxFrameSize(100000);
    ASSERT_EQ(client.Start(kHost), 0);
    std::array<uint8_t, StreamFrameHeader::kSize> header{};
    std::vector<uint8_t> payload;
    // The row for block 9 repeats the payload of block 8: a result of -4 fills in the new header
    // but leaves the caller's vector untouched, so the loop must keep using one vector.
    const struct {
        int result;
        uint64_t block;
        std::string payload;
    } expected[] = {{0, 7, Bytes(1024, 'a')},
                    {0, 8, Bytes(5000, 'b')},
                    {-4, 9, Bytes(5000, 'b')},
                    {0, 10, ""},
                    {0, 11, Bytes(1000, 'd')}};
    for (const auto& e : expected) {
        ASSERT_EQ(client.GetImage(header, payload), e.result) << e.block;
        const auto h = StreamFrameHeader::Parse(header);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->blockId, e.block);
        EXPECT_EQ(h->width, 640u);
        EXPECT_EQ(h->frameType, 1);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), e.payload) << e.block;
    }
    EXPECT_EQ(client.SkippedBytes(), 8u);
    // The camera closed: no message, -3.
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.GetImage(header, payload), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ZBKSPClientTest, RepliesWithoutTheirEmptyLineLoseNoStreamBytes) {
    ZBKSPSim sim;
    std::string stream;
    for (uint64_t block = 1; block <= 3; ++block) {
        // Line ends inside the frames, where a reply read up to the last LF would end.
        stream += Frame(block, "\r\n" + Bytes(700, static_cast<char>('a' + block)) + "\n");
    }
    sim.Peer().Command("stream " + PeerProcess::HexWord(stream));
    sim.Peer().Command("after close");
    // Late empty lines are read past and counted: the 401's before the next reply, the 200's before the
    // first frame.
    const std::pair<const char*, uint64_t> cases[] = {{"normal", 0}, {"no-blank", 0}, {"late-blank", 4}};
    // late-blank expects 4 because two late CRLFs of two bytes each are passed over; in the other
    // modes there is nothing to skip before the frames.
    for (const auto& [mode, skipped] : cases) {
        sim.Peer().Command(std::string("mode ") + mode);
        ZBKSPClient client;
        Aim(client, sim.Port());
        ASSERT_EQ(client.Start(kHost), 0) << mode;
        std::array<uint8_t, StreamFrameHeader::kSize> header{};
        std::vector<uint8_t> payload;
        for (uint64_t block = 1; block <= 3; ++block) {
            ASSERT_EQ(client.GetImage(header, payload), 0) << mode << " block " << block;
            const auto h = StreamFrameHeader::Parse(header);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->blockId, block) << mode;
            // 2 for the leading CRLF, 700 of pattern and 1 for the closing LF.
            EXPECT_EQ(payload.size(), 703u) << mode;
        }
        EXPECT_EQ(client.SkippedBytes(), skipped) << mode;
        EXPECT_EQ(client.GetImage(header, payload), -3) << mode;
    }
}

TEST_F(ZBKSPClientTest, PayloadCutByTheCamera) {
    ZBKSPSim sim;
    // The header promises 1000 bytes, but only 400 follow it before the connection closes.
    sim.Peer().Command("stream " + PeerProcess::HexWord(Frame(1, Bytes(1000, 'x')).substr(0, 128 + 400)));
    sim.Peer().Command("after close");
    ZBKSPClient client;
    Aim(client, sim.Port());
    ASSERT_EQ(client.Start(kHost), 0);
    std::array<uint8_t, StreamFrameHeader::kSize> header{};
    // The value 42 must survive, which shows that a partly received payload is not put in the
    // caller's vector.
    std::vector<uint8_t> payload = {42};
    EXPECT_EQ(client.GetImage(header, payload), -3);
    EXPECT_EQ(payload, std::vector<uint8_t>{42});
}

TEST_F(ZBKSPClientTest, StopEndsAWaitingReadAndAPendingHandshakeAtOnce) {
    ZBKSPSim sim;
    // Unlike the tests above, this one sends no "after close": the connection must stay open so
    // that the second GetImage has to wait.
    sim.Peer().Command("stream " + PeerProcess::HexWord(Frame(1, Bytes(10, 'q'))));
    ZBKSPClient client;
    Aim(client, sim.Port());
    ASSERT_EQ(client.Start(kHost), 0);
    std::array<uint8_t, StreamFrameHeader::kSize> header{};
    std::vector<uint8_t> payload;
    ASSERT_EQ(client.GetImage(header, payload), 0);
    // The camera now stays silent: GetImage waits until the stop.
    Clock::time_point stopped;
    // Stopped once this thread sleeps in its wait.
    std::thread stopper([&, reading = zembrak::test::ThisThreadId()] {
        // reading was evaluated in the test thread when the lambda was made, so this waits for the
        // thread in GetImage, not for itself.
        zembrak::test::WaitUntilBlocked(reading);
        stopped = Clock::now();
        client.RequestStop();
    });
    EXPECT_EQ(client.GetImage(header, payload), -3);
    const auto waited = Clock::now() - stopped;
    stopper.join();
    // Without the wake the read would notice the stop only after its one-second receive step.
    EXPECT_LT(waited, std::chrono::milliseconds(700));
    client.Close();

    // A listener that never answers the handshake.
    std::error_code ec;
    // Nothing accepts here. The kernel completes the TCP connection from the listen queue, so
    // Start gets past connecting and hangs in the TLS handshake; port 0 lets the system choose a
    // free port.
    auto listener = zembrak::platform::Socket::TCP(ec);
    listener.Bind(zembrak::platform::SocketAddress::Loopback(0));
    listener.Listen();
    ZBKSPClient hanging;
    Aim(hanging, listener.LocalAddress(ec).Port());
    std::thread late([&, starting = zembrak::test::ThisThreadId()] {
        zembrak::test::WaitUntilBlocked(starting);
        stopped = Clock::now();
        hanging.RequestStop();
    });
    // A stopped handshake gives -1, while the stopped read above gave -3.
    EXPECT_EQ(hanging.Start(kHost), -1);
    const auto pending = Clock::now() - stopped;
    late.join();
    // Without the wake the handshake would run out its three seconds.
    EXPECT_LT(pending, std::chrono::milliseconds(1500));
}

TEST_F(ZBKSPClientTest, WritesToAClosedConnectionFailWithoutSigpipe) {
    ZBKSPSim sim;
    sim.Peer().Command("mode close");
    TLSConnection connection;
    std::string error;
    CameraTLS::Peer peer{TestPKI::TrustFile(TestPKI::Get().File("ca.pem")), kHost};
    ASSERT_TRUE(connection.Open(peer, sim.Port(), std::chrono::seconds(3), std::chrono::seconds(3), error))
        << error;
    const std::string data(1000, 'x');
    TLSConnection::Status last = TLSConnection::Status::Ok;
    // The first writes may succeed, as the kernel takes the bytes before it learns that the peer
    // has gone. The loop therefore repeats until a write fails, for at most 50 rounds with a 20 ms
    // pause, about a second of pauses.
    for (int i = 0; i < 50 && last == TLSConnection::Status::Ok; ++i) {
        last = connection
                   .Write(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                          std::chrono::seconds(1))
                   .status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(last, TLSConnection::Status::Ok) << "the process is still alive: no SIGPIPE";
}

TEST_F(ZBKSPClientTest, TsharkDecryptsTheRequestsAndAuthorization) {
    // The process id keeps apart the files of test processes that share the PKI folder.
    const std::string base = TestPKI::Get().Directory() + "/zbksp-" + std::to_string(::getpid());
    const std::string keys = base + ".keys";
    const std::string capture = base + ".pcap";
    std::remove(keys.c_str());
    ZBKSPSim sim;
    std::vector<std::string> sent;
    {
        CaptureRelay relay(sim.Port());
        // Set before Start, because the TLS secrets needed for decryption arise in the handshake.
        CameraTLS::SetKeyLogFileForTesting(keys);
        ZBKSPClient client;
        Aim(client, relay.Port());
        ASSERT_EQ(client.Start(kHost), 0);
        CameraTLS::SetKeyLogFileForTesting("");
        client.Close();
        sent = sim.Requests();
        // The port given here must match the one in the tshark filter and decode rule below; the
        // connection itself ran over the relay's own port.
        ASSERT_TRUE(relay.WritePcap(capture, 4902));
    }
    const auto rows = TsharkFields(capture, "tls.app_data && tcp.dstport == 4902", {"data.data"},
                                   "tcp.port==4902,tls", {"tls.keylog_file:" + keys});
    // Deleted before the checks, because a failed ASSERT_EQ leaves the test at once.
    std::remove(keys.c_str());
    std::remove(capture.c_str());
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        std::string hex;
        // unsigned char matters: where char is signed, byte e9 would widen to ffffffe9 and be cut
        // to ff in the three-character buffer.
        for (const unsigned char c : sent[i]) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        EXPECT_EQ(rows[i][0], hex) << "request " << i;
    }
}

}  // namespace
