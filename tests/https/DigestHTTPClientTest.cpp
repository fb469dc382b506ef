// The Digest client against the simulated JWD camera, which checks every digest itself, and curl's own
// Digest support as an outside client of the same simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gentl/https/DigestHTTPClient.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;

constexpr const char* kHost = TestPKI::kAddress;
// Asks for 32 bytes, so a good reply carries 64 hexadecimal digits.
constexpr const char* kReadModel = "action=get_register&address=0x0068&size=32";

HTTPSSim::Options JWD() {
    HTTPSSim::Options options;
    options.family = HTTPSSim::Family::JWD;
    return options;
}

// The parameters of a logged Authorization header, in the order sent.
std::vector<std::pair<std::string, std::string>> AuthorizationParameters(const HTTPSSim::Request& request) {
    // A request without an Authorization header gives an empty list, which the callers' size check
    // then catches.
    std::vector<std::pair<std::string, std::string>> out;
    const auto value = HeaderValue(request.headers, "Authorization");
    if (!value) {
        return out;
    }
    // The quoted form is tried first, so a comma or space inside quotes does not cut a value
    // short. The quotes stay part of the value, which lets the tests tell quoted from bare
    // parameters. The pattern is static so that it is compiled once.
    static const std::regex parameter(R"re((\w+)=("[^"]*"|[^, ]*))re");
    for (std::sregex_iterator it(value->begin(), value->end(), parameter), end; it != end; ++it) {
        out.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return out;
}

class DigestClientTest : public testing::Test {
protected:
    DigestClientTest() : sim_(JWD()) {
        AimAt(client_.Transfer(), sim_.Port());
        client_.SetCredentials("admin", "secret");
    }
    // Declared before the client, so the simulator is built first and outlives the client that
    // talks to it.
    HTTPSSim sim_;
    DigestHTTPClient client_;
};

TEST_F(DigestClientTest, PostsCarryCountingNonceCountsAndFreshClientNonces) {
    // The challenge has to come first: it fetches the realm and nonce that the posts below answer
    // with.
    ASSERT_EQ(client_.Challenge("https", kHost), 0);
    EXPECT_EQ(client_.LastHTTPVersion(), CURL_HTTP_VERSION_1_1);
    std::string reply;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(client_.Post("https", kHost, kReadModel, reply), 0) << i;
    }
    // The 12 digits shown and 52 zeros make 64 digits, the 32 bytes asked for.
    EXPECT_EQ(reply,
              R"({"type":"OK","value":")" + std::string("4a572d323030") + std::string(52, '0') + "\"}");
    const auto requests = sim_.Requests();
    // One GET for the challenge and ten posts: a client that asked for a new challenge before each
    // post would log more.
    ASSERT_EQ(requests.size(), 11u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/setup/");
    std::vector<std::string> counts;
    std::vector<std::string> cnonces;
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/setup/");
        EXPECT_EQ(requests[i].version, "HTTP/1.1");
        EXPECT_EQ(requests[i].body, kReadModel);
        EXPECT_TRUE(HasHeader(requests[i].headers, "Content-Type", "application/x-www-form-urlencoded"));
        const auto p = AuthorizationParameters(requests[i]);
        // Has to hold before the values are picked by position; with fewer parameters the indexing
        // below would run past the end.
        ASSERT_EQ(p.size(), 10u);
        std::vector<std::string> names;
        for (const auto& [name, value] : p) {
            names.push_back(name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"username", "realm", "nonce", "uri", "algorithm",
                                                   "response", "opaque", "qop", "nc", "cnonce"}));
        EXPECT_EQ(p[0].second, "\"admin\"");
        EXPECT_EQ(p[3].second, "\"/setup/\"");
        EXPECT_EQ(p[4].second, "SHA-256");
        EXPECT_EQ(p[7].second, "auth");
        counts.push_back(p[8].second);
        cnonces.push_back(p[9].second);
        EXPECT_TRUE(std::regex_match(p[9].second, std::regex("\"[0-9a-f]{16}\""))) << p[9].second;
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "a", "b"}));
    for (size_t i = 1; i < cnonces.size(); ++i) {
        EXPECT_NE(cnonces[i], cnonces[i - 1]);
    }
    // After a reset and a new challenge the count starts at 2 again.
    client_.Reset();
    // The counter already shows the value that the next post will send.
    EXPECT_EQ(client_.NonceCounter(), 2u);
    ASSERT_EQ(client_.Challenge("https", kHost), 0);
    ASSERT_EQ(client_.Post("https", kHost, kReadModel, reply), 0);
    EXPECT_EQ(AuthorizationParameters(sim_.Requests().back())[8].second, "2");
}

