/*
 * Turns register reads and writes into a command on one USB endpoint and an acknowledge on
 * another. Open() borrows both endpoints and the serial number from the device. Read() and Write()
 * then take lock_, next the camera's lock file, and run SendCommand() followed by ReceiveAck(),
 * which both wait through Collect(). Read() sends again when ReceiveAck() answers kRetry, while
 * Write() sends once and treats everything but kDone as failure. A successful transaction leaves
 * its time in lastTransaction_; a failed send marks the device's link as lost.
 */
#include "gentl/zu3/PortZU3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "gentl/zu3/CCyUSBEndPoint.h"
#include "gentl/zu3/DeviceZU3.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zu3/U3VControlCodec.h"
#include "platform/Clock.h"
#include "platform/LockFile.h"
#include "platform/MutexLock.h"

namespace zembrak::GenTL {
namespace {

// Counts the first send too, so a read is resent at most twice.
constexpr int kSends = 3;
// Applies to each send: a read that keeps timing out goes through 3 x 3 = 9 receives before it
// fails.
constexpr int kReceives = 3;
// A camera that keeps answering "pending" is given up on after this many.
constexpr int kMaxPendingAcks = 16;
// Upper bound of one wait after a pending acknowledge. It must stay at or above both acknowledge
// waits below, because std::clamp needs its lower bound not to exceed its upper one.
constexpr std::chrono::milliseconds kMaxPendingWait{5000};
// Per receive, not per transaction: three silent receives take 150 ms for a read and 6 s for a
// write, plus the time their cancelled transfers need to report back.
constexpr std::chrono::milliseconds kReadAckWait{50};
constexpr std::chrono::milliseconds kWriteAckWait{2000};
// The reported wait result when another port held the camera's lock too long.
constexpr int kWaitTimeout = 258;

// One engine per thread, seeded on first use, so drawing a number needs no lock.
std::mt19937& Random() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

// Runs `body` while holding the camera's lock file; -1001 when the lock cannot be had in time.
template <class F>
int32_t WithCameraLock(const std::string& serial, const char* who, F&& body) {
    std::error_code ec;
    // The lock object lives until `body` has returned, so a command, its resends and its
    // acknowledges all fall under one hold and no other process can slip a transaction in between.
    auto lock = platform::LockFile::AcquireForSerial(serial, PortZU3::kLockWait, ec);
    if (!lock.Held()) {
        std::printf("%s | Failed to acquire mutex lock. res = %d\n", who,
                    ec == std::errc::timed_out ? kWaitTimeout : ec.value());
        return GC_ERR_ERROR;
    }
    return body();
}

}  // namespace

PortZU3::PortZU3(DeviceZU3& device) : device_(device) {
    tag_ = TAG_PORT;
}

PortZU3::~PortZU3() {
    // Waits for a transaction still holding lock_ and may follow an explicit Close(), since
    // clearing the pointers twice changes nothing.
    PortZU3::Close();
}

uint16_t PortZU3::NewRequestId() {
    // Both bounds are included, so ids run from 0 to 0x7FFF and the cast loses nothing.
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, U3V::kMaxRequestId)(Random()));
}

void PortZU3::PauseBeforeResend() {
    // Sleeps 0 to 49 ms. Read() calls this with lock_ and the camera's lock file held, so other
    // users of the camera wait through the pause as well.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 49)(Random())));
}

