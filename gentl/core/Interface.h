#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/Base.h"
#include "gentl/core/Device.h"
#include "gentl/net/NetworkAdapterRecord.h"

namespace zembrak::GenTL {

struct DeviceDiscoveryRecord;

// Base of every family's interface. It keeps the listed devices (found by discovery, used for
// enumeration and information) and the interface pseudo-register image that the families fill.
// Devices handed to callers by OpenDevice are new objects that the caller owns.
class Interface : public Base {
public:
    static constexpr uint32_t kImageBase = 0xB0000000;
    static constexpr uint32_t kImageLength = 0x20000;

    explicit Interface(std::string_view tlType);
    ~Interface() override;

    virtual int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) = 0;
    virtual int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) = 0;
    // Network families keep the records carrying their class marker; GC_ERR_NOT_IMPLEMENTED here.
    virtual int32_t UpdateDeviceListFromRecords(const std::vector<DeviceDiscoveryRecord>& records,
                                                bool* changed);
    virtual int32_t ClearDeviceList();
    virtual uint32_t GetNumDevices();
    virtual int32_t GetDeviceID(uint32_t index, char* buffer, uint64_t* size);
    virtual int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                                  uint64_t* size) = 0;
    virtual int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                              std::unique_ptr<Device>* device, const std::string& userId,
                                              const std::string& password) = 0;
    virtual int32_t OpenDevice(const char* deviceId, uint32_t accessFlags,
                               std::unique_ptr<Device>* device) = 0;

    const std::string& TLType() const { return tlType_; }
    // The host adapter a network family's interface serves; null for an interface of no adapter.
    virtual const NetworkAdapterRecord* NetworkAdapter() const { return nullptr; }

protected:
    // The listed device whose ID equals deviceId, or null.
    Device* FindListedDevice(std::string_view deviceId);
    // Image bytes of [address, address + width) with the two low address bits ignored; empty when the
    // range leaves the image.
    std::span<uint8_t> ImageAt(uint64_t address, uint64_t width);

    std::string tlType_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<uint8_t> image_;
};

}  // namespace zembrak::GenTL
