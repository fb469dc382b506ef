// An outside view of the HXS client's bytes: the TLS connections go through a recording relay, the
// test-only key log records their secrets, and tshark decrypts the capture and dissects the HTTP.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "gentl/https/CameraTLS.h"
#include "gentl/https/RESTHTTPSClient.h"
#include "tests/gev/Tshark.h"
#include "tests/https/CaptureRelay.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;

// Client traffic passes through the relay to the simulator, and the requests are judged from
// tshark's reading of the recording, not from the client's or simulator's own account.
TEST(HXSTshark, DecryptedCaptureShowsTheExactRequests) {
    // The process id keeps the key log and capture of parallel test processes apart.
    const std::string base = TestPKI::Get().Directory() + "/hxs-" + std::to_string(::getpid());
    const std::string keys = base + ".keys";
    const std::string capture = base + ".pcap";
    // Clears any leftover from an earlier process with the same id, so the file holds only this
    // run's secrets.
    std::remove(keys.c_str());
    HTTPSSim sim;
    // The explicit length is needed because the bytes start with zero; without it the string would
    // be empty.
    sim.SetMemory(0x0A00, std::string("\x00\x00\x00\x02", 4));
    {
        CaptureRelay relay(sim.Port());
        // Must be set before the first connection, because the secrets are needed from the
        // handshake onwards.
        CameraTLS::SetKeyLogFileForTesting(keys);
        RESTHTTPSClient client;
        // The client is aimed at the relay's port, not the simulator's; otherwise nothing would be
        // recorded.
        AimAt(client.Transfer(), relay.Port());
        // Login alone makes two requests, the GET of /public-key and the POST to /login. With the
        // two register requests below, that makes the four expected in the capture.
        ASSERT_EQ(client.Login(TestPKI::kAddress, "admin", "secret"), 0);
        std::string response;
        ASSERT_EQ(
            client.Request("api/camera/register?address=2560&size=4", "", response, RESTHTTPSClient::kGet),
            0);
        ASSERT_EQ(client.Request("api/camera/register", R"({"address":"2560","size":"4","value":"AAAAAw=="})",
                                 response, RESTHTTPSClient::kPost),
                  0);
        // The setting is static and outlives this client, so it is switched off before other tests
        // connect.
        CameraTLS::SetKeyLogFileForTesting("");
        // The relay listens on another port, but tshark recognises TLS on 443 by default.
        ASSERT_TRUE(relay.WritePcap(capture, 443));
    }
    // Each row holds the fields in the order listed here, so index 1 is the URI, 4 the content
    // type and 6 the body.
    const auto requests =
        TsharkFields(capture, "http.request",
                     {"http.request.method", "http.request.uri", "http.request.version", "http.host",
                      "http.content_type", "http.content_length_header", "http.file_data"},
                     "", {"tls.keylog_file:" + keys});
    const auto responses =
        TsharkFields(capture, "http.response", {"http.response.version", "http.response.code"}, "",
                     {"tls.keylog_file:" + keys});
    std::remove(keys.c_str());
    std::remove(capture.c_str());
    // Without the right secrets the HTTP filter would match nothing. The count is asserted first
    // because the checks below index into the rows.
    ASSERT_EQ(requests.size(), 4u) << "tshark must decrypt every request";
    EXPECT_EQ(requests[0],
              (std::vector<std::string>{"GET", "/public-key", "HTTP/1.1", "127.0.0.1", "", "", ""}));
    EXPECT_EQ(requests[1][0], "POST");
    EXPECT_EQ(requests[1][1], "/login");
    EXPECT_EQ(requests[1][4], "application/json; charset=utf-8");
    // Only the start of the login body is fixed, since the encrypted password after it differs on
    // each run. "password" comes first because the writer sorts the keys.
    EXPECT_EQ(requests[1][6].rfind("{\"password\":\"", 0), 0u);
    EXPECT_EQ(requests[2], (std::vector<std::string>{"GET", "/api/camera/register?address=2560&size=4",
                                                     "HTTP/1.1", "127.0.0.1", "", "", ""}));
    // The JSON body is 48 characters long, which the content length must match. Its value
    // "AAAAAw==" stands for the bytes 00 00 00 03.
    EXPECT_EQ(requests[3], (std::vector<std::string>{"POST", "/api/camera/register", "HTTP/1.1", "127.0.0.1",
                                                     "application/json; charset=utf-8", "48",
                                                     R"({"address":"2560","size":"4","value":"AAAAAw=="})"}));
    ASSERT_EQ(responses.size(), 4u);
    for (const auto& r : responses) {
        EXPECT_EQ(r[0], "HTTP/1.1");
        EXPECT_EQ(r[1], "200");
    }
}

