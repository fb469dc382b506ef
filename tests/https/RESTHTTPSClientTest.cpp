// The HXS REST client against the simulated HXS camera: the login exchange and requests byte for byte as
// the camera receives them, every result code, the TLS verification rules, and the departures (a failed
// key fetch does not kill the client, escapes are undone, the login JSON is escaped).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "gentl/https/Base64.h"
#include "gentl/https/RESTHTTPSClient.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;

constexpr const char* kHost = TestPKI::kAddress;

// Runs the ciphertext through the openssl command line, so the check does not depend on the
// client's own crypto code. Nothing is reported from here: if popen fails the result is empty, and
// if openssl fails it is whatever reached stdout, so the caller's comparison with the expected
// password is what fails.
std::string Decrypt(const std::vector<uint8_t>& cipher) {
    const TestPKI& pki = TestPKI::Get();
    // The process ID keeps test processes that run at the same time and share the PKI directory
    // from overwriting each other's file.
    const std::string path = pki.Directory() + "/login-cipher-" + std::to_string(::getpid()) + ".bin";
    {
        // The inner scope closes the stream, and so flushes it, before openssl opens the file;
        // without it openssl could read a short or empty ciphertext.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
    }
    std::string plain;
    if (FILE* p = ::popen(("openssl pkeyutl -decrypt -inkey '" + pki.File("login.key") +
                           "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + path + "'")
                              .c_str(),
                          "r")) {
        char buffer[512];
        // Appending by byte count keeps NUL bytes in the output, and a return of 0 ends the loop
        // at end of file or on an error.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            plain.append(buffer, n);
        }
        ::pclose(p);
    }
    // Safe to delete at this point because pclose has waited for openssl to exit.
    std::remove(path.c_str());
    return plain;
}

TEST(RESTHTTPSClient, LoginAndRequestsGoOutAsTheCameraExpects) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    // Has to precede Login: it points the client's transfer at the port this simulator listens on.
    AimAt(client.Transfer(), sim.Port());
    ASSERT_EQ(client.Login(kHost, "admin", "secret"), 0);
    EXPECT_EQ(client.Host(), kHost);
    EXPECT_EQ(client.LastHTTPVersion(), CURL_HTTP_VERSION_1_1);
    EXPECT_NE(client.PublicKey().find("-----BEGIN PUBLIC KEY-----\n"), std::string::npos);
    std::string response;
    ASSERT_EQ(client.Request("api/camera/register?address=36&size=4", "", response, RESTHTTPSClient::kGet),
              0);
    EXPECT_NE(response.find("\"value\""), std::string::npos);

    const auto requests = sim.Requests();
    // An ASSERT rather than an EXPECT, because the lines below index the vector and would run past
    // its end if a request were missing. The three are the key fetch, the login post and the
    // register read.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/public-key");
    EXPECT_FALSE(HasHeader(requests[0].headers, "Cookie"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/login");
    EXPECT_TRUE(HasHeader(requests[1].headers, "Content-Type", "application/json; charset=utf-8"));
    // libcurl can add "Expect: 100-continue" to a post by itself and then hold the body back while
    // it waits for an interim answer.
    EXPECT_FALSE(HasHeader(requests[1].headers, "Expect"));
    std::smatch m;
    // regex_match has to cover the whole body, so this fixes the member order, the absence of
    // spaces and the absence of further members. The match refers into requests[1].body, which
    // therefore has to outlive m.
    ASSERT_TRUE(std::regex_match(requests[1].body, m,
                                 std::regex(R"re(\{"password":"([A-Za-z0-9+/]+=*)","userId":"admin"\})re")))
        << requests[1].body;
    // PKCS#1 v1.5 encryption pads with random bytes, so the ciphertext differs from login to login
    // and cannot be compared with a fixed text; only decrypting it shows what was sent.
    EXPECT_EQ(Decrypt(Base64Decode(m[1].str())), "secret");
    EXPECT_EQ(requests[2].method, "GET");
    // The path was passed without a leading slash; the client supplies it.
    EXPECT_EQ(requests[2].target, "/api/camera/register?address=36&size=4");
    EXPECT_TRUE(HasHeader(requests[2].headers, "Cookie"));
    for (const auto& r : requests) {
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_TRUE(HasHeader(r.headers, "Host", kHost));
    }
}

TEST(RESTHTTPSClient, CookiesGoOnlyWithTheRequestsOfTheSession) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    std::string response;
    ASSERT_EQ(client.Login(kHost, "admin", "secret"), 0);
    ASSERT_EQ(client.Request("api/camera/register?address=36&size=4", "", response, RESTHTTPSClient::kGet),
              0);
    // A second login: neither the key fetch nor the login itself carries the old session's cookie, and
    // the requests after it carry only the new one.
    ASSERT_EQ(client.Login(kHost, "admin", "secret"), 0);
    ASSERT_EQ(client.Request("api/camera/register?address=36&size=4", "", response, RESTHTTPSClient::kGet),
              0);
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 6u);
    const char* targets[] = {"/public-key", "/login", "/api/camera/register?address=36&size=4"};
    std::vector<std::string> cookies;
    for (size_t i = 0; i < requests.size(); ++i) {
        // Two rounds of the same three requests: index 4, for example, gives 4 % 3 = 1, the second
        // round's "/login".
        EXPECT_EQ(requests[i].target, targets[i % 3]);
        const auto at = requests[i].headers.find("Cookie: ");
        // The cookie is expected at indexes 2 and 5 only, the register reads that follow each
        // login.
        EXPECT_EQ(at != std::string::npos, i % 3 == 2) << requests[i].target << "\n" << requests[i].headers;
        if (at != std::string::npos) {
            // Takes the header from its name up to the end of its line, so the later comparison
            // covers the full cookie text.
            cookies.push_back(requests[i].headers.substr(at, requests[i].headers.find('\n', at) - at));
        }
    }
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_NE(cookies[0], cookies[1]) << "the new session's cookie only";
}

