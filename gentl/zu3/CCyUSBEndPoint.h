#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "gentl/zu3/ZU3DeviceHandle.h"

// One USB endpoint of an open ZU3 camera: its descriptor fields and its transfers through the driver.
// The status of the latest request stays readable in the object, so each user reads it right after its
// own request; the object has no lock.
class CCyUSBEndPoint {
public:
    using Handle = zembrak::GenTL::ZU3DeviceHandle;
    using Status = zembrak::GenTL::ZU3TransferStatus;

    // `descriptor` is the 7-byte endpoint descriptor (empty: only the handle is set), `companion` the
    // 6-byte SuperSpeed companion or empty.
    CCyUSBEndPoint(Handle* device, std::span<const uint8_t> descriptor, std::span<const uint8_t> companion);
    virtual ~CCyUSBEndPoint();
    CCyUSBEndPoint(const CCyUSBEndPoint&) = delete;
    CCyUSBEndPoint& operator=(const CCyUSBEndPoint&) = delete;

    // Queues one transfer; false (no ticket) when the driver refuses it.
    bool BeginTransfer(std::span<uint8_t> buffer, uint64_t* ticket);
    // Waits up to `wait` for it. Pending leaves the transfer queued (LastStatus() kPending); any other
    // outcome collects it. True only for a completed transfer.
    bool FinishTransfer(uint64_t ticket, std::chrono::milliseconds wait, uint32_t* length);
    // Ends every pending transfer of the endpoint; they still have to be collected.
    bool AbortTransfers();
    bool Reset();

    uint8_t Address() const { return address_; }
    uint8_t Attributes() const { return attributes_; }
    bool DirectionIn() const { return (address_ & 0x80) != 0; }
    uint32_t MaxPacketSize() const { return maxPacketSize_; }
    uint16_t PacketsPerInterval() const { return packetsPerInterval_; }
    uint8_t MaxBurst() const { return maxBurst_; }
    Status LastStatus() const { return lastStatus_; }
    uint32_t BytesTransferred() const { return bytesTransferred_; }
    // How long one transfer may take before it is cancelled.
    std::chrono::milliseconds timeout{10000};

private:
    Handle* device_;
    uint8_t length_ = 0;
    uint8_t type_ = 0;
    uint8_t address_ = 0;
    uint8_t attributes_ = 0;
    uint32_t maxPacketSize_ = 0;
    uint16_t packetsPerInterval_ = 0;
    uint8_t interval_ = 0;
    uint8_t maxBurst_ = 0;
    uint8_t companionAttributes_ = 0;
    uint16_t bytesPerInterval_ = 0;
    Status lastStatus_ = Status::kOk;
    uint32_t bytesTransferred_ = 0;
};
