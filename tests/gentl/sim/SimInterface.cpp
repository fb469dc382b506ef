/*
 * Implements a simulated interface that turns a fixed list of ID strings into SimDevice objects.
 * UpdateDeviceList fills the inherited device list, and GetDeviceInfo and OpenDevice look IDs up
 * there, so an update has to come first. Register reads and writes copy to and from the bytes that
 * ImageAt returns for an address range.
 */
#include "tests/gentl/sim/SimInterface.h"

#include <cstring>

#include "gentl/core/InfoCopy.h"
#include "tests/gentl/sim/SimDevice.h"

namespace zembrak::GenTL::sim {

SimInterface::SimInterface(std::vector<std::string> deviceIds, SimStats* stats)
    : Interface("SIM"), deviceIds_(std::move(deviceIds)), stats_(stats) {
    tag_ = kFamilyTag;
}

SimInterface::~SimInterface() {
    // Empties the list in the destructor body, while the members of this class still exist.
    ClearDeviceList();
}

int32_t SimInterface::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(kId, buffer, size);
}

int32_t SimInterface::Read(uint64_t address, void* buffer, uint64_t* size) {
    // The base answers first; the stored image is consulted just for reads it refuses, whatever
    // the error code.
    if (const int32_t rc = Base::Read(address, buffer, size); rc == GC_ERR_SUCCESS) {
        return rc;
    }
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto bytes = ImageAt(address, *size);
    // A range that ImageAt does not cover in full is refused as a whole, with no partial copy.
    if (bytes.size() != *size) {
        return GC_ERR_INVALID_ADDRESS;
    }
    // A request for zero bytes may come with a null buffer, which memcpy must not be given even
    // for length 0.
    if (!bytes.empty()) {
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    return GC_ERR_SUCCESS;
}

int32_t SimInterface::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto bytes = ImageAt(address, *size);
    if (bytes.size() != *size) {
        // An uncovered range gives a different code here than in Read, which returns
        // GC_ERR_INVALID_ADDRESS.
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), buffer, bytes.size());
    }
    return GC_ERR_SUCCESS;
}

int32_t SimInterface::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    if (type == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    *type = INFO_DATATYPE_STRING;
    // The type is already set at this point, so an unknown command also leaves the string type
    // behind.
    switch (command) {
        case INTERFACE_INFO_ID:
            return CopyInfoText(kId, buffer, size);
        case INTERFACE_INFO_DISPLAYNAME:
            return CopyInfoText("Simulated interface", buffer, size);
        case INTERFACE_INFO_TLTYPE:
            return CopyInfoText(tlType_, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t SimInterface::UpdateDeviceList(bool* changed, uint64_t) {
    // The list is rebuilt from nothing, so a pointer to a listed device must not be kept across an
    // update.
    ClearDeviceList();
    for (const auto& id : deviceIds_) {
        devices_.push_back(std::make_unique<SimDevice>(id, stats_));
    }
    // Reported as changed even when the IDs are the same as before, because the device objects are
    // new.
    if (changed != nullptr) {
        *changed = true;
    }
    return GC_ERR_SUCCESS;
}

int32_t SimInterface::GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                                    uint64_t* size) {
    if (deviceId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    Device* device = FindListedDevice(deviceId);
    if (device == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    return device->GetInfo(command, type, buffer, size);
}

int32_t SimInterface::OpenDeviceWithCredentials(const char*, uint32_t, std::unique_ptr<Device>*,
                                                const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t SimInterface::OpenDevice(const char* deviceId, uint32_t accessFlags,
                                 std::unique_ptr<Device>* device) {
    if (deviceId == nullptr || device == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (FindListedDevice(deviceId) == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    // The caller gets a new object of its own and the listed one stays unopened. If Open fails,
    // the new object is destroyed on return and *device keeps its old value.
    auto opened = std::make_unique<SimDevice>(deviceId, stats_);
    if (const int32_t rc = opened->Open(accessFlags); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    *device = std::move(opened);
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL::sim
