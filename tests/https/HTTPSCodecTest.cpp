// The pure pieces of the HTTPS camera clients: Base64, the JSON text scanners and writer, and the RSA
// encryption of the login password, each held against an outside reference (RFC 4648, Python's JSON
// reading in the simulator, the openssl CLI).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gentl/https/Base64.h"
#include "gentl/https/CameraCrypto.h"
#include "gentl/https/JSONText.h"
#include "gentl/https/RESTHTTPSClient.h"
#include "platform/SecureWipe.h"
#include "tests/https/TestPKI.h"

namespace {

using namespace zembrak::GenTL;
using zembrak::testing::TestPKI;

// Iterator-based copy, so zero bytes and bytes above 0x7F come through unchanged.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, so callers notice it only through their own checks.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command) {
    // Stays empty when the command cannot be started. The exit status is dropped, so callers judge
    // a command by its output alone.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Appending exactly n bytes keeps zero bytes in the output and copes with short reads; a
        // count of 0 ends the loop.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    return out;
}

TEST(Base64, RFC4648Vectors) {
    // Lengths 1 to 6 pass twice through each padding case: one leftover byte gives "==", two give
    // "=", and a full group of three gives none.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(Bytes(plain)), encoded) << plain;
        EXPECT_EQ(Base64Decode(encoded), Bytes(plain)) << encoded;
    }
    // The empty string of the RFC: nothing to write, and decoding nothing gives nothing without an error.
    EXPECT_EQ(Base64Encode({}), "");
    // The optional tells an empty result from a refusal, and it must be asserted before the next
    // line dereferences it.
    ASSERT_TRUE(Base64DecodeChecked("").has_value());
    EXPECT_TRUE(Base64DecodeChecked("")->empty());
}

TEST(Base64, BinaryRoundTripWithoutLineBreaks) {
    // The factor 7 is odd, so i * 7 modulo 256 runs through all byte values every 256 steps. 1000
    // is 3 * 333 + 1, so the text also ends in padding.
    std::vector<uint8_t> all(1000);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<uint8_t>(i * 7);
    }
    const std::string text = Base64Encode(all);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Each started group of three bytes becomes four characters: (1000 + 2) / 3 is 334, and 334 *
    // 4 is 1336. An inserted line break would also break this size.
    EXPECT_EQ(text.size(), (all.size() + 2) / 3 * 4);
    EXPECT_EQ(Base64Decode(text), all);
}

TEST(Base64, TextThatIsNotBase64IsRefusedNotZeroed) {
    // "Zm9v$mFy" has a valid length of 8, so only the alphabet check can refuse it. "Zm9" and "Z"
    // are cut-off groups, and "Zm=v" has data after padding. Base64Decode answers these with an
    // empty vector, the same as for empty input; only Base64DecodeChecked keeps the two apart.
    for (const std::string bad : {"Zm9v!", "Zm9", "Z", "Zm9v$mFy", "Zm=v"}) {
        EXPECT_FALSE(Base64DecodeChecked(bad).has_value()) << bad;
        EXPECT_TRUE(Base64Decode(bad).empty()) << bad;
    }
}

// One scanner input and its expected result: nullopt when no complete value is found, which
// differs from a value that is present but empty.
struct ScanCase {
    const char* json;
    std::optional<std::string> value;
};

TEST(JSONText, GetStringScansThePartsWay) {
    // A bare value such as 12 ends at the comma or brace, while inside quotes both are plain text.
    // White space after the colon is skipped, but a space before it means the key does not match.
    // A brace right after the colon gives an empty value; text that ends there gives none.
    const std::vector<ScanCase> cases = {
        {R"({"value": 12, "x":1})", "12"}, {R"({"value":"a,b}c"})", "a,b}c"},
        {R"({"value":"AQID"})", "AQID"},   {"{\"value\":\t\n \"x\"}", "x"},
        {R"({"value":true})", "true"},     {R"({"value":})", ""},
        {R"({"value":)", std::nullopt},    {R"({"value":"no end)", std::nullopt},
        {R"({"valu":"x"})", std::nullopt}, {R"({"value" : "spaced"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONFindString("value", c.json), c.value) << c.json;
        // JSONGetString folds "not found" into an empty string, so callers that need the
        // difference must use JSONFindString.
        EXPECT_EQ(JSONGetString("value", c.json), c.value.value_or("")) << c.json;
    }
    // An escaped quote is no key quote: a member that mentions the key in its value is passed over.
    EXPECT_EQ(JSONGetString("value", R"({"note":"x \"value\": 7, y","value":"real"})"), "real");
}