int32_t PortZU3::Open() {
    const platform::MutexLock guard(lock_);
    // The pointers stay owned by the device. One that comes back null is caught by Read() and
    // Write(), which check both before use.
    ackEndpoint_ = device_.EndPoint(DeviceZU3::kAckEndpoint);
    commandEndpoint_ = device_.EndPoint(DeviceZU3::kCommandEndpoint);
    serial_ = device_.USBSerial();
    lastTransaction_.store(0, std::memory_order_release);
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::Close() {
    const platform::MutexLock guard(lock_);
    ackEndpoint_ = nullptr;
    commandEndpoint_ = nullptr;
    return GC_ERR_SUCCESS;
}

uint64_t PortZU3::MaxReadSize() const {
    // What one packet leaves for data behind the 12-byte acknowledge header: 1024 gives 1012. A
    // closed port gives 0.
    return commandEndpoint_ == nullptr ? 0 : commandEndpoint_->MaxPacketSize() - U3V::kAckHeaderSize;
}

uint64_t PortZU3::MaxWriteSize() const {
    // A write command carries the 8-byte address as well as the 12-byte header, so a 1024-byte
    // packet leaves 1004 bytes.
    return commandEndpoint_ == nullptr ? 0 : commandEndpoint_->MaxPacketSize() - U3V::kWriteMemHeaderSize;
}

PortZU3::Collected PortZU3::Collect(CCyUSBEndPoint& endpoint, uint64_t ticket, std::chrono::milliseconds wait,
                                    std::vector<uint8_t>& memory, uint32_t& length) {
    if (endpoint.FinishTransfer(ticket, wait, &length)) {
        return Collected::kDone;
    }
    // The status tells a transfer that ended in error from one that is merely still running; only
    // the latter needs cancelling.
    if (endpoint.LastStatus() != CCyUSBEndPoint::Status::kPending) {
        return Collected::kFailed;
    }
    endpoint.AbortTransfers();
    // Cancelling is not instant, and `memory` cannot be reused until the transfer has reported
    // back. However it ends within this second wait, the result is dropped and the caller sees
    // kTimedOut.
    endpoint.FinishTransfer(ticket, kCancelWait, &length);
    if (endpoint.LastStatus() != CCyUSBEndPoint::Status::kPending) {
        return Collected::kTimedOut;
    }
    // Moving a vector passes on its heap block without relocating it, so the address the transfer
    // writes to stays valid under the device's ownership.
    device_.RetireTransfer(ticket, std::move(memory));
    memory.clear();
    return Collected::kLeftWithDevice;
}

bool PortZU3::SendCommand(std::span<const uint8_t> command, const char* who) {
    std::vector<uint8_t> block(command.begin(), command.end());
    uint64_t ticket = 0;
    uint32_t length = 0;
    // A send counts only if it completed and every byte went out; a partial transfer is handled
    // like a failed one.
    if (commandEndpoint_->BeginTransfer(block, &ticket) &&
        Collect(*commandEndpoint_, ticket, commandEndpoint_->timeout, block, length) == Collected::kDone &&
        length == command.size()) {
        return true;
    }
    std::printf("%s | ZU3 %s error - Failed to transfer data. Error = %d\n", who,
                std::strcmp(who, "PortZU3::Read()") == 0 ? "Read" : "Write",
                static_cast<int>(commandEndpoint_->LastStatus()));
    // Reached for timeouts as well as errors. The status is printed first because it belongs to
    // the failed transfer, and the callers give up without a resend.
    commandEndpoint_->AbortTransfers();
    commandEndpoint_->Reset();
    device_.SetLinkLost();
    return false;
}

PortZU3::Receive PortZU3::ReceiveAck(uint16_t command, uint16_t requestId, std::chrono::milliseconds wait,
                                     std::size_t wanted, std::vector<uint8_t>& payload, const char* who) {
    // One buffer serves all receives. That works because Collect() gives it away only with
    // kLeftWithDevice, which ends the loop.
    std::vector<uint8_t> block(commandEndpoint_->MaxPacketSize(), 0);
    int pendingAcks = 0;
    for (int receive = 0; receive < kReceives;) {
        uint64_t ticket = 0;
        uint32_t length = 0;
        if (!ackEndpoint_->BeginTransfer(block, &ticket)) {
            // kRetry makes Read() send its command again, whereas Write() reports an error for it.
            return Receive::kRetry;
        }
        switch (Collect(*ackEndpoint_, ticket, wait, block, length)) {
            case Collected::kDone:
                break;
            case Collected::kFailed:
                return Receive::kRetry;
            case Collected::kTimedOut:
                ++receive;
                continue;
            case Collected::kLeftWithDevice:
                // The pipe does not give its transfer back: nothing more can be received on it now.
                return Receive::kFatal;
        }
        // Only the bytes of this receive are parsed, so remains of an earlier acknowledge in the
        // reused buffer are never taken for new data.
        const auto ack = U3V::ParseAck(std::span<const uint8_t>(block).first(length));
        if (ack && ack->command == U3V::PENDING_ACK && ack->requestId == requestId &&
            pendingAcks < kMaxPendingAcks) {
            // The camera needs longer; wait for the real acknowledge without using up a receive.
            ++pendingAcks;
            // The wait can grow but not shrink: from 50 ms, a request for 200 gives 200, a later
            // one for 100 keeps 200, and one for 60000 is cut to 5000. The longer wait holds for
            // the remaining receives of this call.
            wait = std::clamp(std::chrono::milliseconds(ack->pendingTimeoutMs), wait, kMaxPendingWait);
            continue;
        }
        // Unusable answers use up a receive too, among them acknowledges with another request id
        // and the seventeenth pending one, so a stream of them cannot keep the loop running.
        ++receive;
        if (ack && ack->command == command && ack->requestId == requestId) {
            // A refusal by the camera is final and not resent; an answer that is too short may be
            // asked for again.
            if (ack->status != 0 || ack->payload.size() < wanted) {
                // An error status or a short answer never counts as the data asked for.
                return ack->status != 0 ? Receive::kFatal : Receive::kRetry;
            }
            // Copied because the parsed payload only views `block`, which ends with this function.
            // Bytes beyond `wanted` are dropped.
            payload.assign(ack->payload.begin(), ack->payload.begin() + static_cast<std::ptrdiff_t>(wanted));
            return Receive::kDone;
        }
        // An unparseable answer prints as ffff, which no request uses since ids end at 0x7FFF.
        std::printf("%s | invalid response - request_id = %x %x\n", who, ack ? ack->requestId : 0xFFFFu,
                    requestId);
    }
    return Receive::kRetry;
}

int32_t PortZU3::Read(uint64_t address, void* buffer, uint64_t* size) {
    // A null buffer is accepted for a size of 0.
    if (size == nullptr || (*size > 0 && buffer == nullptr)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const platform::MutexLock guard(lock_);
    // Comes before the size check because MaxReadSize() is 0 on a closed port, which would report
    // a non-empty read as a bad parameter instead.
    if (commandEndpoint_ == nullptr || ackEndpoint_ == nullptr) {
        return GC_ERR_ERROR;
    }
    // Memory that cancelled transfers left with the device goes once they have reported back.
    device_.CollectRetiredTransfers();
    // The length field of the command has 16 bits: without the second test, 0x10000 would be sent
    // as 0.
    if (*size > MaxReadSize() || *size > 0xFFFF) {
        return GC_ERR_INVALID_PARAMETER;
    }
    static constexpr const char* kWho = "PortZU3::Read()";
    return WithCameraLock(serial_, kWho, [&] {
        const uint16_t requestId = NewRequestId();
        // Built once, so resends carry the same request id and a late acknowledge of an earlier
        // send still matches.
        auto command = U3V::BuildReadMem(requestId, address, static_cast<uint16_t>(*size));
        for (int send = 0; send < kSends; ++send) {
            if (send > 0) {
                PauseBeforeResend();
            }
            if (!SendCommand(command, kWho)) {
                return GC_ERR_ERROR;
            }
            std::vector<uint8_t> payload;
            const auto outcome = ReceiveAck(U3V::READMEM_ACK, requestId, kReadAckWait, *size, payload, kWho);
            if (outcome == Receive::kDone) {
                // The caller's buffer is written only here, so a failed read leaves it as it was.
                std::copy(payload.begin(), payload.end(), static_cast<uint8_t*>(buffer));
                lastTransaction_.store(platform::MonotonicMillis(), std::memory_order_release);
                return GC_ERR_SUCCESS;
            }
            if (outcome == Receive::kFatal) {
                return GC_ERR_ERROR;
            }
        }
        return GC_ERR_ERROR;
    });
}

int32_t PortZU3::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (*size > 0 && buffer == nullptr)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const platform::MutexLock guard(lock_);
    if (commandEndpoint_ == nullptr || ackEndpoint_ == nullptr) {
        return GC_ERR_ERROR;
    }
    // Memory that cancelled transfers left with the device goes once they have reported back.
    device_.CollectRetiredTransfers();
    if (*size > MaxWriteSize()) {
        return GC_ERR_INVALID_PARAMETER;
    }
    static constexpr const char* kWho = "PortZU3::Write()";
    return WithCameraLock(serial_, kWho, [&] {
        const uint16_t requestId = NewRequestId();
        // Padded to a full packet; the length field in the header still tells where the data ends.
        auto command = U3V::BuildWriteMem(
            requestId, address, std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), *size),
            commandEndpoint_->MaxPacketSize());
        if (!SendCommand(command, kWho)) {
            return GC_ERR_ERROR;
        }
        // The reset registers answer no acknowledge: the camera restarts its control channel.
        if ((address & 0xFFFF) == 0x01E0 || (address & 0xFFFF) == 0x01E4) {
            // Only the low 16 bits of the address decide, so 0x101E0 is treated like 0x01E0.
            // Success here means that the command was sent, not that the camera confirmed it.
            lastTransaction_.store(platform::MonotonicMillis(), std::memory_order_release);
            return GC_ERR_SUCCESS;
        }
        std::vector<uint8_t> payload;
        // A write acknowledge needs no data, so `wanted` is 0 and a matching one with status 0 is
        // enough.
        if (ReceiveAck(U3V::WRITEMEM_ACK, requestId, kWriteAckWait, 0, payload, kWho) != Receive::kDone) {
            return GC_ERR_ERROR;
        }
        lastTransaction_.store(platform::MonotonicMillis(), std::memory_order_release);
        return GC_ERR_SUCCESS;
    });
}

