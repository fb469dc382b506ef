// The Digest pieces as pure functions: the RFC 7616 example, challenge parsing, the Authorization header
// and the hexadecimal register values of the JWD cameras.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gentl/https/DigestAuth.h"
#include "gentl/https/DigestHTTPClient.h"
#include "gentl/https/HexText.h"

namespace {

using namespace zembrak::GenTL;

TEST(DigestAuth, RFC7616SHA256Example) {
    // RFC 7616 section 3.9.1, algorithm SHA-256.
    const std::string response =
        DigestAuth::Response({"Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
                              "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
                              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth"});
    // The nonce count is hashed as text, so "00000001" and "1" would give different responses; the
    // example fixes the eight-digit form.
    EXPECT_EQ(response, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

TEST(DigestAuth, ClientNonceIsFreshHex) {
    const std::string a = DigestAuth::NewClientNonce();
    const std::string b = DigestAuth::NewClientNonce();
    // Sixteen hexadecimal digits are 64 bits, so two nonces in a row that are equal would point to
    // a generator that repeats itself.
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    // A quote or backslash would end or escape the quoted header value, and a line break would
    // start a new header line. Spaces and @ do no harm inside quotes.
    for (const char* bad : {"a\"b", "a\\b", "a\rb", "a\nb"}) {
        EXPECT_FALSE(DigestAuth::IsSafeValue(bad)) << bad;
    }
    EXPECT_TRUE(DigestAuth::IsSafeValue("admin user@x"));
}

// The realm, nonce and qop are compared for refused challenges as well: the row without an opaque
// expects -3 and still finds "r", "n" and "auth" in the state. A caller must therefore go by the
// result and not by filled fields.
struct ChallengeCase {
    const char* name;
    const char* headers;
    int result;
    const char* realm;
    const char* nonce;
    const char* qop;
};

TEST(DigestHTTPClient, ChallengeParsing) {
    const ChallengeCase cases[] = {
        {"usual",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", "
         "opaque=\"o\", algorithm=SHA-256\r\n\r\n",
         0, "r", "n", "auth"},
        {"lower-case header name",
         "www-authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", "
         "algorithm=SHA-256\r\n",
         0, "r", "n", "auth"},
        {"nonce before realm",
         "WWW-Authenticate: Digest nonce=\"n\", realm=\"r\", qop=\"auth\", opaque=\"o\", "
         "algorithm=SHA-256\r\n",
         0, "r", "n", "auth"},
        {"MD5 offer first",
         "WWW-Authenticate: Digest realm=\"m\", nonce=\"5\", qop=\"auth\", opaque=\"o\", algorithm=MD5\r\n"
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", "
         "algorithm=SHA-256\r\n",
         0, "r", "n", "auth"},
        {"unrelated header mentioning SHA first",
         "X-Hash: SHA-1\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", "
         "algorithm=SHA-256\r\n",
         0, "r", "n", "auth"},
        {"qop list keeps the first",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\", "
         "opaque=\"o\", algorithm=SHA-256\r\n",
         0, "r", "n", "auth"},
        {"no opaque",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256\r\n", -3, "r",
         "n", "auth"},
        {"no SHA offer", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\"\r\n",
         -3, "", "", ""},
        {"backslash in a value",
         "WWW-Authenticate: Digest realm=\"r\\\", nonce=\"n\", qop=\"auth\", opaque=\"o\", "
         "algorithm=SHA-256\r\n",
         -3, "r\\", "n", "auth"},
        {"quote in an unquoted value",
         "WWW-Authenticate: Digest realm=\"r\", nonce=n\"x, qop=\"auth\", opaque=\"o\", "
         "algorithm=SHA-256\r\n",
         -3, "r", "n\"x", "auth"},
    };
    for (const auto& c : cases) {
        DigestAuthState state;
        // Chooses the offer before anything is parsed: in the MD5 row the second header line wins
        // although the first is a valid Digest challenge. An empty line means no usable offer; it
        // is counted as -3 here without parsing, which is why that row expects empty fields.
        const std::string_view line = DigestHTTPClient::ChallengeLine(c.headers);
        const int rc = line.empty() ? -3 : DigestHTTPClient::ParseChallenge(line, state);
        EXPECT_EQ(rc, c.result) << c.name;
        EXPECT_EQ(state.realm, c.realm) << c.name;
        EXPECT_EQ(state.nonce, c.nonce) << c.name;
        EXPECT_EQ(state.qop, c.qop) << c.name;
    }
    // Fields a later line does not name keep their values.
    DigestAuthState state;
    ASSERT_EQ(DigestHTTPClient::ParseChallenge(
                  "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", algorithm=SHA-256", state),
              0);
    // This line names a nonce and nothing else. It is accepted because the state already holds the
    // remaining fields from the full challenge before it.
    ASSERT_EQ(DigestHTTPClient::ParseChallenge("Digest nonce=\"n2\"", state), 0);
    EXPECT_EQ(state.nonce, "n2");
    EXPECT_EQ(state.opaque, "o");
}

TEST(DigestHTTPClient, AuthorizationHeaderOrderAndNonceCount) {
    DigestHTTPClient client;
    DigestAuthState state;
    ASSERT_EQ(DigestHTTPClient::ParseChallenge(
                  "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", algorithm=SHA-256", state),
              0);
    std::vector<std::string> counts;
    // The client keeps the count and each call writes it to the state as lower-case hexadecimal
    // without leading zeros. It starts at 2, so the ninth call gives 10 as "a" and the tenth gives
    // 11 as "b".
    for (int i = 0; i < 10; ++i) {
        client.ComputeResponse(state, "u", "p");
        counts.push_back(state.nc);
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "a", "b"}));
    // The client nonce is random, so the expected response is worked out from the one the state
    // now holds. The method and path are those of the camera's register requests, POST and
    // /setup/.
    EXPECT_EQ(state.response,
              DigestAuth::Response({"u", "r", "p", "POST", "/setup/", "n", "b", state.cnonce, "auth"}));
    // The whole text is compared because order and quoting both matter here: algorithm, qop and nc
    // stand without quotes, the other values with them.
    EXPECT_EQ(
        DigestHTTPClient::AuthorizationValue(state, "u"),
        "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/setup/\", algorithm=SHA-256, response=\"" +
            state.response + "\", opaque=\"o\", qop=auth, nc=b, cnonce=\"" + state.cnonce + "\"");
}

TEST(HexText, StrictPairs) {
    // Starts at zero, so the two bytes that a four-digit text does not reach are expected to be
    // zero still.
    std::array<uint8_t, 4> out{};
    ASSERT_TRUE(HexToBytes("0a0B", out));
    EXPECT_EQ(out, (std::array<uint8_t, 4>{0x0a, 0x0b, 0, 0}));
    // Four bytes need eight digits, so reading stops after 04 and the "zz" at the end is not
    // judged.
    ASSERT_TRUE(HexToBytes("0102030405zz", out));  // at most four bytes are taken
    EXPECT_EQ(out, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // These are forms that common number parsers let through, such as a sign, a leading space or a
    // 0x prefix. "0x12" has an even length and still fails, at the x.
    for (const char* bad : {"0g", " 1", "+1", "-1", "x0", "0x12", "1 "}) {
        EXPECT_FALSE(HexToBytes(bad, out)) << bad;
    }
    // An empty text is valid and stands for no bytes.
    EXPECT_TRUE(HexToBytes("", out));
    const std::array<uint8_t, 4> bytes = {0x00, 0x01, 0xab, 0xff};
    // Each byte gives two digits, so leading zeros stay: 0x00 and 0x01 become "0001".
    EXPECT_EQ(BytesToHex(bytes), "0001abff");
}

// Two digits per byte: a text of odd length holds half a byte, wherever the lone digit stands, and is
// refused whole; even lengths are read pair by pair, as far as `out` reaches.
TEST(HexText, LengthsByTheDigit) {
    const struct {
        const char* text;
        bool accepted;
        // The nines tell a byte that was left alone from one that was written as zero.
        std::array<uint8_t, 4> out;  // from 9 9 9 9
    } cases[] = {
        {"", true, {9, 9, 9, 9}},
        {"4", false, {}},
        {"41", true, {0x41, 9, 9, 9}},
        {"414", false, {}},
        {"4142", true, {0x41, 0x42, 9, 9}},
        {"4142434", false, {}},  // seven digits: not 41 42 43 04
        {"41424344", true, {0x41, 0x42, 0x43, 0x44}},
        {"414243445", false, {}},  // the lone digit lies beyond the bytes asked for, yet the text is broken
        {"4142434445", true, {0x41, 0x42, 0x43, 0x44}},
        {"414243444546474", false, {}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> out = {9, 9, 9, 9};
        EXPECT_EQ(HexToBytes(c.text, out), c.accepted) << c.text;
        // After a refusal the output is not compared, so callers should not count on what it holds
        // then.
        if (c.accepted) {
            EXPECT_EQ(out, c.out) << c.text;
        }
    }
}

}  // namespace
