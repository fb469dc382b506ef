/*
 * Reads and writes camera registers as HTTPS requests whose JSON carries the bytes in Base64. Open
 * logs in with the stored credentials; Read and Write then go through RequestRenewing, which uses
 * the same credentials again when the session has expired. ReadPiece and Write hold lock_ around
 * the request, so register requests go out one at a time.
 */
#include "gentl/network/PortHXS.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "gentl/impl/GvcpCodec.h"
#include "gentl/impl/ModuleTypeTag.h"
#include "gentl/network/Base64.h"
#include "gentl/network/CameraCrypto.h"
#include "gentl/network/DiagnosticLine.h"
#include "gentl/network/JsonText.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

// A 4-byte access at exactly one of these addresses keeps the byte order of the transferred value;
// at other addresses it is reversed.
constexpr std::array<uint64_t, 9> kNetworkOrderRegisters = {0x0008, 0x000C, 0x0014, 0x0024, 0x0034,
                                                            0x0044, 0x064C, 0x065C, 0x066C};

std::string DottedAddress(const DeviceDiscoveryRecord& record) {
    const auto ip = Gvcp::PayloadIpv4(record.acknowledge, Gvcp::kAckCurrentIp);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

}  // namespace

// host_ is built from record_, so record_ must stay declared before it in the class.
PortHXS::PortHXS(const DeviceDiscoveryRecord& record)
    : NetworkPort(record, "HXS", "HXS_Port"),
      record_(DeviceDiscoveryRecord::ForModule(record)),
      host_(DottedAddress(record_)) {
    tag_ = static_cast<int32_t>(TAG_PORT) + FAMILY_HXS;
}

PortHXS::~PortHXS() {
    CameraCrypto::Cleanse(password_);
}

bool PortHXS::IsNetworkOrderRegister(uint64_t address) {
    return std::find(kNetworkOrderRegisters.begin(), kNetworkOrderRegisters.end(), address) !=
           kNetworkOrderRegisters.end();
}

int32_t PortHXS::SetCredentials(const std::string& userId, const std::string& password) {
    if (userId.empty() || password.empty()) {
        return GC_ERR_INVALID_PARAMETER;
    }
    user_ = userId;
    // The old password is wiped first, since assigning a shorter one could leave its tail in
    // memory.
    CameraCrypto::Cleanse(password_);
    password_ = password;
    return GC_ERR_SUCCESS;
}

int32_t PortHXS::Open() {
    if (host_.empty()) {
        return GC_ERR_ERROR;
    }
    const int rc = client_.Login(host_, user_, password_);
    if (rc != RestHttpsClient::kSuccess) {
        ErrorLine("Login failed: " + std::to_string(rc));
        return GC_ERR_LOGIN_FAILED;
    }
    // Allows RequestRenewing to log in again; before a first successful login, an unauthorised
    // answer is simply returned.
    sessionEstablished_ = true;
    return GC_ERR_SUCCESS;
}

// Sends nothing and keeps the session flag and credentials, so a later request can still renew the
// login.
int32_t PortHXS::Close() {
    return GC_ERR_SUCCESS;
}

// Retries once at most: a second unauthorised answer goes back to the caller, and a failed login
// returns the first request's code. The callers already hold lock_, so it must not be taken here.
int PortHXS::RequestRenewing(const std::string& path, const std::string& body, std::string& response,
                             int method) {
    int rc = client_.Request(path, body, response, method);
    if (rc != RestHttpsClient::kUnauthorised || !sessionEstablished_) {
        return rc;
    }
    ErrorLine("Session expired; logging in again.");
    if (const int login = client_.Login(host_, user_, password_); login != RestHttpsClient::kSuccess) {
        ErrorLine("Login failed: " + std::to_string(login));
        return rc;
    }
    return client_.Request(path, body, response, method);
}

int32_t PortHXS::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* destination = static_cast<uint8_t*>(buffer);
    // Cleared up front, so after a failure the part not yet read holds zeros instead of old data.
    if (*size != 0) {
        std::memset(destination, 0, *size);
    }
    if (*size <= kMaxReadPiece) {
        return ReadPiece(address, destination, *size);
    }
    // If the limit were 512, a read of 1200 bytes would go out as 512, 512 and 176. The lock is
    // taken per piece, so another thread's write can land between two pieces. The first failure
    // ends the read and leaves the earlier pieces in the buffer.
    for (uint64_t done = 0; done < *size; done += kMaxReadPiece) {
        const uint64_t n = std::min(kMaxReadPiece, *size - done);
        if (const int32_t rc = ReadPiece(address + done, destination + done, n); rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t PortHXS::ReadPiece(uint64_t address, uint8_t* destination, uint64_t size) {
    const std::lock_guard guard(lock_);
    const std::string path =
        "api/camera/register?address=" + std::to_string(address) + "&size=" + std::to_string(size);
    std::string response;
    if (const int rc = RequestRenewing(path, "", response, RestHttpsClient::kGet);
        rc != RestHttpsClient::kSuccess) {
        ErrorLine("Read failed: " + std::to_string(rc));
        return GC_ERR_HTTPS_READ;
    }
    // A missing or undecodable value is a failed read, never a buffer of zeros reported as the camera's.
    const auto text = JsonFindString("value", response);
    if (!text) {
        ErrorLine("Read failed: the answer has no value");
        return GC_ERR_HTTPS_READ;
    }
    const auto bytes = Base64DecodeChecked(*text);
    if (!bytes) {
        ErrorLine("Read failed: the value is not Base64");
        return GC_ERR_HTTPS_READ;
    }
    // The work buffer has exactly the requested size, so a longer answer is cut and cannot overrun
    // the caller's buffer.
    std::vector<uint8_t> work(size, 0);
    std::copy_n(bytes->begin(), std::min<size_t>(bytes->size(), work.size()), work.begin());
    // Bytes 12 34 56 78 become 78 56 34 12 unless the address is listed as network order.
    if (size == 4 && !IsNetworkOrderRegister(address)) {
        std::reverse(work.begin(), work.end());
    }
    std::copy(work.begin(), work.end(), destination);
    // Failed reads return earlier, so this marks the last successful transaction.
    lastTransaction_.store(platform::MonotonicMillis());
    return GC_ERR_SUCCESS;
}

int32_t PortHXS::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto* source = static_cast<const uint8_t*>(buffer);
    // The reversal works on a copy because the caller's buffer is const. It mirrors ReadPiece, so
    // a value written and read back keeps its byte order.
    std::vector<uint8_t> bytes(source, source + *size);
    if (*size == 4 && !IsNetworkOrderRegister(address)) {
        std::reverse(bytes.begin(), bytes.end());
    }
    const std::string value = Base64Encode(bytes);
    // Taken only now, as the encoding above touches no shared state.
    const std::lock_guard guard(lock_);
    const std::string body = JsonFromStringMap(
        {{"address", std::to_string(address)}, {"size", std::to_string(*size)}, {"value", value}});
    std::string response;
    if (RequestRenewing("api/camera/register", body, response, RestHttpsClient::kPost) !=
        RestHttpsClient::kSuccess) {
        Close();
        return GC_ERR_HTTPS_WRITE;
    }
    lastTransaction_.store(platform::MonotonicMillis());
    return GC_ERR_SUCCESS;
}

// Stacked access is refused; callers have to issue single reads and writes.
int32_t PortHXS::ReadStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t PortHXS::WriteStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace zembrak::GenTL
