#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace zembrak::GenTL {

// Outcome of one USB request of a ZU3 camera.
enum class ZU3TransferStatus : int32_t {
    kOk = 0,
    kPending,    // not complete yet; the transfer stays queued
    kCancelled,  // ended by Abort
    kStall,
    kNoDevice,  // the camera is gone
    kError,
};

struct USBSetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

struct ZU3Completion {
    ZU3TransferStatus status = ZU3TransferStatus::kError;
    uint32_t bytes = 0;
};

// An open ZU3 camera as the USB driver presents it. Bulk transfers are asynchronous: Submit queues
// one, Wait collects it. Transfers of one endpoint complete in submission order, and every submitted
// transfer is collected exactly once; its buffer must stay untouched until then.
class ZU3DeviceHandle {
public:
    ZU3DeviceHandle() = default;
    ZU3DeviceHandle(const ZU3DeviceHandle&) = delete;
    ZU3DeviceHandle& operator=(const ZU3DeviceHandle&) = delete;
    virtual ~ZU3DeviceHandle();

    // Synchronous; `data` holds the setup packet's length bytes in the direction of its request type.
    virtual ZU3Completion ControlTransfer(const USBSetupPacket& setup, std::span<uint8_t> data,
                                          std::chrono::milliseconds timeout) = 0;
    // Queues a bulk transfer: an OUT endpoint sends the buffer, an IN endpoint fills it. A transfer the
    // driver refuses gives its status and no ticket.
    virtual ZU3TransferStatus Submit(uint8_t endpoint, std::span<uint8_t> buffer, uint64_t* ticket) = 0;
    // kPending when the transfer did not complete within `timeout`; it can be waited for again.
    virtual ZU3Completion Wait(uint64_t ticket, std::chrono::milliseconds timeout) = 0;
    // Ends every pending transfer of the endpoint with kCancelled.
    virtual void Abort(uint8_t endpoint) = 0;
    virtual bool ResetPipe(uint8_t endpoint) = 0;
    virtual std::optional<uint8_t> GetAltSetting(uint8_t interfaceNumber) = 0;
    // The most memory that this camera's transfers in flight may take together, in bytes; nullopt
    // when the driver sets no limit.
    virtual std::optional<uint64_t> TransferMemoryLimit() const { return std::nullopt; }
    virtual bool SetAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;
};

}  // namespace zembrak::GenTL
