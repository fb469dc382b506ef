#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gentl/zu3/CCyUSBEndPoint.h"

// One alternate setting of a configuration: its interface descriptor and its endpoints, parsed from
// the camera's configuration block. The bytes are the camera's: every length is checked against what
// is left of the block.
class USBAltInterface {
public:
    static constexpr std::size_t kMaxEndpoints = 31;

    // `block` starts at the interface descriptor and runs to the end of the configuration block.
    USBAltInterface(CCyUSBEndPoint::Handle* device, std::span<const uint8_t> block);

    uint8_t InterfaceNumber() const { return descriptor_[2]; }
    uint8_t AlternateSetting() const { return descriptor_[3]; }
    uint8_t InterfaceClass() const { return descriptor_[5]; }
    uint8_t InterfaceSubClass() const { return descriptor_[6]; }
    uint8_t InterfaceProtocol() const { return descriptor_[7]; }
    std::size_t Consumed() const { return consumed_; }
    uint8_t AltSettingCount() const { return altSettings_; }
    void SetAltSettingCount(uint8_t count) { altSettings_ = count; }

    const std::vector<std::unique_ptr<CCyUSBEndPoint>>& EndPoints() const { return endpoints_; }
    // The endpoint with this address, or null.
    CCyUSBEndPoint* EndPoint(uint8_t address) const;

private:
    std::array<uint8_t, 9> descriptor_{};
    std::size_t consumed_ = 0;
    uint8_t altSettings_ = 0;
    std::vector<std::unique_ptr<CCyUSBEndPoint>> endpoints_;
};
