#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/NetworkPort.h"
#include "gentl/net/UDPClient.h"
#include "platform/FairMutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// The control channel of one GigE Vision camera: register and memory access with GVCP READREG, READMEM,
// WRITEREG and WRITEMEM over UDP to the camera's port 3956, synchronously on the caller's thread. One
// transaction runs at a time per port, in the order the callers asked, so the application, the node map
// and the device's heartbeat can share it. The URL and port queries are shared with the other network
// families, whose ports reach the same URL registers through their own Read.
class PortGEV : public NetworkPort, public UDPClient {
public:
    static constexpr int32_t kReceiveTimeoutMs = 500;
    // Largest data block of one transaction; larger transfers go in chunks of this size.
    static constexpr uint64_t kChunkSize = 512;
    static constexpr int kAttempts = 3;
    // A read that hears only unrelated datagrams for longer than this gives up the attempt.
    static constexpr std::chrono::milliseconds kUnrelatedLimit{166};
    // A camera that keeps answering PENDING_ACK gets at most this many extensions, worth at most this
    // much time in all, over all attempts of one transaction; later ones are ignored. The heartbeat
    // waits behind the port's lock meanwhile.
    static constexpr int kMaxPendingAcks = 16;
    static constexpr std::chrono::milliseconds kMaxPendingWait{5000};
    // The maker's reset register: the camera goes away before it can answer a write to it.
    static constexpr uint32_t kResetRegister = 0xB004;

    explicit PortGEV(const DeviceDiscoveryRecord& record);
    ~PortGEV() override;

    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t SetCredentials(const std::string& userId, const std::string& password) override;

    // Tests narrow the PENDING_ACK bounds.
    void SetPendingLimits(int acks, std::chrono::milliseconds time) {
        const platform::FairMutex::Hold guard(lock_);
        pendingAcks_ = acks;
        pendingWait_ = time;
    }

    // Sends one WRITEREG that asks for no acknowledge, and waits for nothing: for a camera that may be
    // gone, where waiting out every attempt would only delay the caller. A camera that is there carries
    // it out (or refuses it) silently. GC_ERR_ERROR when it could not be sent.
    int32_t WriteRegisterUnacknowledged(uint32_t address, std::span<const uint8_t, 4> value);

    // LastSuccessTick: the last successful Read (writes do not count). LastSilenceTick: the last
    // transaction that the camera left unanswered in all its attempts.
    const DeviceDiscoveryRecord& Record() const { return record_; }

private:
    // What one attempt of a transaction came to.
    struct Answer {
        int32_t code = GC_ERR_ERROR;
        // The payload of the matching acknowledge with status 0 (copied out of the receive buffer).
        std::vector<uint8_t> payload;
        // A failed send or the camera's refusal: another attempt would not help.
        bool final = false;
    };
    // What PENDING_ACKs may still extend one transaction by.
    struct PendingBudget {
        int acks = 0;
        std::chrono::milliseconds time{0};
    };
    using Builder = std::function<std::vector<uint8_t>(uint16_t requestId)>;
    // Checks the payload of a successful acknowledge against the request.
    using PayloadCheck = std::function<bool(std::span<const uint8_t> payload)>;

    int32_t ReadChunk(uint32_t address, uint8_t* destination, uint64_t size);
    int32_t WriteChunk(uint32_t address, const uint8_t* source, uint64_t size);
    // A write whose address or length is not on whole 32-bit words: read-modify-write of the words
    // around it.
    int32_t WriteWithinWords(uint32_t address, const uint8_t* source, uint64_t size);
    // Up to three attempts of one transaction under the port's lock.
    Answer Transact(const Builder& build, uint16_t ackCode, const PayloadCheck& check, bool isWrite,
                    bool singleWait) ZBK_EXCLUDES(lock_);
    Answer Attempt(const Builder& build, uint16_t ackCode, const PayloadCheck& check, bool reportTimeout,
                   PendingBudget& pending) ZBK_REQUIRES(lock_);

    DeviceDiscoveryRecord record_;
    // Taken per transaction, in the order asked: an application thread that reads in a tight loop must
    // not keep the heartbeat's read waiting past the camera's time-out.
    platform::FairMutex lock_{platform::LockLevel::PortGEV};
    uint16_t requestId_ ZBK_GUARDED_BY(lock_) = 0;
    int pendingAcks_ ZBK_GUARDED_BY(lock_) = kMaxPendingAcks;
    std::chrono::milliseconds pendingWait_ ZBK_GUARDED_BY(lock_) = kMaxPendingWait;
};

}  // namespace zembrak::GenTL
