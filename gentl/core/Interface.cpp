/*
 * Holds what interfaces have in common: a list of owned devices, found by index or by ID, and a
 * zero-filled byte image addressed from kImageBase. Nothing here takes a lock, and a device
 * pointer or image span handed to a derived class is good only while the list or the image stays
 * as it is.
 */
#include "gentl/core/Interface.h"

#include "gentl/ModuleDescriptions.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL {
namespace {

// Family texts are short names such as "GEV"; longer ones are cut as the fixed field always did.
constexpr std::size_t kMaxTLType = 63;
// Device IDs are read into buffers of this size for comparison.
constexpr uint64_t kIdBufferSize = 1024;

}  // namespace

Interface::Interface(std::string_view tlType)
    : Base(descriptions::kInterface, descriptions::kInterfaceFileName),
      tlType_(tlType.substr(0, kMaxTLType)),
      image_(kImageLength, 0) {
    tag_ = TAG_INTERFACE;
}

Interface::~Interface() = default;

int32_t Interface::UpdateDeviceListFromRecords(const std::vector<DeviceDiscoveryRecord>&, bool*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t Interface::ClearDeviceList() {
    // Destroys the listed devices, so pointers from FindListedDevice dangle afterwards.
    devices_.clear();
    return GC_ERR_SUCCESS;
}

uint32_t Interface::GetNumDevices() {
    return static_cast<uint32_t>(devices_.size());
}

int32_t Interface::GetDeviceID(uint32_t index, char* buffer, uint64_t* size) {
    if (index >= devices_.size()) {
        return GC_ERR_INVALID_INDEX;
    }
    return devices_[index]->GetID(buffer, size);
}

Device* Interface::FindListedDevice(std::string_view deviceId) {
    for (const auto& device : devices_) {
        char id[kIdBufferSize] = {};
        uint64_t size = sizeof id;
        // A device whose GetID fails is passed over and the search goes on.
        if (device->GetID(id, &size) == GC_ERR_SUCCESS && std::string_view(id) == deviceId) {
            return device.get();
        }
    }
    return nullptr;
}

std::span<uint8_t> Interface::ImageAt(uint64_t address, uint64_t width) {
    const uint64_t aligned = address & ~uint64_t{3};
    // Compares by subtraction so that a huge width cannot wrap round. Address 0xB001FFFE aligns to
    // offset 0x1FFFC, which leaves 4 bytes: width 4 fits, width 8 gives an empty span.
    if (aligned < kImageBase || aligned - kImageBase > image_.size() ||
        width > image_.size() - (aligned - kImageBase)) {
        return {};
    }
    return std::span<uint8_t>(image_).subspan(aligned - kImageBase, width);
}

}  // namespace zembrak::GenTL