TEST(RESTHTTPSClient, MethodsAndBodies) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    ASSERT_EQ(client.Login(kHost, "admin", "secret"), 0);
    // Drops the key fetch and the login from the log, so that index 0 below is the PUT.
    sim.Peer().ClearLog();
    std::string response;
    // The four result codes are not looked at; this test is about what goes out, not about how the
    // camera answers "api/x".
    client.Request("api/x", R"({"a":"1"})", response, RESTHTTPSClient::kPut);
    client.Request("api/x", "", response, RESTHTTPSClient::kPost);
    client.Request("api/x", "ignored", response, RESTHTTPSClient::kDelete);
    // 7 stands for a method value the client does not know; such a request goes out as a GET.
    client.Request("api/x", "ignored", response, 7);
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"a":"1"})");
    EXPECT_TRUE(HasHeader(requests[0].headers, "Content-Type", "application/json; charset=utf-8"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_TRUE(HasHeader(requests[1].headers, "Content-Length", "0"));
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].body, "");
    EXPECT_FALSE(HasHeader(requests[2].headers, "Content-Type"));
    EXPECT_EQ(requests[3].method, "GET");
}

TEST(RESTHTTPSClient, LoginArgumentChecksSendNothing) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    // Each row leaves exactly one argument empty, so the message shows which check fired.
    const struct {
        const char* host;
        const char* user;
        const char* password;
        const char* message;
    } cases[] = {{"", "admin", "secret", "IP address is empty."},
                 {kHost, "", "secret", "User ID is empty."},
                 {kHost, "admin", "", "Password is empty."}};
    for (const auto& c : cases) {
        // Capturing anew for each row lets the message be compared as the entire output, which
        // also rules out a second line.
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.Login(c.host, c.user, c.password), RESTHTTPSClient::kNotLoggedIn);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    }
    // A marker value: it shows that a request refused before login does not even clear the
    // caller's string.
    std::string response = "untouched";
    EXPECT_EQ(client.Request("api/camera/register", "", response, RESTHTTPSClient::kGet),
              RESTHTTPSClient::kNotLoggedIn);
    EXPECT_EQ(response, "untouched");
    EXPECT_TRUE(sim.Requests().empty());
}

TEST(RESTHTTPSClient, WrongCredentialsAre401AndLeaveTheClientLoggedOut) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    EXPECT_EQ(client.Login(kHost, "admin", "wrong"), RESTHTTPSClient::kUnauthorised);
    EXPECT_TRUE(client.Host().empty());
    // An unknown user gives the same code as a wrong password.
    EXPECT_EQ(client.Login(kHost, "intruder", "secret"), RESTHTTPSClient::kUnauthorised);
    std::string response;
    EXPECT_EQ(client.Request("api/camera/register", "", response, RESTHTTPSClient::kGet),
              RESTHTTPSClient::kNotLoggedIn);
    // The refused attempts leave nothing behind that blocks a later login on the same client.
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), 0);
}

TEST(RESTHTTPSClient, PublicKeyDocumentFaults) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    // The trailing 1 limits the fault to one answer, so the next login meets the next scripted
    // document. The three faults are told apart: an HTTP error, a document without the expected
    // member, and a member whose text does not load as a key.
    sim.Peer().Command("status /public-key 500 1");
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), RESTHTTPSClient::kHTTPStatus);
    EXPECT_TRUE(client.PublicKey().empty());
    sim.Peer().Command("body /public-key " + PeerProcess::HexWord(R"({"key":"x"})") + " 1");
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), RESTHTTPSClient::kNoPublicKey);
    sim.Peer().Command("body /public-key " + PeerProcess::HexWord(R"({"public_key":"not a key"})") + " 1");
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), RESTHTTPSClient::kNotLoggedIn);
    // A key document with every "/" written as "\/" (valid JSON) loads.
    sim.Peer().Command("escape-slash on");
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), 0);
    // Equality with the PEM file shows that both the escaped slashes and the escaped line ends
    // were undone.
    EXPECT_EQ(client.PublicKey(), ReadTextFile(TestPKI::Get().File("login-pub.pem")));
}

