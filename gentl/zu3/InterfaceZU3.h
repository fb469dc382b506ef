/*
 * Declares the interface that turns the driver's device paths into GenTL devices, together with
 * the register addresses at which a client reads the selected camera's identity. UpdateDeviceList
 * comes first; the selector, GetDeviceInfo and OpenDevice then refer to the list it built.
 */
#pragma once

#include <memory>
#include <string_view>

#include "gentl/zu3/DeviceZU3.h"
#include "gentl/core/Interface.h"
#include "gentl/zu3/ZU3Driver.h"

namespace zembrak::GenTL {

// The one interface of the ZU3 USB3 family: lists the cameras the USB driver presents, in its
// enumeration order, and opens DeviceZU3 objects. Its register image adds the selected device's USB
// vendor id, product id and bcdUSB.
class InterfaceZU3 : public Interface {
public:
    static constexpr uint32_t IFREG_DEVICE_SELECTOR = 0xB0000310;
    static constexpr uint32_t IFREG_DEVICE_ID = 0xB0000400;
    static constexpr uint32_t IFREG_DEVICE_VENDOR_NAME = 0xB0000500;
    static constexpr uint32_t IFREG_DEVICE_MODEL_NAME = 0xB0000600;
    static constexpr uint32_t IFREG_DEVICE_VERSION = 0xB0000680;
    static constexpr uint32_t IFREG_DEVICE_SERIAL_NUMBER = 0xB0000704;
    static constexpr uint32_t IFREG_DEVICE_SELECTOR_MAX = 0xB0001008;
    // This and the next two registers are 16 bits wide and adjacent. SelectDevice writes them with
    // a single copy, so their addresses cannot be moved independently.
    static constexpr uint32_t IFREG_ZU3_DEVICE_VENDOR_ID = 0xB0002300;
    static constexpr uint32_t IFREG_ZU3_DEVICE_PRODUCT_ID = 0xB0002302;
    static constexpr uint32_t IFREG_ZU3_DEVICE_BCD_USB = 0xB0002304;
    static constexpr std::string_view kDisplayName = "Zembrak USB3 Device Interface";

    // Null uses the process's driver.
    explicit InterfaceZU3(std::string_view tlType, std::shared_ptr<ZU3Driver> driver = nullptr);
    ~InterfaceZU3() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) override;
    int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                          uint64_t* size) override;
    int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                      std::unique_ptr<Device>* device, const std::string& userId,
                                      const std::string& password) override;
    // The id must belong to a camera in the current list; otherwise the result is
    // GC_ERR_INVALID_ID.
    int32_t OpenDevice(const char* deviceId, uint32_t accessFlags, std::unique_ptr<Device>* device) override;

private:
    // Runs when a valid index is written to the selector.
    void SelectDevice(const DeviceZU3& device);
    void StoreImage(uint32_t address, std::string_view text, std::size_t width);

    // Shared with each DeviceZU3 created here, so an opened camera keeps the driver alive after
    // this interface is gone.
    std::shared_ptr<ZU3Driver> driver_;
};

}  // namespace zembrak::GenTL
