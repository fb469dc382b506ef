#pragma once

#include <cstdint>
#include <string>

namespace zembrak::GenTL {

// Identity of one listed ZU3 camera: the driver's device path, and what a brief open read from the
// camera (texts of at most 64 characters, the ids of its device descriptor).
struct ZU3DeviceRecord {
    static constexpr std::size_t kMaxText = 64;

    std::string devicePath;
    std::string vendorName;
    std::string modelName;
    std::string serialNumber;
    std::string deviceVersion;
    uint64_t timestampFrequency = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdUsb = 0;
};

}  // namespace zembrak::GenTL