TEST_F(DigestClientTest, ChallengeResults) {
    // The challenge request hopes for a 401. A 200 carries nothing to answer, so it is reported as
    // a status failure.
    sim_.Peer().Command("status /setup/ 200 1");
    EXPECT_EQ(client_.Challenge("https", kHost), DigestHTTPClient::kHTTPStatus);
    // The answer is a proper 401 this time, but it offers Basic only, which gives a different code
    // from a wrong status.
    sim_.Peer().Command("challenge " + PeerProcess::HexWord("WWW-Authenticate: Basic realm=\"x\"\r\n"));
    EXPECT_EQ(client_.Challenge("https", kHost), DigestHTTPClient::kUnusable);
    sim_.Peer().Command("challenge " +
                        PeerProcess::HexWord("www-authenticate: Digest nonce=\"n1\", realm=\"JWD Camera\", "
                                             "qop=\"auth\", opaque=\"o\", algorithm=SHA-256\r\n"));
    EXPECT_EQ(client_.Challenge("https", kHost), 0);
    EXPECT_EQ(client_.State().nonce, "n1");
    EXPECT_EQ(client_.Challenge("http", kHost), DigestHTTPClient::kTransferFailed);
}

TEST(DigestHTTPClient, NoCameraFailsWithinTheChallengeTimeOut) {
    DigestHTTPClient client;
    // Nothing listens on this port, so the connection itself fails and no time-out is needed.
    AimAt(client.Transfer(), ClosedPort());
    EXPECT_EQ(client.Challenge("https", kHost), DigestHTTPClient::kTransferFailed);
    HTTPSSim sim(JWD());
    AimAt(client.Transfer(), sim.Port());
    // The simulator takes the request and does not answer, so only the client's own time-out can
    // end the call. The same client is used again, which shows that a failed transfer leaves it
    // usable.
    sim.Peer().Command("silent /setup/ 1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Challenge("https", kHost), DigestHTTPClient::kTransferFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(DigestClientTest, PostResults) {
    ASSERT_EQ(client_.Challenge("https", kHost), 0);
    // A marker text: after three failed posts it must still be there, since a failure leaves the
    // caller's reply as it was.
    std::string reply = "untouched";
    // Once the camera has a new nonce, the one the client holds is stale. Post reports the 401 and
    // does not fetch a challenge by itself, so the caller has to call Challenge before the next
    // try.
    sim_.Peer().Command("new-nonce");
    EXPECT_EQ(client_.Post("https", kHost, kReadModel, reply), DigestHTTPClient::kUnauthorised);
    ASSERT_EQ(client_.Challenge("https", kHost), 0);
    sim_.Peer().Command("status /setup/ 500 1");
    EXPECT_EQ(client_.Post("https", kHost, kReadModel, reply), DigestHTTPClient::kHTTPStatus);
    sim_.Peer().Command("drop /setup/ -1");
    EXPECT_EQ(client_.Post("https", kHost, kReadModel, reply), DigestHTTPClient::kTransferFailed);
    sim_.Peer().Command("clear-faults");
    EXPECT_EQ(reply, "untouched");
    // A wrong password is the camera's 401.
    client_.SetCredentials("admin", "wrong");
    EXPECT_EQ(client_.Post("https", kHost, kReadModel, reply), DigestHTTPClient::kUnauthorised);
    // A user ID that would break the header is never sent.
    sim_.Peer().ClearLog();
    // The quote in the name would end the quoted username parameter. The log was emptied just
    // before, so an empty log shows that the refusal came before any request.
    client_.SetCredentials("ad\"min", "secret");
    EXPECT_EQ(client_.Post("https", kHost, kReadModel, reply), DigestHTTPClient::kUnusable);
    EXPECT_TRUE(sim_.Requests().empty());
}

TEST(DigestHTTPClient, CurlDigestReachesTheSimulator) {
    HTTPSSim sim(JWD());
    // The single quotes keep the shell from taking the & in the form data as a command separator.
    const std::string command = "curl -s --cacert '" + TestPKI::Get().File("ca.pem") +
                                "' --digest -u admin:secret -d '" + kReadModel +
                                "' https://127.0.0.1:" + std::to_string(sim.Port()) + "/setup/";
    std::string out;
    // If the shell cannot be started, the output stays empty and the check at the end fails.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    // rfind with position 0 looks at the start of the text only, so this is a starts-with test.
    EXPECT_EQ(out.rfind(R"({"type":"OK","value":"4a572d323030)", 0), 0u) << out;
}

}  // namespace
