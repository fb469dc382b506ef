#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gentl/zu3/USBAltInterface.h"
#include "platform/ByteOrder.h"

// A configuration descriptor block of a ZU3 camera turned into its alternate settings and endpoints.
// The walk stops at wTotalLength, at the end of the bytes received, and at a descriptor whose length
// cannot be right, whichever comes first.
class USBConfiguration {
public:
    static constexpr std::size_t kMaxAltSettings = 255;

    USBConfiguration(CCyUSBEndPoint::Handle* device, std::span<const uint8_t> block);

    uint16_t TotalLength() const { return zembrak::platform::LoadLE16(descriptor_, 2); }
    uint8_t InterfaceCount() const { return descriptor_[4]; }
    const std::vector<std::unique_ptr<USBAltInterface>>& AltInterfaces() const { return alternates_; }

private:
    std::array<uint8_t, 9> descriptor_{};
    std::vector<std::unique_ptr<USBAltInterface>> alternates_;
};