int32_t PortZU3::GetID(char*, uint64_t*) {
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::GetPortURLInfo(uint32_t, int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Sets the type before checking the size, so a caller whose buffer is below 8 bytes still
    // learns what to provide.
    const auto number = [&](uint64_t value, bool present) -> int32_t {
        if (type != nullptr) {
            *type = INFO_DATATYPE_UINT64;
        }
        if (*size < 8) {
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        return present ? CopyInfoValue(value, buffer, size, true) : GC_ERR_SUCCESS;
    };
    const auto& manifest = device_.Manifest();
    switch (command) {
        case URL_INFO_URL:
        case URL_INFO_FILENAME:
        case URL_INFO_SCHEMA_VER_MAJOR:
        case URL_INFO_SCHEMA_VER_MINOR:
        case URL_INFO_FILE_VER_MAJOR:
        case URL_INFO_FILE_VER_MINOR:
        case URL_INFO_FILE_VER_SUBMINOR:
        case URL_INFO_FILE_SHA1_HASH:
            return GC_ERR_NO_DATA;
        case URL_INFO_FILE_REGISTER_ADDRESS:
            return number(manifest.fileAddress, manifest.entries != 0);
        case URL_INFO_FILE_SIZE:
            return number(manifest.fileSize, manifest.entries != 0);
        case URL_INFO_SCHEME:
            return *size < 4 ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_NO_DATA;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t PortZU3::ReadStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::WriteStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::GetNumPortURLs(uint32_t*) {
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::GetPortURL(uint32_t, char*, uint64_t*) {
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::GetPortInfo(int32_t, int32_t*, void*, uint64_t*) {
    return GC_ERR_SUCCESS;
}

int32_t PortZU3::SetCredentials(const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace zembrak::GenTL