TEST(JSONText, EveryEscapeIsUndone) {
    const std::vector<ScanCase> cases = {
        {R"({"value":"/w8\/Dw=="})", "/w8/Dw=="},
        {R"({"value":"a\"b"})", "a\"b"},
        {R"({"value":"back\\slash"})", "back\\slash"},
        {R"({"value":"l1\nl2\r\t\b\f"})", "l1\nl2\r\t\b\f"},
        {R"({"value":"\u00e9\u20ac"})", "\xC3\xA9\xE2\x82\xAC"},
        {R"({"value":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {R"({"value":"bad\q"})", std::nullopt},
        {R"({"value":"\u12G4"})", std::nullopt},
        {R"({"value":"\ud83d"})", std::nullopt},
        {R"({"value":"\ude00"})", std::nullopt},
        {R"({"value":"ends\)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONFindString("value", c.json), c.value) << c.json;
        EXPECT_EQ(JSONFindValue("value", c.json), c.value) << c.json;
    }
    // A PEM key sent with escaped slashes and line ends comes back as real PEM text.
    const std::string pem = ReadFile(TestPKI::Get().File("login-pub.pem"));
    std::string escaped;
    for (const char c : pem) {
        escaped += c == '\n' ? std::string("\\n") : c == '/' ? std::string("\\/") : std::string(1, c);
    }
    EXPECT_EQ(JSONGetString("public_key", "{\"public_key\":\"" + escaped + "\"}"), pem);
}

TEST(JSONText, ValueByKeyReadsTheCamerasReplies) {
    // A missing key and a key followed by a space before its colon both give an empty string.
    // Unquoted values are accepted, and the spaces around them are trimmed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"OK","value":"0a0b"})", "OK"},
        {R"({"type": "OK","value":"0a0b"})", "OK"},
        {R"({"type" :"OK"})", ""},
        {R"({"type":NG,"value":"x"})", "NG"},
        {R"({"type":  OK  })", "OK"},
        {R"({"value":"1"})", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(JSONValueByKey("type", text), expected) << text;
    }
    EXPECT_EQ(JSONValueByKey("value", R"({"type":"OK","value":"00ff"})"), "00ff");
}

TEST(JSONText, WriterSortsKeysAndEscapesSoNoValueAddsAMember) {
    EXPECT_EQ(JSONFromStringMap({}), "{}");
    // Keys come out in ascending order whatever order they were given in, so the text is
    // predictable and can be compared as a whole.
    EXPECT_EQ(JSONFromStringMap({{"userId", "u"}, {"password", "p"}}), R"({"password":"p","userId":"u"})");
    EXPECT_EQ(JSONFromStringMap({{"value", "AA=="}, {"address", "2560"}, {"size", "4"}}),
              R"({"address":"2560","size":"4","value":"AA=="})");
    const std::string hostile = "x\",\"admin\":\"1\\\n\x01";
    const std::string json = JSONFromStringMap({{"userId", hostile}});
    EXPECT_EQ(json, "{\"userId\":\"x\\\",\\\"admin\\\":\\\"1\\\\\\n\\u0001\"}");
    EXPECT_EQ(JSONFindString("userId", json), hostile);
    EXPECT_FALSE(JSONFindString("admin", json).has_value());
}

