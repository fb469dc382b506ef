#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gentl/core/Device.h"
#include "gentl/zu3/USBConfiguration.h"
#include "gentl/zu3/ZU3DeviceRecord.h"
#include "gentl/zu3/ZU3Driver.h"
#include "platform/Mutex.h"
#include "platform/PeriodicWorker.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

class PortZU3;

// One ZU3 USB3 camera. Opening it opens the driver's device, reads the USB descriptors, builds the
// endpoints, opens the control port, reads the USB3 Vision bootstrap (ABRM, SBRM, SIRM, manifest),
// creates the one data stream and starts the heartbeat, which posts "Heartbeat timeout\n" as an
// error event after three failed reads.
class DeviceZU3 : public Device {
public:
    static constexpr uint8_t kCommandEndpoint = 0x01;
    static constexpr uint8_t kAckEndpoint = 0x81;
    static constexpr uint8_t kStreamEndpoint = 0x82;
    static constexpr uint32_t kRegisterStreamRows = 0x500001A4;
    static constexpr uint32_t kRegisterUnitSize = 0x500001EC;
    static constexpr uint64_t kHeartbeatAddress = 0x0496;
    static constexpr std::size_t kABRMSize = 528;
    static constexpr std::size_t kSBRMSize = 68;
    static constexpr std::size_t kSIRMSize = 48;

    struct ManifestEntry {
        uint64_t entries = 0;
        std::array<uint8_t, 64> first{};
        uint64_t fileAddress = 0;
        uint64_t fileSize = 0;
    };

    // Opens the camera briefly to fill the record's identity; a camera that cannot be opened keeps
    // empty names and zero ids.
    DeviceZU3(std::shared_ptr<ZU3Driver> driver, ZU3DeviceRecord record, bool readIdentity = true);
    ~DeviceZU3() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                const std::string& password) override;
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                          const std::string& password) override;
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;

    const ZU3DeviceRecord& Record() const { return record_; }
    std::string IdText() const;
    // Null while closed or when the camera lacks the endpoint.
    CCyUSBEndPoint* EndPoint(uint8_t address) const;
    const std::string& USBSerial() const { return usbSerial_; }
    const std::string& USBManufacturer() const { return usbManufacturer_; }
    const std::string& USBProduct() const { return usbProduct_; }
    uint16_t LanguageId() const { return languageId_; }
    const std::array<uint8_t, kABRMSize>& ABRM() const { return abrm_; }
    const ManifestEntry& Manifest() const { return manifest_; }
    PortZU3* ControlPort() const;

    void SetLinkLost() { linkLost_.store(true, std::memory_order_release); }
    void ClearLinkLost() { linkLost_.store(false, std::memory_order_release); }
    bool LinkLost() const { return linkLost_.load(std::memory_order_acquire); }

    // The most memory the driver lets this camera's transfers in flight take (nullopt: no limit).
    std::optional<uint64_t> TransferMemoryLimit() const;
    // Keeps the memory of a transfer that did not report back after it was cancelled, until it does or
    // the driver handle closes: the driver may write into it until then.
    void RetireTransfer(uint64_t ticket, std::vector<uint8_t> buffer);
    // Frees the memory of retired transfers that have reported back since.
    void CollectRetiredTransfers();
    std::size_t RetiredTransfers() const;

    // Tests shorten the heartbeat; takes effect at the next open.
    void SetHeartbeatInterval(std::chrono::milliseconds interval) { heartbeatInterval_ = interval; }

    // The language of a string-descriptor zero list: 1033 when offered, else the first, else 0.
    static uint16_t ChooseLanguage(std::span<const uint8_t> descriptorZero);

protected:
    int32_t ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size) override;

private:
    bool GetDescriptor(uint16_t value, uint16_t index, std::span<uint8_t> out,
                       std::chrono::milliseconds timeout);
    // A descriptor read twice: its first bytes for the length, then whole. Empty on failure.
    std::vector<uint8_t> GetVariableDescriptor(uint16_t value, uint16_t index, std::size_t lengthOffset,
                                               std::size_t lengthWidth);
    std::string GetStringDescriptor(uint8_t index);
    void ReadBootstrap();
    // What the heartbeat carries from one round to the next.
    struct HeartbeatProgress {
        bool started = false;
        // Taken at the start: a change takes effect at the next open.
        std::chrono::milliseconds interval{0};
        // The last read of the camera, the heartbeat's or another's.
        int64_t reference = 0;
        int failures = 0;
    };
    // Reads the heartbeat register once no transaction has reached the camera for an interval.
    platform::PeriodicWorker::Next HeartbeatRound(HeartbeatProgress& progress);
    void StopHeartbeat();

    std::shared_ptr<ZU3Driver> driver_;
    ZU3DeviceRecord record_;
    std::unique_ptr<ZU3DeviceHandle> handle_;
    std::array<uint8_t, 18> deviceDescriptor_{};
    std::vector<std::unique_ptr<USBConfiguration>> configurations_;
    USBAltInterface* selected_ = nullptr;
    uint16_t languageId_ = 0;
    std::string usbManufacturer_;
    std::string usbProduct_;
    std::string usbSerial_;
    std::array<uint8_t, kABRMSize> abrm_{};
    std::array<uint8_t, kSBRMSize> sbrm_{};
    std::array<uint8_t, kSIRMSize> sirm_{};
    ManifestEntry manifest_;
    std::atomic<bool> linkLost_{false};
    mutable platform::Mutex retiredLock_{platform::LockLevel::ZU3Retired};
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> retired_ ZBK_GUARDED_BY(retiredLock_);

    std::chrono::milliseconds heartbeatInterval_{1000};
    platform::PeriodicWorker heartbeat_;
};

}  // namespace zembrak::GenTL
