/*
 * Carries register reads and writes over an HTTPS session that is opened with a stored user ID and
 * password. Both directions build a request and send it through RequestRenewing, which logs in
 * again when the camera rejects a session that once worked. Answers pass through JSON lookup,
 * Base64 decoding and byte ordering before the caller's buffer is touched. ReadPiece and Write
 * each hold the lock for one whole transaction, renewal included; Open takes no lock.
 */
#include "gentl/https/PortHXS.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/Base64.h"
#include "gentl/https/DiagnosticLine.h"
#include "gentl/https/JSONText.h"
#include "platform/MutexLock.h"
#include "platform/SecureWipe.h"

namespace zembrak::GenTL {
PortHXS::PortHXS(const DeviceDiscoveryRecord& record)
    : NetworkPort(record, "HXS", "HXS_Port"),
      record_(DeviceDiscoveryRecord::ForModule(record)),
      host_(CurrentAddress(record_)) {
    tag_ = static_cast<int32_t>(TAG_PORT) + FAMILY_HXS;
}

PortHXS::~PortHXS() {
    platform::SecureWipe::Text(password_);
}

int32_t PortHXS::SetCredentials(const std::string& userId, const std::string& password) {
    if (userId.empty() || password.empty()) {
        return GC_ERR_INVALID_PARAMETER;
    }
    user_ = userId;
    // Wiped before the assignment, because a longer password may move the string to new storage
    // and leave the old text behind in the freed block.
    platform::SecureWipe::Text(password_);
    password_ = password;
    return GC_ERR_SUCCESS;
}

int32_t PortHXS::Open() {
    if (host_.empty()) {
        return GC_ERR_ERROR;
    }
    const int rc = client_.Login(host_, user_, password_);
    if (rc != RESTHTTPSClient::kSuccess) {
        ErrorLine("Login failed: " + std::to_string(rc));
        return GC_ERR_LOGIN_FAILED;
    }
    sessionEstablished_ = true;
    return GC_ERR_SUCCESS;
}

int32_t PortHXS::Close() {
    return GC_ERR_SUCCESS;
}

int PortHXS::RequestRenewing(const std::string& path, const std::string& body, std::string& response,
                             int method) {
    // Wraps each client call below, so that silence is noted whether it hits the request, the
    // login or the repeat. The code itself passes through unchanged.
    const auto noted = [this](int rc) {
        if (rc == RESTHTTPSClient::kTransferFailed) {
            NoteSilence();
        }
        return rc;
    };
    const int rc = noted(client_.Request(path, body, response, method));
    // Before a first successful login a 401 is final.
    if (rc != RESTHTTPSClient::kUnauthorised || !sessionEstablished_) {
        return rc;
    }
    ErrorLine("Session expired; logging in again.");
    if (const int login = noted(client_.Login(host_, user_, password_)); login != RESTHTTPSClient::kSuccess) {
        ErrorLine("Login failed: " + std::to_string(login));
        // The first result is returned, not the login's, so the caller still sees the 401 (-9)
        // that started the renewal.
        return rc;
    }
    return noted(client_.Request(path, body, response, method));
}

int32_t PortHXS::Read(uint64_t address, void* buffer, uint64_t* size) {
    // A read of 2500 bytes becomes pieces of 1024, 1024 and 452. The lock is taken per piece, so
    // another access can run between two of them.
    return ReadInPieces(
        address, buffer, size, kMaxReadPiece,
        [this](uint64_t at, uint8_t* destination, uint64_t n) { return ReadPiece(at, destination, n); });
}

int32_t PortHXS::ReadPiece(uint64_t address, uint8_t* destination, uint64_t size) {
    const platform::MutexLock guard(lock_);
    // Numbers travel in decimal: 4 bytes at 0x0D18 ask for "address=3352&size=4".
    const std::string path =
        "api/camera/register?address=" + std::to_string(address) + "&size=" + std::to_string(size);
    std::string response;
    if (const int rc = RequestRenewing(path, "", response, RESTHTTPSClient::kGet);
        rc != RESTHTTPSClient::kSuccess) {
        ErrorLine("Read failed: " + std::to_string(rc));
        return GC_ERR_HTTPS_READ;
    }
    // A missing or undecodable value is a failed read, never a buffer of zeros reported as the camera's.
    const auto text = JSONFindString("value", response);
    if (!text) {
        ErrorLine("Read failed: the answer has no value");
        return GC_ERR_HTTPS_READ;
    }
    const auto bytes = Base64DecodeChecked(*text);
    if (!bytes) {
        ErrorLine("Read failed: the value is not Base64");
        return GC_ERR_HTTPS_READ;
    }
    // Fewer bytes than asked for are no register value: padding them with zeros would report bytes the
    // camera never sent. Bytes past the size asked for are dropped.
    if (bytes->size() < size) {
        ErrorLine("Read failed: the value has " + std::to_string(bytes->size()) + " of " +
                  std::to_string(size) + " bytes");
        return GC_ERR_HTTPS_READ;
    }
    // If 6 bytes arrive for a 4-byte read, the first 4 are kept. The size check above guarantees
    // that the end iterator stays inside the decoded bytes.
    std::vector<uint8_t> work(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(size));
    DeliverValue(work, !IsNetworkOrderRegister(address), destination);
    NoteSuccess();
    return GC_ERR_SUCCESS;
}

int32_t PortHXS::Write(uint64_t address, const void* buffer, uint64_t* size) {
    // A null buffer is accepted only together with a size of 0.
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const std::string value = Base64Encode(OutgoingValue(address, buffer, *size));
    const platform::MutexLock guard(lock_);
    // Address and size go out as quoted strings too, since the writer knows string members only:
    // {"address":"3352","size":"4","value":...}.
    const std::string body = JSONFromStringMap(
        {{"address", std::to_string(address)}, {"size", std::to_string(*size)}, {"value", value}});
    std::string response;
    if (RequestRenewing("api/camera/register", body, response, RESTHTTPSClient::kPost) !=
        RESTHTTPSClient::kSuccess) {
        Close();
        return GC_ERR_HTTPS_WRITE;
    }
    NoteSuccess();
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL
