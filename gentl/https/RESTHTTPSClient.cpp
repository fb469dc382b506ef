/*
 * Logs in to a camera and sends requests within the resulting session. Login fetches the public
 * key, encrypts the password with it and posts both credentials; Perform is the common path for
 * that post and for later requests. A non-empty host_ is what marks the client as logged in, and
 * Perform builds its URL from it. Transfer results and HTTP statuses are reduced to the client's
 * own codes, which the port relies on to detect silence and a lost session.
 */
#include "gentl/https/RESTHTTPSClient.h"

#include <exception>
#include <map>
#include <span>

#include "gentl/https/Base64.h"
#include "gentl/https/CameraCrypto.h"
#include "gentl/https/DiagnosticLine.h"
#include "gentl/https/JSONText.h"

namespace zembrak::GenTL {
namespace {

constexpr std::string_view kNotInitialisedText = "cURL is not initialized.";

}  // namespace

int RESTHTTPSClient::Request(const std::string& path, const std::string& body, std::string& response,
                             int method) {
    return Perform(path, body, response, method, HTTPSTransfer::Cookies::Session);
}

int RESTHTTPSClient::Perform(const std::string& path, const std::string& body, std::string& response,
                             int method, HTTPSTransfer::Cookies cookies) {
    if (!transfer_.Valid()) {
        ErrorLine(kNotInitialisedText);
        return kNotInitialised;
    }
    // Login therefore has to set host_ before it posts through this method.
    if (host_.empty()) {
        ErrorLine("Not logged in. Please login first.");
        return kNotLoggedIn;
    }
    HTTPSTransfer::Request request;
    request.url = "https://" + host_ + "/" + path;
    request.address = host_;
    request.timeout = kTimeout;
    request.cookies = cookies;
    switch (method) {
        case kPost:
            request.method = HTTPSTransfer::Method::Post;
            break;
        case kPut:
            request.method = HTTPSTransfer::Method::Put;
            break;
        case kDelete:
            request.method = HTTPSTransfer::Method::Delete;
            break;
        // An unknown method number is sent as a GET.
        default:
            request.method = HTTPSTransfer::Method::Get;
    }
    // A body passed along with GET or DELETE is ignored.
    if (request.method == HTTPSTransfer::Method::Post || request.method == HTTPSTransfer::Method::Put) {
        request.body = body;
        request.headers.emplace_back("Content-Type: application/json; charset=utf-8");
    }
    HTTPSTransfer::Response answer = transfer_.Perform(request);
    if (!answer.Completed()) {
        return kTransferFailed;
    }
    lastHTTPVersion_ = answer.httpVersion;
    // Stored before the status is looked at, so the text of an error answer reaches the caller as
    // well.
    response = std::move(answer.body);
    // Only 200 is success. A 401 gives -9, which lets the port log in again; others such as 404,
    // and also 201, give -4.
    if (answer.status == 200) {
        return kSuccess;
    }
    return answer.status == 401 ? kUnauthorised : kHTTPStatus;
}

int RESTHTTPSClient::FetchPublicKey(const std::string& host) {
    // Cleared first, so that a failed fetch cannot leave the key of an earlier login in use.
    publicKey_.clear();
    if (!transfer_.Valid()) {
        ErrorLine(kNotInitialisedText);
        return kNotInitialised;
    }
    HTTPSTransfer::Request request;
    // The host comes from the argument, not from host_, because this runs before the client counts
    // as logged in.
    request.url = "https://" + host + "/public-key";
    request.address = host;
    request.timeout = kTimeout;
    HTTPSTransfer::Response answer = transfer_.Perform(request);
    if (!answer.Completed()) {
        // A handle whose transfer failed is replaced, never given up: the camera may answer later.
        transfer_.Recreate();
        return kTransferFailed;
    }
    lastHTTPVersion_ = answer.httpVersion;
    if (answer.status != 200) {
        return kHTTPStatus;
    }
    // The lookup undoes JSON escapes, so "\n" sequences within the PEM text become the line breaks
    // it needs. A missing key and an empty one are treated alike.
    std::string key = JSONGetString("public_key", answer.body);
    if (key.empty()) {
        return kNoPublicKey;
    }
    publicKey_ = std::move(key);
    return kSuccess;
}

std::string RESTHTTPSClient::EncryptPassword(const std::string& password, const std::string& publicKeyPEM) {
    // Exceptions end here, so callers have one failure sign to check: the empty string. A
    // non-empty cipher text never encodes to an empty Base64 text, so the sign is unambiguous.
    try {
        std::string error;
        std::vector<uint8_t> cipher = CameraCrypto::RSAEncrypt(
            publicKeyPEM, std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()),
            error);
        if (cipher.empty()) {
            OutputLine(error);
            return {};
        }
        return Base64Encode(cipher);
    } catch (const std::exception& e) {
        OutputLine(std::string("Encryption error: ") + e.what());
        return {};
    }
}

int RESTHTTPSClient::Login(const std::string& host, const std::string& userId, const std::string& password) {
    if (!transfer_.Valid()) {
        ErrorLine(kNotInitialisedText);
        return kNotInitialised;
    }
    if (host.empty()) {
        ErrorLine("IP address is empty.");
        return kNotLoggedIn;
    }
    if (userId.empty()) {
        ErrorLine("User ID is empty.");
        return kNotLoggedIn;
    }
    if (password.empty()) {
        ErrorLine("Password is empty.");
        return kNotLoggedIn;
    }
    // The key is fetched anew for each login. Failures up to the encryption return before host_ is
    // changed.
    if (const int rc = FetchPublicKey(host); rc != kSuccess) {
        ErrorLine("Failed to fetch public key.");
        return rc;
    }
    const std::string encrypted = EncryptPassword(password, publicKey_);
    if (encrypted.empty()) {
        ErrorLine("Failed to encrypt password");
        return kNotLoggedIn;
    }
    const std::string body = JSONFromStringMap({{"userId", userId}, {"password", encrypted}});
    // Set ahead of the post because Perform refuses an empty host, and cleared again below if the
    // login fails.
    host_ = host;
    std::string response;
    // A login starts a new session: the camera gets no cookie of an old one, and keeps the one it sets.
    const int rc = Perform("login", body, response, kPost, HTTPSTransfer::Cookies::FreshSession);
    if (rc != kSuccess) {
        ErrorLine("Failed to login.");
        host_.clear();
    }
    return rc;
}

}  // namespace zembrak::GenTL
