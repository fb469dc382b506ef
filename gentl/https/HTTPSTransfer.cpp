#include "gentl/https/HTTPSTransfer.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/SecureWipe.h"

namespace zembrak::GenTL {
namespace {

struct Sink {
    std::string* text;
    size_t limit;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (bytes > sink->limit - sink->text->size()) {
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->text->append(data, bytes);
    return bytes;
}

// libcurl's memory goes through these, so that every block it frees is wiped first: its copies of the
// Authorization headers, the session cookie and the requests and answers that carry them.
void* Allocate(size_t size) {
    return std::malloc(size);
}

void Release(void* block) {
    platform::SecureWipe::HeapBlock(block);
    std::free(block);
}

void* Reallocate(void* block, size_t size) {
    if (block == nullptr) {
        return std::malloc(size);
    }
    if (size == 0) {
        Release(block);
        return nullptr;
    }
    // A moved block would be freed unwiped by realloc itself.
    void* moved = std::malloc(size);
    if (moved != nullptr) {
        std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
        Release(block);
    }
    return moved;
}

char* Duplicate(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

void* AllocateZeroed(size_t count, size_t size) {
    return std::calloc(count, size);
}

// Only the first initialisation in the process sets the memory functions: when the application started
// libcurl before us, its own allocator stays and libcurl's copies are freed unwiped.
void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init_mem(CURL_GLOBAL_ALL, Allocate, Release, Reallocate, Duplicate, AllocateZeroed);
    });
}

// The in-memory cookie store of one handle; the handle is its only user, so it needs no locks.
CURLSH* NewCookieShare() {
    CURLSH* share = curl_share_init();
    if (share != nullptr) {
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return share;
}

}  // namespace

HTTPSTransfer::HTTPSTransfer() {
    InitialiseCurlOnce();
    handle_ = curl_easy_init();
    share_ = NewCookieShare();
    peer_.trust = CameraTLS::TrustFromSettings();
}

HTTPSTransfer::~HTTPSTransfer() {
    if (handle_ != nullptr) {
        curl_easy_cleanup(handle_);
    }
    if (share_ != nullptr) {
        curl_share_cleanup(share_);
    }
}

void HTTPSTransfer::Recreate() {
    if (handle_ != nullptr) {
        curl_easy_cleanup(handle_);
    }
    handle_ = curl_easy_init();
    if (share_ != nullptr) {
        curl_share_cleanup(share_);
    }
    share_ = NewCookieShare();
}

CURLcode HTTPSTransfer::Configure(const Request& request, curl_slist*& headers, curl_slist*& connectTo) {
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle_, option, value);
        }
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_VERBOSE, 0L);
    if (rc == CURLE_OK) {
        rc = CameraTLS::ApplyTo(handle_, &peer_);
    }
    switch (request.method) {
        case Method::Get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            set(CURLOPT_POST, 1L);
            break;
        case Method::Put:
            set(CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case Method::Delete:
            set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    if (request.method == Method::Post || request.method == Method::Put) {
        set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    for (const std::string& line : request.headers) {
        headers = curl_slist_append(headers, line.c_str());
    }
    if (request.method == Method::Post || request.method == Method::Put) {
        // No 100-continue round trip for large register writes: the camera answers the whole request.
        headers = curl_slist_append(headers, "Expect:");
    }
    set(CURLOPT_HTTPHEADER, headers);
    // The cookies live in the share, so that the engine can be switched off again after the transfer:
    // libcurl (7.88) leaks the cookie file list that a reset finds still set. A reset keeps the share, and
    // an attached share sends its cookies, so it is attached only for the requests that ask for them.
    if (request.cookies != Cookies::None) {
        set(CURLOPT_SHARE, share_);
        set(CURLOPT_COOKIEFILE, "");
    }
    if (request.cookies == Cookies::FreshSession) {
        set(CURLOPT_COOKIELIST, "ALL");
    }
    if (portOverride_ != 0) {
        connectTo = curl_slist_append(connectTo, (":::" + std::to_string(portOverride_)).c_str());
        set(CURLOPT_CONNECT_TO, connectTo);
    }
    set(CURLOPT_WRITEFUNCTION, Collect);
    if (request.collectHeaders) {
        set(CURLOPT_HEADERFUNCTION, Collect);
    }
    return rc;
}

HTTPSTransfer::Response HTTPSTransfer::Perform(const Request& request) {
    Response response;
    if (handle_ == nullptr) {
        return response;
    }
    curl_easy_reset(handle_);
    peer_.address = request.address;
    Sink body{&response.body, kMaxBody};
    Sink headerSink{&response.headers, kMaxHeaders};
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    response.result = Configure(request, headers, connectTo);
    if (response.result == CURLE_OK) {
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
        if (request.collectHeaders) {
            curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &headerSink);
        }
        response.result = curl_easy_perform(handle_);
    }
    if (response.result == CURLE_OK) {
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
        curl_easy_getinfo(handle_, CURLINFO_HTTP_VERSION, &response.httpVersion);
    }
    // Nothing of this request may leak into the next one through the handle.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
    if (request.cookies != Cookies::None) {
        curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, nullptr);
        curl_easy_setopt(handle_, CURLOPT_SHARE, nullptr);
    }
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    return response;
}

}  // namespace zembrak::GenTL