// With exponent 1, RSA encryption changes nothing: m^1 mod n is m, so the padded password would
// travel readable inside the "ciphertext". The client has to refuse such a key after fetching it
// and before posting.
TEST(RESTHTTPSClient, AKeyWithExponentOneFailsTheLoginBeforeThePasswordLeaves) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    std::string pem = TestPKI::RSAPublicKeyWithExponent(TestPKI::Get().File("login-pub.pem"), 1);
    std::string escaped;
    for (const char c : pem) {
        // A raw line end is not allowed inside a JSON string, so each becomes a backslash and an
        // n. PEM text has no quotes or backslashes, so nothing else needs escaping.
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    sim.Peer().Command("body /public-key " + PeerProcess::HexWord(R"({"public_key":")" + escaped + "\"}") +
                       " 1");
    // Both streams are captured because the refusal is split: the reason goes to stdout and the
    // resulting failure to stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), RESTHTTPSClient::kNotLoggedIn);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Public key exponent is not an odd number of at least 3\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to encrypt password\n");
    // The refused key stays readable although the login failed, unlike after the HTTP error in the
    // test above, where PublicKey() is empty.
    EXPECT_EQ(client.PublicKey(), pem);
    EXPECT_TRUE(client.Host().empty());
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u) << "nothing is posted";
    EXPECT_EQ(requests[0].target, "/public-key");
    // The camera's own key works again.
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), 0);
}

TEST(RESTHTTPSClient, FailedKeyFetchStartsAFreshHandleInsteadOfDying) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), ClosedPort());
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), RESTHTTPSClient::kTransferFailed);
    EXPECT_TRUE(client.Transfer().Valid());
    // The first target was a closed port, so the transfer is aimed again, now at the live
    // simulator.
    AimAt(client.Transfer(), sim.Port());
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), 0);
}

TEST(RESTHTTPSClient, RequestResultCodes) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    ASSERT_EQ(client.Login(kHost, "admin", "secret"), 0);
    const std::string path = "api/camera/register?address=0&size=4";
    std::string response;
    // "/api" is a prefix of the request's target, which is enough for the fault to apply to it.
    sim.Peer().Command("status /api 500 1");
    EXPECT_EQ(client.Request(path, "", response, RESTHTTPSClient::kGet), RESTHTTPSClient::kHTTPStatus);
    EXPECT_EQ(response, R"({"error":"scripted"})");  // the body is handed over whatever the status
    sim.Peer().Command("status /api 401 1");
    EXPECT_EQ(client.Request(path, "", response, RESTHTTPSClient::kGet), RESTHTTPSClient::kUnauthorised);
    response = "untouched";
    // The fault stays until clear-faults. libcurl may resend a request by itself when a reused
    // connection dies before any reply, and a one-time drop would let that second try succeed.
    sim.Peer().Command("drop /api -1");
    EXPECT_EQ(client.Request(path, "", response, RESTHTTPSClient::kGet), RESTHTTPSClient::kTransferFailed);
    EXPECT_EQ(response, "untouched");
    sim.Peer().Command("clear-faults");
    // The session survives a failed transfer: the next request is answered.
    EXPECT_EQ(client.Request(path, "", response, RESTHTTPSClient::kGet), 0);
    // Ends the session on the camera's side only: the client still counts itself as logged in,
    // sends the request and learns of the expiry from the 401.
    sim.Peer().Command("expire");
    EXPECT_EQ(client.Request(path, "", response, RESTHTTPSClient::kGet), RESTHTTPSClient::kUnauthorised);
}

TEST(RESTHTTPSClient, SilentCameraTimesOutWithinItsLimit) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    ASSERT_EQ(client.Login(kHost, "admin", "secret"), 0);
    sim.Peer().Command("silent /api 1");
    std::string response;
    // Started after the login, so that only the silent request is timed; the steady clock is
    // immune to changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Request("api/camera/register?address=0&size=4", "", response, RESTHTTPSClient::kGet),
              RESTHTTPSClient::kTransferFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST(RESTHTTPSClient, UserIdIsEscapedInTheLoginJSON) {
    // The value reads ad"m\in","role":"x. Pasted in unescaped, its first quote would end the
    // string early and its tail would add a "role" member to the login document.
    const std::string user = "ad\"m\\in\",\"role\":\"x";
    HTTPSSim::Options options;
    options.user = user;
    HTTPSSim sim(options);
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    // The camera's own JSON reading gets exactly the user ID back, and no extra member.
    EXPECT_EQ(client.Login(kHost, user, "secret"), 0);
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // In the escaped body a backslash stands before the quote that follows role, so the searched
    // text, with quote and colon adjacent, appears only if escaping was skipped.
    EXPECT_EQ(requests[1].body.find("\"role\":"), std::string::npos);
}

