#pragma once

#include <cstdint>
#include <memory>

#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class DeviceManager_impl;

// Names one discovered camera for Camera::Connect: its family, the interface module that lists it and
// the device ID to open, plus the address and model texts of network cameras. A handle filled by
// DeviceManager stays usable until that manager's next Update (or, for a direct IP lookup, until the
// manager is destroyed).
class ZBK_API Handle {
public:
    static constexpr std::size_t kDescriptorSize = 1024;
    static constexpr std::size_t kTextSize = 64;

    Handle();
    ~Handle();
    // Copies own a descriptor buffer of their own.
    Handle(const Handle& other);
    Handle& operator=(const Handle& other);

    // The device ID as a zero-terminated text in a 1024-byte buffer owned by this handle; null when the
    // handle was never filled.
    void* GetDescriptor() const;
    InterfaceType GetInterfaceType() const;
    // The interface module handle (a handle-table number, not a memory address).
    void* GetInterfaceHandle() const;
    // Dotted-decimal address of a network camera; empty for USB cameras and for direct IP lookups.
    const char* GetIPAddress() const;
    const char* GetModelName() const;

private:
    friend class DeviceManager_impl;

    InterfaceType type_ = IF_UNDEFINED;
    std::unique_ptr<char[]> descriptor_;
    uint64_t interfaceHandle_ = 0;
    char ipAddress_[kTextSize] = {};
    char modelName_[kTextSize] = {};
};

}  // namespace zembrak::CameraAPI
