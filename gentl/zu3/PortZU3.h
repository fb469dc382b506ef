#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/core/Port.h"
#include "platform/Mutex.h"

class CCyUSBEndPoint;

namespace zembrak::GenTL {

class DeviceZU3;

// The register and memory port of an open ZU3 camera: every access is one READMEM or WRITEMEM of the
// USB3 Vision control channel, sent on the command endpoint, its acknowledge read from the acknowledge
// endpoint. Transactions are serialised inside the process by the port's lock and across processes by
// the camera's lock file (keyed by its serial number), taken per transaction with a 500 ms wait.
class PortZU3 : public Port {
public:
    static constexpr std::chrono::milliseconds kLockWait{500};
    // How long a transfer that was cancelled after its wait is given to report back before its memory is
    // left to the device: a cancelled transfer reports back promptly, this only bounds a wedged driver.
    static constexpr std::chrono::milliseconds kCancelWait{1000};

    explicit PortZU3(DeviceZU3& device);
    ~PortZU3() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                           uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t ReadStacked(std::span<PortRegisterStackEntry> entries) override;
    int32_t WriteStacked(std::span<PortRegisterStackEntry> entries) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURL(uint32_t index, char* buffer, uint64_t* size) override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t SetCredentials(const std::string& userId, const std::string& password) override;

    // Monotonic milliseconds of the latest successful transaction; 0 before the first.
    int64_t LastTransactionMs() const { return lastTransaction_.load(std::memory_order_acquire); }
    // The largest read and write one acknowledge block can carry.
    uint64_t MaxReadSize() const;
    uint64_t MaxWriteSize() const;

private:
    enum class Receive { kDone, kRetry, kFatal };
    enum class Collected { kDone, kFailed, kTimedOut, kLeftWithDevice };
    // Waits up to `wait` for the transfer of `memory`; one still pending then is cancelled and given
    // kCancelWait to report back. One that does not is left with the device together with `memory`
    // (the driver may still write into it), which the caller then no longer holds.
    Collected Collect(CCyUSBEndPoint& endpoint, uint64_t ticket, std::chrono::milliseconds wait,
                      std::vector<uint8_t>& memory, uint32_t& length);
    // Waits for acknowledges of `requestId` on the acknowledge endpoint: up to three receives, with
    // pending acknowledges extending the wait. kDone fills `payload` with the acknowledge's data.
    Receive ReceiveAck(uint16_t command, uint16_t requestId, std::chrono::milliseconds wait,
                       std::size_t wanted, std::vector<uint8_t>& payload, const char* who);
    // Sends a copy of `command`: the memory of a send that does not report back stays with the device.
    bool SendCommand(std::span<const uint8_t> command, const char* who);
    static uint16_t NewRequestId();
    static void PauseBeforeResend();

    DeviceZU3& device_;
    // One transaction at a time, endpoints included. The endpoints are read by the transactions' own
    // function objects, which the analysis checks as functions of their own, so they carry no mark.
    platform::Mutex lock_{platform::LockLevel::PortZU3};
    CCyUSBEndPoint* ackEndpoint_ = nullptr;
    CCyUSBEndPoint* commandEndpoint_ = nullptr;
    std::string serial_;
    std::atomic<int64_t> lastTransaction_{0};
};

}  // namespace zembrak::GenTL
