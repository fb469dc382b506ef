#pragma once

#include <cstdint>
#include <string>

#include "gentl/https/HTTPSTransfer.h"

namespace zembrak::GenTL {

// The HTTPS REST client of an HXS camera. Login fetches the camera's public key, encrypts the password
// with it, posts user ID and encrypted password, and from then on works inside the cookie session the
// camera set with its answer (cookies live only in the transfer handle's memory). Results are the
// client's own small codes below; one thread at a time (the HXS port serialises).
class RESTHTTPSClient {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kNotInitialised = -2;
    // Not logged in, an empty argument, or the password could not be encrypted.
    static constexpr int kNotLoggedIn = -3;
    static constexpr int kHTTPStatus = -4;
    static constexpr int kNoPublicKey = -6;
    static constexpr int kTransferFailed = -7;
    static constexpr int kUnauthorised = -9;

    enum Method : int { kGet = 0, kPost = 1, kPut = 2, kDelete = 3 };

    static constexpr auto kTimeout = std::chrono::milliseconds(3000);

    RESTHTTPSClient() = default;

    int Login(const std::string& host, const std::string& userId, const std::string& password);
    // One request within the session; `path` is relative (no leading slash). `response` receives the
    // answer's body whatever the status, and is left alone when the transfer fails.
    int Request(const std::string& path, const std::string& body, std::string& response, int method);
    // Fetches and stores the camera's public key. A transfer failure starts a fresh transfer handle, so
    // the next login can succeed once the camera answers again.
    int FetchPublicKey(const std::string& host);
    // Base64 of the password encrypted with the key (RSA, PKCS #1 v1.5); empty on failure, with the
    // failing step on standard output.
    static std::string EncryptPassword(const std::string& password, const std::string& publicKeyPEM);

    const std::string& PublicKey() const { return publicKey_; }
    // The session's camera address; empty when not logged in.
    const std::string& Host() const { return host_; }
    // HTTP version of the last answer (CURLINFO_HTTP_VERSION).
    long LastHTTPVersion() const { return lastHTTPVersion_; }

    HTTPSTransfer& Transfer() { return transfer_; }

private:
    int Perform(const std::string& path, const std::string& body, std::string& response, int method,
                HTTPSTransfer::Cookies cookies);

    HTTPSTransfer transfer_;
    std::string publicKey_;
    std::string host_;
    long lastHTTPVersion_ = 0;
};

}  // namespace zembrak::GenTL
