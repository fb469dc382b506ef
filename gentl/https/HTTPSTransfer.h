#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/https/CameraTLS.h"

namespace zembrak::GenTL {

// One libcurl easy handle of an HTTPS camera client, reused for every request so that the connection
// and the in-memory cookies survive between requests. Each request starts from curl_easy_reset, which
// drops every option, so Perform sets all of them again: URL, whole-transfer time-out, method and body,
// the camera TLS rules (CameraTLS), https as the only protocol, no signals, no proxy, no redirects,
// HTTP/1.1 (Debian's libcurl would otherwise negotiate HTTP/2 and lower-case every header name), and the
// body size even for an empty body (without it a POST would read standard input). Never verbose: no
// header, cookie or body is ever printed. Answers larger than kMaxBody end the transfer as a failure.
// libcurl runs on memory functions that wipe every block before it is freed (see InitialiseCurlOnce).
class HTTPSTransfer {
public:
    static constexpr size_t kMaxBody = 1 << 20;
    static constexpr size_t kMaxHeaders = 64 << 10;

    enum class Method { Get, Post, Put, Delete };
    enum class Cookies {
        None,          // none sent, none kept
        Session,       // the cookies of earlier answers are sent, new ones kept (in memory only)
        FreshSession,  // the stored cookies are dropped first; new ones are kept
    };

    struct Request {
        std::string url;
        // The camera's IPv4 address, which its certificate must name.
        std::string address;
        std::chrono::milliseconds timeout{3000};
        Method method = Method::Get;
        // Sent for Post and Put only.
        std::string_view body;
        std::vector<std::string> headers;
        Cookies cookies = Cookies::None;
        bool collectHeaders = false;
    };

    struct Response {
        CURLcode result = CURLE_FAILED_INIT;
        long status = 0;
        // CURLINFO_HTTP_VERSION of the answer (CURL_HTTP_VERSION_1_1 expected).
        long httpVersion = 0;
        std::string body;
        // The raw header lines when collected.
        std::string headers;

        bool Completed() const { return result == CURLE_OK; }
    };

    // libcurl's global initialisation runs once per process, on the first transfer object.
    HTTPSTransfer();
    ~HTTPSTransfer();
    HTTPSTransfer(const HTTPSTransfer&) = delete;
    HTTPSTransfer& operator=(const HTTPSTransfer&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    // A fresh handle in place of the old one (its cookies and connections are gone).
    void Recreate();

    Response Perform(const Request& request);

    // The trust anchors in use; taken from the settings at construction.
    void SetTrust(CameraTLS::Trust trust) { peer_.trust = std::move(trust); }
    const CameraTLS::Trust& Trust() const { return peer_.trust; }
    // Test seam: cameras serve HTTPS on port 443; tests reach a simulator on another local port without
    // changing the URL, the Host header or the certificate check. 0: the URL's own port.
    void SetPortOverride(uint16_t port) { portOverride_ = port; }

private:
    CURLcode Configure(const Request& request, curl_slist*& headers, curl_slist*& connectTo);

    CURL* handle_ = nullptr;
    CameraTLS::Peer peer_;
    uint16_t portOverride_ = 0;
    CURLSH* share_ = nullptr;
};

}  // namespace zembrak::GenTL
