#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "sim/gev/GEVSimConfig.h"

namespace zembrak::sim {

// The camera's memory as GVCP sees it: the bootstrap registers, a writable device-specific area and the
// description file. Reads and writes answer GVCP status codes. Other parts of the simulated camera (the
// stream channels of later work, the control channel privilege) watch writes through observers.
class GEVSimRegisterMap {
public:
    static constexpr uint32_t kVersion = 0x0000;
    static constexpr uint32_t kDeviceMode = 0x0004;
    static constexpr uint32_t kMACHigh = 0x0008;
    static constexpr uint32_t kMACLow = 0x000C;
    static constexpr uint32_t kSupportedIPConfig = 0x0010;
    static constexpr uint32_t kCurrentIPConfig = 0x0014;
    static constexpr uint32_t kCurrentIP = 0x0024;
    static constexpr uint32_t kCurrentMask = 0x0034;
    static constexpr uint32_t kCurrentGateway = 0x0044;
    static constexpr uint32_t kManufacturer = 0x0048;
    static constexpr uint32_t kModel = 0x0068;
    static constexpr uint32_t kDeviceVersion = 0x0088;
    static constexpr uint32_t kManufacturerInfo = 0x00A8;
    static constexpr uint32_t kSerial = 0x00D8;
    static constexpr uint32_t kUserName = 0x00E8;
    static constexpr uint32_t kFirstURL = 0x0200;
    static constexpr uint32_t kSecondURL = 0x0400;
    static constexpr uint32_t kURLWidth = 512;
    static constexpr uint32_t kNetworkInterfaces = 0x0600;
    static constexpr uint32_t kPersistentIP = 0x064C;
    static constexpr uint32_t kPersistentMask = 0x065C;
    static constexpr uint32_t kPersistentGateway = 0x066C;
    static constexpr uint32_t kMessageChannels = 0x0900;
    static constexpr uint32_t kStreamChannels = 0x0904;
    static constexpr uint32_t kGVCPCapability = 0x0934;
    static constexpr uint32_t kHeartbeatTimeout = 0x0938;
    static constexpr uint32_t kTimestampFrequencyHigh = 0x093C;
    static constexpr uint32_t kTimestampFrequencyLow = 0x0940;
    static constexpr uint32_t kTimestampControl = 0x0944;
    static constexpr uint32_t kGVCPConfiguration = 0x0954;
    static constexpr uint32_t kCCP = 0x0A00;
    static constexpr uint32_t kMessageChannelPort = 0x0B00;
    // Stream channel n: SCPn = kStreamChannelBase + n * kStreamChannelStride, then SCPS, SCPD, SCDA, SCSP.
    static constexpr uint32_t kStreamChannelBase = 0x0D00;
    static constexpr uint32_t kStreamChannelStride = 0x40;
    static constexpr uint32_t kDeviceSpecificBase = 0xA000;
    static constexpr uint32_t kDeviceSpecificSize = 0x1000;
    static constexpr uint32_t kDescriptionAddress = 0x10000;

    using WriteObserver = std::function<void(uint32_t address, std::span<const uint8_t> data)>;

    explicit GEVSimRegisterMap(const GEVSimConfig& config);

    // GVCP status: invalid address outside the memory.
    uint16_t Read(uint32_t address, std::span<uint8_t> out) const;
    // GVCP status: invalid address outside the memory, write protect outside the writable areas.
    // Observers see successful writes.
    uint16_t Write(uint32_t address, std::span<const uint8_t> data);
    uint32_t ReadU32(uint32_t address) const;
    // Changes a value as the camera itself does (no protection, no observers).
    void SetU32(uint32_t address, uint32_t value);

    void AddWriteObserver(WriteObserver observer);
    std::vector<uint8_t> DescriptionFile() const;
    std::string FirstURL() const;

private:
    bool Writable(uint32_t address, size_t size) const;
    void PutText(uint32_t address, size_t width, std::string_view text);

    mutable std::mutex lock_;
    std::vector<uint8_t> memory_;
    size_t descriptionSize_ = 0;
    uint32_t streamChannels_ = 1;
    std::vector<WriteObserver> observers_;
};

}  // namespace zembrak::sim
