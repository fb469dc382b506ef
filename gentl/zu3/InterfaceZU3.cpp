/*
 * Finds ZU3 cameras through the USB driver and presents them as one GenTL interface, registered
 * with the interface factory during static initialisation. UpdateDeviceList rebuilds the device
 * list that GetDeviceInfo, OpenDevice and the selector register work from, so it has to run before
 * they can find a camera. Writing a list index to the selector copies that camera's identity into
 * the register image, where later reads pick it up. Opened devices are separate objects owned by
 * the caller and share the driver with the listed ones.
 */
#include "gentl/zu3/InterfaceZU3.h"

#include <algorithm>
#include <cstring>

#include "gentl/core/InfoCopy.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL {
namespace {

// One interface for the host, after the GigE Vision interfaces.
const InterfaceFactory::Registrar kRegisterZU3({"ZU3", InterfaceFamily::kPositionZU3, false,
                                                [](std::string_view typeText, const NetworkAdapterRecord*) {
                                                    return std::unique_ptr<Interface>(
                                                        std::make_unique<InterfaceZU3>(typeText));
                                                }});

// Both widths include the terminating zero that StoreImage keeps, so the text itself can be 255 or
// 63 bytes long.
constexpr std::size_t kIdWidth = 256;
constexpr std::size_t kTextWidth = 64;

}  // namespace

InterfaceZU3::InterfaceZU3(std::string_view tlType, std::shared_ptr<ZU3Driver> driver)
    : Interface(tlType), driver_(driver ? std::move(driver) : ZU3Driver::Process()) {
    tag_ = static_cast<int32_t>(TAG_INTERFACE) + FAMILY_ZU3;
}

InterfaceZU3::~InterfaceZU3() {
    // The qualified name binds the call statically instead of dispatching it virtually. The body
    // runs before members are destroyed, so driver_ still exists here.
    InterfaceZU3::ClearDeviceList();
}

int32_t InterfaceZU3::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText("ZembrakGenTL_InterfaceZU3", buffer, size);
}

int32_t InterfaceZU3::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    // Each command answered below yields text, so the type is set up front, even for a command
    // that is then refused.
    if (type != nullptr) {
        *type = INFO_DATATYPE_STRING;
    }
    switch (command) {
        case INTERFACE_INFO_ID:
            return GetID(static_cast<char*>(buffer), size);
        case INTERFACE_INFO_DISPLAYNAME:
            return CopyInfoText(kDisplayName, buffer, size);
        case INTERFACE_INFO_TLTYPE:
            return CopyInfoText("ZU3", buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t InterfaceZU3::UpdateDeviceList(bool*, uint64_t) {
    ClearDeviceList();
    if (!driver_) {
        return GC_ERR_SUCCESS;
    }
    for (const auto& path : driver_->Enumerate()) {
        ZU3DeviceRecord record;
        record.devicePath = path;
        // The constructor's readIdentity is left at true, so each camera is opened briefly here to
        // fill its names and ids. The list index that results is what the selector register
        // expects.
        devices_.push_back(std::make_unique<DeviceZU3>(driver_, record));
    }
    return GC_ERR_SUCCESS;
}

int32_t InterfaceZU3::GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                                    uint64_t* size) {
    if (deviceId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    Device* listed = FindListedDevice(deviceId);
    return listed == nullptr ? GC_ERR_INVALID_ID : listed->GetInfo(command, type, buffer, size);
}

int32_t InterfaceZU3::OpenDeviceWithCredentials(const char*, uint32_t, std::unique_ptr<Device>*,
                                                const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

// Builds a new device from the listed record instead of handing out the listed one, so the
// caller's object survives the next UpdateDeviceList. Passing false skips a second identity read,
// since the record already holds the result. *device is set before Open runs and therefore also
// when Open returns an error.
int32_t InterfaceZU3::OpenDevice(const char* deviceId, uint32_t accessFlags,
                                 std::unique_ptr<Device>* device) {
    if (deviceId == nullptr || device == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The cast holds because UpdateDeviceList fills the list with DeviceZU3 objects; a null result
    // stays null.
    const auto* listed = static_cast<const DeviceZU3*>(FindListedDevice(deviceId));
    if (listed == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    *device = std::make_unique<DeviceZU3>(driver_, listed->Record(), false);
    return (*device)->Open(accessFlags);
}

void InterfaceZU3::StoreImage(uint32_t address, std::string_view text, std::size_t width) {
    const auto target = ImageAt(address, width);
    // Clearing the whole field first removes the tail of a longer earlier text. At most size - 1
    // bytes are then copied, so a 70-byte name in a 64-byte field keeps 63 bytes and a zero.
    std::fill(target.begin(), target.end(), uint8_t{0});
    std::copy_n(text.begin(), std::min(text.size(), target.size() == 0 ? 0 : target.size() - 1),
                target.begin());
}

void InterfaceZU3::SelectDevice(const DeviceZU3& device) {
    const auto& record = device.Record();
    StoreImage(IFREG_DEVICE_ID, device.IdText(), kIdWidth);
    StoreImage(IFREG_DEVICE_VENDOR_NAME, record.vendorName, kTextWidth);
    StoreImage(IFREG_DEVICE_MODEL_NAME, record.modelName, kTextWidth);
    StoreImage(IFREG_DEVICE_VERSION, record.deviceVersion, kTextWidth);
    StoreImage(IFREG_DEVICE_SERIAL_NUMBER, record.serialNumber, kTextWidth);
    const uint16_t ids[3] = {record.vendorId, record.productId, record.bcdUsb};
    // The vendor id, product id and bcdUSB registers lie two bytes apart, so one six-byte copy
    // fills all three. The array order must match the register order.
    std::memcpy(ImageAt(IFREG_ZU3_DEVICE_VENDOR_ID, 6).data(), ids, sizeof ids);
}

int32_t InterfaceZU3::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The base class gets the first try. Any failure there falls through to the lookup below,
    // which returns its own error code.
    if (Base::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    if (address < kImageBase || address >= kImageBase + kImageLength) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (*size > 0 && buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto number = [&](uint32_t value) {
        if (*size < 4) {
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, &value, 4);
        return GC_ERR_SUCCESS;
    };
    if (address == IFREG_DEVICE_SELECTOR) {
        uint32_t value = 0;
        std::memcpy(&value, ImageAt(IFREG_DEVICE_SELECTOR, 4).data(), 4);
        return number(value);
    }
    if (address == IFREG_DEVICE_SELECTOR_MAX) {
        return number(static_cast<uint32_t>(devices_.size()) - 1);
    }
    // A read that runs past the image is refused whole.
    const auto bytes = ImageAt(address, *size);
    if (bytes.size() != *size) {
        return GC_ERR_INVALID_ADDRESS;
    }
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(buffer));
    return GC_ERR_SUCCESS;
}

int32_t InterfaceZU3::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto target = ImageAt(address, *size);
    if (target.size() != *size || address < kImageBase) {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (*size > 0 && buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if ((address & ~uint64_t{3}) == IFREG_DEVICE_SELECTOR && *size >= 4) {
        int32_t value = 0;
        std::memcpy(&value, buffer, 4);
        // An index outside the list leaves the identity registers as they were, while the copy
        // below still stores the value. With two cameras, 1 selects the second and 2 changes only
        // the selector.
        if (value >= 0 && static_cast<std::size_t>(value) < devices_.size()) {
            SelectDevice(static_cast<const DeviceZU3&>(*devices_[static_cast<std::size_t>(value)]));
        }
    }
    std::memcpy(ImageAt(address, *size).data(), buffer, *size);
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL
