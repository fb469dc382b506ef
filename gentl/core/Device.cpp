/*
 * Carries what all device families share: releasing the port and streams, listing streams, the
 * error event, loss reporting and the pseudo-register page. A family fills port_ and streams_, and
 * a set port_ is what marks the device as open here. Read turns a register address into a GetInfo
 * command, so the values come from the family's own GetInfo. ReportLoss latches lost_, which stays
 * set until ClearLoss.
 */
#include "gentl/core/Device.h"

#include "gentl/ModuleDescriptions.h"
#include "gentl/core/EventData.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL {

Device::Device() : Base(descriptions::kDevice, descriptions::kDeviceFileName) {
    tag_ = TAG_DEVICE;
}

// After a family's Close has released the channels, the call below finds a null port and an empty
// list and changes nothing.
Device::~Device() {
    ReleaseChannels();
    HandleTable::Instance().Remove(&event_);
}

void Device::ReleaseChannels() {
    auto& table = HandleTable::Instance();
    if (port_) {
        table.Remove(port_.get());
    }
    // Handles go before the objects they lead to. Each stream's event is embedded in the stream,
    // so its handle must also be gone before streams_ is cleared.
    for (const auto& stream : streams_) {
        table.Remove(&stream->StreamEvent());
        table.Remove(stream.get());
    }
    streams_.clear();
    port_.reset();
}

int32_t Device::GetPort(Port** port) {
    if (port == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!port_) {
        return GC_ERR_NOT_AVAILABLE;
    }
    *port = port_.get();
    return GC_ERR_SUCCESS;
}

int32_t Device::GetNumDataStreams(uint32_t* count) {
    if (count == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The port tells closed from open, so an open device without streams still succeeds with a
    // count of 0.
    if (!port_) {
        return GC_ERR_ERROR;
    }
    *count = static_cast<uint32_t>(streams_.size());
    return GC_ERR_SUCCESS;
}

int32_t Device::GetDataStreamID(uint32_t index, char* buffer, uint64_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // With two streams, indexes 0 and 1 pass and 2 fails; once the channels are released every
    // index fails.
    if (index >= streams_.size()) {
        return GC_ERR_INVALID_INDEX;
    }
    return streams_[index]->GetID(buffer, size);
}

int32_t Device::RegisterEvent(int32_t eventType, Event** event) {
    if (eventType != EVENT_ERROR) {
        return GC_ERR_NOT_AVAILABLE;
    }
    event_.SetRegistered(true);
    // A null pointer is accepted: the registration has already taken effect.
    if (event != nullptr) {
        *event = &event_;
    }
    return GC_ERR_SUCCESS;
}

int32_t Device::UnregisterEvent(int32_t eventType, Event** event) {
    if (eventType != EVENT_ERROR) {
        return GC_ERR_NOT_AVAILABLE;
    }
    event_.SetRegistered(false);
    if (event != nullptr) {
        *event = &event_;
    }
    return GC_ERR_SUCCESS;
}

void Device::ReportLoss(std::string_view text, std::size_t size) {
    // The exchange lets one caller through, and lost_ is already true when the first stream waiter
    // wakes.
    if (lost_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // Waits first, so that an application woken by the error event finds no frame wait left behind.
    for (const auto& stream : streams_) {
        // Shutdown lasts: a later Reopen leaves the event closed, and items pushed afterwards are
        // marked aborted instead of queued.
        stream->StreamEvent().Shutdown();
    }
    event_.Push(EventData::Error(text, size));
}

// The pointers are borrowed and dangle once ReleaseChannels has run.
std::vector<DataStream*> Device::OpenedStreams() const {
    std::vector<DataStream*> out;
    out.reserve(streams_.size());
    for (const auto& stream : streams_) {
        out.push_back(stream.get());
    }
    return out;
}

int32_t Device::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The upper bound is inclusive, so the address just past the text still goes to Base::Read.
    if (address >= kDescriptionAddress && address <= kDescriptionAddress + Description().size()) {
        return Base::Read(address, buffer, size);
    }
    // GetInfo reports a data type, which a register read has no way to return, so it is dropped.
    int32_t type = INFO_DATATYPE_UNKNOWN;
    // Only exact start addresses match: 0xB0000104, inside the serial number's range, goes to
    // ReadFamilyRegister.
    switch (address) {
        case REG_DEV_ID:
            return GetInfo(DEVICE_INFO_ID, &type, buffer, size);
        case REG_DEV_SERIAL_NUMBER:
            return GetInfo(DEVICE_INFO_SERIAL_NUMBER, &type, buffer, size);
        case REG_DEV_USER_ID:
            return GetInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, buffer, size);
        case REG_DEV_VENDOR_NAME:
            return GetInfo(DEVICE_INFO_VENDOR, &type, buffer, size);
        case REG_DEV_MODEL_NAME:
            return GetInfo(DEVICE_INFO_MODEL, &type, buffer, size);
        case REG_DEV_TYPE:
            return GetInfo(DEVICE_INFO_TLTYPE, &type, buffer, size);
        case REG_DEV_DISPLAY_NAME:
            return GetInfo(DEVICE_INFO_DISPLAYNAME, &type, buffer, size);
        case DEVREG_TIMESTAMP_FREQUENCY:
            return GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, buffer, size);
        case DEVREG_ACCESS_STATUS:
            return GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, buffer, size);
        // Both buffer and *size stay as the caller passed them.
        case REG_DEV_FAMILY_NAME:
        case REG_DEV_VERSION:
        case REG_DEV_MANUFACTURER_INFO:
        case 0xB0001008:
        case 0xB000100C:
        case 0xB0001010:
        case 0xB0001024:
        case 0xB0001028:
            // Reserved or not provided: success without data, as readers of the page expect.
            return GC_ERR_SUCCESS;
        default:
            return ReadFamilyRegister(address, buffer, size);
    }
}

int32_t Device::ReadFamilyRegister(uint64_t, void*, uint64_t*) {
    return GC_ERR_INVALID_ADDRESS;
}

}  // namespace zembrak::GenTL
