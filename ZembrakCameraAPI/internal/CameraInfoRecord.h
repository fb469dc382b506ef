#pragma once

#include <array>
#include <cstdint>

namespace zembrak::CameraAPI {

// The body of a CameraInfo: fixed-size zero-terminated texts filled from the device-information queries.
class CameraInfoRecord {
public:
    static constexpr std::size_t kTextSize = 1024;
    static constexpr std::size_t kTransportLayerSize = 128;

    std::array<char, kTextSize> id{};
    std::array<char, kTextSize> manufacturer{};
    std::array<char, kTextSize> modelName{};
    std::array<char, kTransportLayerSize> transportLayer{};
    std::array<char, kTextSize> displayName{};
    uint32_t accessStatus = 0;
    std::array<char, kTextSize> userDefinedName{};
    std::array<char, kTextSize> serialNumber{};
    std::array<char, kTextSize> deviceVersion{};
    uint64_t timestampFrequency = 0;
};

}  // namespace zembrak::CameraAPI