// One row of the TLS table: what the camera presents, what the client trusts, and whether the
// login should then succeed.
struct TLSCase {
    const char* name;
    const char* certificate;
    const char* trust;  // empty: the system's store
    // Goes into the client's trust settings; in the table it is what lets the 1024-bit RSA
    // certificate through.
    bool legacy;
    // Upper limit for the simulator's TLS version; empty in the rows that do not test versions.
    const char* maxTLS;
    bool accepted;
};

class RESTHTTPSClientTLS : public testing::TestWithParam<TLSCase> {};

TEST_P(RESTHTTPSClientTLS, VerificationDecidesBeforeAnyRequestByte) {
    const TLSCase& c = GetParam();
    HTTPSSim::Options options;
    options.certificate = c.certificate;
    options.maxTLS = c.maxTLS;
    HTTPSSim sim(options);
    RESTHTTPSClient client;
    CameraTLS::Trust trust;
    // With an empty name the default-constructed Trust is kept, which names no test CA, so the
    // test camera's certificate has no trusted issuer.
    if (*c.trust != '\0') {
        trust = TestPKI::TrustFile(TestPKI::Get().File(c.trust), c.legacy);
    }
    // Set outside the branch as well, so that the flag also holds for a row without a trust file.
    trust.legacy = c.legacy;
    AimAt(client.Transfer(), sim.Port(), trust);
    if (c.accepted) {
        EXPECT_EQ(client.Login(kHost, "admin", "secret"), 0);
        return;
    }
    // A failed verification is reported as a transfer failure, the same code as for a closed port
    // or a dropped connection.
    EXPECT_EQ(client.Login(kHost, "admin", "secret"), RESTHTTPSClient::kTransferFailed);
    EXPECT_TRUE(sim.Requests().empty()) << "no request may reach an unverified camera";
}

// Rows are best read in pairs that differ in one column: the two RSA1024 rows only in legacy,
// TLS11 and TLS12 only in the version limit, TestCA and UntrustedCA only in the trust file. The
// last argument turns the name column into the test name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RESTHTTPSClientTLS,
    testing::Values(TLSCase{"TestCA", "camera", "ca.pem", false, "", true},
                    TLSCase{"UntrustedCA", "camera", "other-ca.pem", false, "", false},
                    TLSCase{"SystemStoreOnly", "camera", "", false, "", false},
                    TLSCase{"WrongIP", "wrong-ip", "ca.pem", false, "", false},
                    TLSCase{"CommonNameOnly", "cn-only", "ca.pem", false, "", true},
                    TLSCase{"CommonNameWrong", "cn-wrong", "ca.pem", false, "", false},
                    TLSCase{"TrustedSelfSigned", "self-signed", "self-signed.pem", false, "", true},
                    TLSCase{"UntrustedSelfSigned", "self-signed", "ca.pem", false, "", false},
                    TLSCase{"RSA1024ByDefault", "rsa1024", "ca.pem", false, "", false},
                    TLSCase{"RSA1024Legacy", "rsa1024", "ca.pem", true, "", true},
                    TLSCase{"TLS11", "camera", "ca.pem", false, "1.1", false},
                    TLSCase{"TLS12", "camera", "ca.pem", false, "1.2", true}),
    [](const testing::TestParamInfo<TLSCase>& info) { return std::string(info.param.name); });

TEST(RESTHTTPSClient, NoSecretIsEverPrinted) {
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The calls walk through a refused login, a good one, a 401 and a dropped connection, since
    // error paths are where a message might quote what was sent.
    client.Login(kHost, "admin", "hunter2-wrong");
    client.Login(kHost, "admin", "secret");
    std::string response;
    sim.Peer().Command("status /api 401 1");
    client.Request("api/camera/register?address=0&size=4", "", response, RESTHTTPSClient::kGet);
    sim.Peer().Command("drop /api -1");
    client.Request("api/camera/register?address=0&size=4", "", response, RESTHTTPSClient::kGet);
    const std::string printed =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    // "hunter2" is only the start of the wrong password, so a shortened print is caught too.
    // "session=" and "Cookie" cover the header, and "password" the login JSON's member name.
    for (const std::string secret : {"hunter2", "secret", "session=", "Cookie", "password"}) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " in: " << printed;
    }
}

}  // namespace
