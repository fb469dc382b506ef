/*
 * Reads and writes camera registers through form posts protected by a Digest challenge. Open gets
 * the challenge, derives the model flag from the discovery record and compares the model name
 * before it marks the port open. ReadPiece and Write open the port on demand, and close it when a
 * post fails, so that the next access starts from a new challenge. Both call Open and Close with
 * the lock already held, so neither of those may take it.
 */
#include "gentl/https/PortJWD.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/DigestAuth.h"
#include "gentl/https/HexText.h"
#include "gentl/https/JSONText.h"
#include "platform/MutexLock.h"

namespace zembrak::GenTL {
namespace {

constexpr const char* kScheme = "https";

// An empty reply or one without a status word yields "" and so counts as not OK.
bool ReplyIsOk(const std::string& reply) {
    return JSONValueByKey("type", reply) == "OK";
}

}  // namespace

PortJWD::PortJWD(const DeviceDiscoveryRecord& record)
    : NetworkPort(record, "JWD", "JWD_Port"),
      record_(DeviceDiscoveryRecord::ForModule(record)),
      host_(CurrentAddress(record_)) {
    tag_ = static_cast<int32_t>(TAG_PORT) + FAMILY_JWD;
}

PortJWD::~PortJWD() = default;

int32_t PortJWD::SetCredentials(const std::string& userId, const std::string& password) {
    if (userId.empty() || password.empty() || !DigestAuth::IsSafeValue(userId)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    client_.SetCredentials(userId, password);
    return GC_ERR_SUCCESS;
}

int32_t PortJWD::Open() {
    if (host_.empty()) {
        return GC_ERR_ERROR;
    }
    // Cleared first, so that every early return below leaves the port closed; only the matching
    // model name sets it again.
    open_ = false;
    const int challenge = client_.Challenge(kScheme, host_);
    // No answer at all counts as silence and a server error, while an answer without a usable
    // challenge is reported as a header error.
    if (challenge == DigestHTTPClient::kTransferFailed) {
        NoteSilence();
        return GC_ERR_HTTPS_SERVER;
    }
    if (challenge != DigestHTTPClient::kSuccess) {
        return GC_ERR_HTTPS_AUTH_HEADER;
    }
    const auto mac = GVCP::PayloadMAC(record_.acknowledge);
    // A second MAC byte of 0x51, for example, gives flag 1, and the stream enable register becomes
    // 0x15020 instead of 0x17020. The flag is set from the discovery record, before any register
    // is read.
    modelFlag_.store(mac[1] == 0x50 || mac[1] == 0x51 ? 1 : 0);
    // The post's own result is not looked at: a failed post leaves the reply empty, which fails below.
    std::string reply;
    Post("action=get_register&address=0x0068&size=32", reply);
    if (!ReplyIsOk(reply)) {
        return GC_ERR_HTTPS_READ;
    }
    std::array<uint8_t, kModelNameSize> name{};
    if (!HexToBytes(JSONValueByKey("value", reply), name)) {
        return GC_ERR_HTTPS_INVALID_RESPONSE;
    }
    const auto expected = GVCP::PayloadText(record_.acknowledge, GVCP::kAckModel, GVCP::kAckNameWidth);
    // The name ends at its first zero byte. A name that fills all 32 bytes has none; find then
    // returns the end and the whole array is compared.
    const auto zero = std::find(name.begin(), name.end(), uint8_t{0});
    if (std::string(name.begin(), zero) != expected) {
        return GC_ERR_HTTPS_INVALID_RESPONSE;
    }
    open_ = true;
    return GC_ERR_SUCCESS;
}

int32_t PortJWD::Close() {
    client_.Reset();
    open_ = false;
    return GC_ERR_SUCCESS;
}

bool PortJWD::ReverseRead(uint64_t address) const {
    // With the flag set, 0xA000 keeps the camera's order while 0xA001 is reversed.
    if (ModelFlag() == 1) {
        return address == 0x0D18 || address >= 0xA001;
    }
    return !IsNetworkOrderRegister(address);
}

int32_t PortJWD::Read(uint64_t address, void* buffer, uint64_t* size) {
    return ReadInPieces(
        address, buffer, size, kMaxReadPiece,
        [this](uint64_t at, uint8_t* destination, uint64_t n) { return ReadPiece(at, destination, n); });
}

int PortJWD::Post(const std::string& body, std::string& reply) {
    const int rc = client_.Post(kScheme, host_, body, reply);
    if (rc == DigestHTTPClient::kTransferFailed) {
        NoteSilence();
    }
    return rc;
}

int32_t PortJWD::ReadPiece(uint64_t address, uint8_t* destination, uint64_t size) {
    const platform::MutexLock guard(lock_);
    // The reason why Open failed is not passed on; the caller gets the plain read error.
    if (!open_ && Open() != GC_ERR_SUCCESS) {
        return GC_ERR_HTTPS_READ;
    }
    const std::string body =
        "action=get_register&address=" + std::to_string(address) + "&size=" + std::to_string(size);
    std::string reply;
    if (Post(body, reply) != DigestHTTPClient::kSuccess) {
        // Only a failed post closes the port. A reply that arrives but is not OK leaves it open,
        // as the exchange itself worked.
        Close();
        return GC_ERR_HTTPS_READ;
    }
    if (!ReplyIsOk(reply)) {
        return GC_ERR_HTTPS_READ;
    }
    // A value with a pair that is not hexadecimal, a lone digit, or fewer than two digits per byte asked
    // for is a failed read, never a value taken in part or padded with zeros the camera never sent.
    const std::string value = JSONValueByKey("value", reply);
    // Four bytes need eight digits: seven digits give 7 / 2 = 3, which is less than 4, and the
    // read fails.
    if (value.size() / 2 < size) {
        return GC_ERR_HTTPS_READ;
    }
    std::vector<uint8_t> work(size, 0);
    if (!HexToBytes(value, work)) {
        return GC_ERR_HTTPS_READ;
    }
    // Reached only after all checks, so a failed piece leaves the destination untouched.
    DeliverValue(work, ReverseRead(address), destination);
    NoteSuccess();
    return GC_ERR_SUCCESS;
}

int32_t PortJWD::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The model flag plays no part in writes.
    const std::string value = BytesToHex(OutgoingValue(address, buffer, *size));
    const platform::MutexLock guard(lock_);
    if (!open_ && Open() != GC_ERR_SUCCESS) {
        return GC_ERR_HTTPS_WRITE;
    }
    // The value is hexadecimal text, so it needs no escaping inside the form body. Address and
    // size are decimal, as in reads.
    const std::string body = "action=set_register&address=" + std::to_string(address) +
                             "&size=" + std::to_string(*size) + "&value=" + value;
    std::string reply;
    if (Post(body, reply) != DigestHTTPClient::kSuccess) {
        Close();
        return GC_ERR_HTTPS_WRITE;
    }
    return ReplyIsOk(reply) ? GC_ERR_SUCCESS : GC_ERR_HTTPS_WRITE;
}

}  // namespace zembrak::GenTL