// Every round adds three requests: the public key at index 0 or 3, the login at 1 or 4 and the
// register read at 2 or 5.
TEST(HXSTshark, CookiesGoOnlyWithTheSessionsOwnRequests) {
    const std::string base = TestPKI::Get().Directory() + "/hxs-cookie-" + std::to_string(::getpid());
    const std::string keys = base + ".keys";
    const std::string capture = base + ".pcap";
    std::remove(keys.c_str());
    HTTPSSim sim;
    {
        CaptureRelay relay(sim.Port());
        CameraTLS::SetKeyLogFileForTesting(keys);
        RESTHTTPSClient client;
        AimAt(client.Transfer(), relay.Port());
        std::string response;
        // The second round logs in while the client still has a session, so it shows that the old
        // cookie is not sent with the new key request or login.
        for (int login = 0; login < 2; ++login) {
            ASSERT_EQ(client.Login(TestPKI::kAddress, "admin", "secret"), 0);
            ASSERT_EQ(client.Request("api/camera/register?address=2560&size=4", "", response,
                                     RESTHTTPSClient::kGet),
                      0);
        }
        CameraTLS::SetKeyLogFileForTesting("");
        ASSERT_TRUE(relay.WritePcap(capture, 443));
    }
    const auto requests = TsharkFields(capture, "http.request", {"http.request.uri", "http.cookie"}, "",
                                       {"tls.keylog_file:" + keys});
    std::remove(keys.c_str());
    std::remove(capture.c_str());
    ASSERT_EQ(requests.size(), 6u) << "tshark must decrypt every request";
    for (size_t i = 0; i < requests.size(); ++i) {
        // True when the URI starts with /api/. Those requests must carry a cookie, and the two
        // login steps must carry none.
        const bool session = requests[i][0].rfind("/api/", 0) == 0;
        EXPECT_EQ(requests[i][1].empty(), !session) << requests[i][0] << " " << requests[i][1];
    }
    // Compares the cookies of the two register reads; equal ones would mean the second login had
    // kept the first session.
    EXPECT_NE(requests[2][1], requests[5][1]) << "each login's own session";
}

// SSLKEYLOGFILE is the variable by which many TLS programs are told to write out their secrets.
// The client must ignore it and log keys only after SetKeyLogFileForTesting.
TEST(HXSTshark, KeysAreNeverLoggedWithoutTheTestSeam) {
    const std::string keys = TestPKI::Get().Directory() + "/env-" + std::to_string(::getpid()) + ".keys";
    std::remove(keys.c_str());
    ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);
    // Simulator and client are created after the variable is set, so a client that read it at
    // construction would be caught too.
    HTTPSSim sim;
    RESTHTTPSClient client;
    AimAt(client.Transfer(), sim.Port());
    ASSERT_EQ(client.Login(TestPKI::kAddress, "admin", "secret"), 0);
    ::unsetenv("SSLKEYLOGFILE");
    // A missing file also reads as empty, so the check passes whether the file was never created
    // or holds nothing.
    EXPECT_TRUE(ReadTextFile(keys).empty());
    std::remove(keys.c_str());
}

}  // namespace
