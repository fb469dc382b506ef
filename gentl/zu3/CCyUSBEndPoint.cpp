/*
 * Decodes one USB endpoint's descriptors into packet limits and passes its transfers to the device
 * handle, keeping the status of the latest request for the caller to read.
 */
#include "gentl/zu3/CCyUSBEndPoint.h"

#include "platform/ByteOrder.h"

CCyUSBEndPoint::CCyUSBEndPoint(Handle* device, std::span<const uint8_t> d, std::span<const uint8_t> c)
    : device_(device) {
    if (d.size() < 7) {
        return;
    }
    length_ = d[0];
    type_ = d[1];
    address_ = d[2];
    attributes_ = d[3];
    const uint16_t wMaxPacketSize = zembrak::platform::LoadLE16(d, 4);
    interval_ = d[6];
    // Bits 11 and 12 hold the extra packets per interval: 0x1400 gives 1024 bytes times 3 packets,
    // so 3072.
    packetsPerInterval_ = static_cast<uint16_t>(((wMaxPacketSize >> 11) & 3) + 1);
    maxPacketSize_ = uint32_t{wMaxPacketSize & 0x7FFu} * packetsPerInterval_;
    if (c.size() >= 6 && c[1] == 0x30) {
        maxBurst_ = c[2];
        companionAttributes_ = c[3];
        bytesPerInterval_ = zembrak::platform::LoadLE16(c, 4);
        // The companion counts bursts from zero, so 15 means 16 packets; isochronous endpoints
        // multiply once more.
        maxPacketSize_ *= uint32_t{maxBurst_} + 1;
        if ((attributes_ & 3) == 1) {
            maxPacketSize_ *= uint32_t{companionAttributes_ & 3u} + 1;
        }
    }
}

CCyUSBEndPoint::~CCyUSBEndPoint() = default;

bool CCyUSBEndPoint::BeginTransfer(std::span<uint8_t> buffer, uint64_t* ticket) {
    if (device_ == nullptr) {
        lastStatus_ = Status::kNoDevice;
        return false;
    }
    lastStatus_ = device_->Submit(address_, buffer, ticket);
    return lastStatus_ == Status::kOk;
}

// Needs a device, which holds for each ticket BeginTransfer gave out. Any outcome but completion
// reports 0 bytes.
bool CCyUSBEndPoint::FinishTransfer(uint64_t ticket, std::chrono::milliseconds wait, uint32_t* length) {
    const auto done = device_->Wait(ticket, wait);
    lastStatus_ = done.status;
    bytesTransferred_ = done.status == Status::kOk ? done.bytes : 0;
    if (length != nullptr) {
        *length = bytesTransferred_;
    }
    return done.status == Status::kOk;
}

bool CCyUSBEndPoint::AbortTransfers() {
    if (device_ != nullptr) {
        device_->Abort(address_);
    }
    return true;
}

bool CCyUSBEndPoint::Reset() {
    return device_ != nullptr && device_->ResetPipe(address_);
}
