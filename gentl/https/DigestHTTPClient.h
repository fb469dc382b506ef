#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gentl/https/HTTPSTransfer.h"

namespace zembrak::GenTL {

// The challenge's parameters and the values of the last request.
struct DigestAuthState {
    std::string nonce;
    std::string opaque;
    std::string realm;
    std::string qop;
    std::string uri = "/setup/";
    std::string cnonce;
    std::string response;
    std::string algorithm;
    std::string nc;
};

// The HTTPS client of a JWD camera's form interface at "/setup/", behind HTTP Digest (SHA-256). Challenge
// fetches the camera's 401 and keeps its parameters; each Post then carries an Authorization header
// computed in advance: HA2 over "POST:/setup/", nc the counter in hexadecimal without leading zeros
// (2 after every challenge and reset), a fresh 16-hex-digit client nonce per request. Results are the
// client's own small codes below; one thread at a time (the JWD port serialises).
class DigestHTTPClient {
public:
    static constexpr int kSuccess = 0;
    // No transfer handle, or the transfer failed.
    static constexpr int kTransferFailed = -2;
    // Challenge: no usable challenge. Post: the user ID or a stored parameter cannot go into the header.
    static constexpr int kUnusable = -3;
    static constexpr int kHTTPStatus = -4;
    static constexpr int kUnauthorised = -5;

    static constexpr auto kChallengeTimeout = std::chrono::milliseconds(1000);
    static constexpr auto kPostTimeout = std::chrono::milliseconds(3000);
    static constexpr uint32_t kFirstNonceCount = 2;

    DigestHTTPClient() = default;
    ~DigestHTTPClient();

    void SetCredentials(const std::string& user, const std::string& password);
    const std::string& User() const { return user_; }

    // Counter 2, every parameter back to its reset value.
    void Reset();
    int Challenge(const std::string& scheme, const std::string& host);
    // One authenticated form POST; `reply` receives the body on success only. The counter advances on
    // every call, whether the request succeeds or not.
    int Post(const std::string& scheme, const std::string& host, const std::string& body, std::string& reply);

    // The parameters of one WWW-Authenticate line (its header name and the "Digest" word may lead):
    // pieces cut at commas, key before the first '=', value in quotes or the rest, both trimmed; realm,
    // nonce, opaque, qop and algorithm are kept (keys matched without regard to case), others ignored;
    // fields the line does not name keep their values. kUnusable when any of the five stays empty or a
    // value could break the Authorization header.
    static int ParseChallenge(std::string_view line, DigestAuthState& state);
    // The first WWW-Authenticate line (header name matched without regard to case) that offers SHA.
    static std::string_view ChallengeLine(std::string_view headers);

    // nc := the counter, then the counter advances; a new client nonce; the response of the stored
    // parameters.
    const std::string& ComputeResponse(DigestAuthState& state, const std::string& user,
                                       const std::string& password);
    // The Authorization header value ("Digest username=..., ...") of the state's last response.
    static std::string AuthorizationValue(const DigestAuthState& state, const std::string& user);

    const DigestAuthState& State() const { return state_; }
    uint32_t NonceCounter() const { return counter_; }
    HTTPSTransfer& Transfer() { return transfer_; }
    long LastHTTPVersion() const { return lastHTTPVersion_; }

private:
    HTTPSTransfer transfer_;
    uint32_t counter_ = kFirstNonceCount;
    std::string user_;
    std::string password_;
    DigestAuthState state_;
    long lastHTTPVersion_ = 0;
};

}  // namespace zembrak::GenTL