TEST(EncryptPassword, OpensslRecoversThePasswordFromOurCiphertext) {
    const TestPKI& pki = TestPKI::Get();
    // Non-ASCII bytes, a space and quotes show that the password is encrypted byte for byte,
    // without the JSON escaping used elsewhere.
    const std::string password = "p\xC3\xA4ss \"word\"";
    const std::string encrypted =
        RESTHTTPSClient::EncryptPassword(password, ReadFile(pki.File("login-pub.pem")));
    ASSERT_FALSE(encrypted.empty());
    EXPECT_EQ(encrypted.find('\n'), std::string::npos);
    const auto cipher = Base64Decode(encrypted);
    // RSA output is as long as the modulus, so 256 bytes correspond to a 2048-bit key.
    EXPECT_EQ(cipher.size(), 256u);
    // The process id keeps test processes running at the same time from sharing the file.
    const std::string path = pki.Directory() + "/cipher-" + std::to_string(::getpid()) + ".bin";
    {
        // The enclosing block closes the stream, so the bytes are on disk before openssl opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
    }
    // The private key belongs to the public one used above, and the padding mode must match the
    // one EncryptPassword applies.
    EXPECT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey '" + pki.File("login.key") +
                         "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + path + "'"),
              password);
    std::remove(path.c_str());
    // Random padding: the same password never encrypts to the same text twice.
    EXPECT_NE(RESTHTTPSClient::EncryptPassword(password, ReadFile(pki.File("login-pub.pem"))), encrypted);
}

TEST(EncryptPassword, OnlyRSAKeysOfAtLeast1024BitsAreUsed) {
    const TestPKI& pki = TestPKI::Get();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {ReadFile(pki.File("login-512-pub.pem")), "RSA-512"},
        {ReadFile(pki.File("login-ec-pub.pem")), "EC"},
        {"-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n", "garbage"},
        {"", "empty"},
    };
    for (const auto& [pem, what] : refused) {
        // GoogleTest allows one stdout capture at a time, so each round must end its own with
        // GetCapturedStdout. A refusal has to return an empty string and also print a reason.
        testing::internal::CaptureStdout();
        EXPECT_EQ(RESTHTTPSClient::EncryptPassword("secret", pem), "") << what;
        EXPECT_FALSE(testing::internal::GetCapturedStdout().empty()) << what;
    }
}

TEST(EncryptPassword, OnlyOddExponentsOfAtLeastThreeAreUsed) {
    const std::string file = TestPKI::Get().File("login-pub.pem");
    // Exponent 1 would leave the padded password unencrypted. An even exponent has no inverse for
    // decryption, because p - 1 and q - 1 are even. That leaves 3 as the smallest usable value.
    const std::pair<unsigned long, bool> cases[] = {{1, false}, {2, false}, {65536, false},
                                                    {0, false}, {3, true},  {65537, true}};
    for (const auto& [exponent, usable] : cases) {
        const std::string pem = TestPKI::RSAPublicKeyWithExponent(file, exponent);
        testing::internal::CaptureStdout();
        const std::string encrypted = RESTHTTPSClient::EncryptPassword("secret", pem);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(encrypted.empty(), !usable) << exponent;
        // A usable key must print nothing, so the message also proves which check refused the key.
        EXPECT_EQ(printed, usable ? "" : "Public key exponent is not an odd number of at least 3\n")
            << exponent;
    }
}

TEST(CameraCrypto, SHA256AndRandomHex) {
    EXPECT_EQ(CameraCrypto::SHA256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Empty input is hashed like any other, not treated as an error.
    EXPECT_EQ(CameraCrypto::SHA256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto a = CameraCrypto::RandomHex(8);
    const auto b = CameraCrypto::RandomHex(8);
    // RandomHex can come back without a value, so both results are asserted before they are
    // dereferenced.
    ASSERT_TRUE(a && b);
    // Eight random bytes make 16 hex digits. Two equal draws have a chance of 1 in 2^64, so the
    // inequality below is dependable.
    EXPECT_EQ(a->size(), 16u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    std::string secret = "password";
    zembrak::platform::SecureWipe::Text(secret);
    EXPECT_TRUE(secret.empty());
}

}  // namespace
