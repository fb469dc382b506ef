/*
 * Implements an interface with no camera behind it: the ID is fixed at construction, reads and
 * writes go to a register image in memory, and no devices are listed. Family packs the
 * construction into a create function, from which a new object can be built for a type text and an
 * optional adapter. Construction and destruction keep a shared count, which tests compare before
 * and after lists are rebuilt.
 */
#include "tests/gentl_net/TestFamilyInterface.h"

#include <cstring>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/InterfaceFactory.h"

namespace zembrak::GenTL::test {

std::atomic<int> TestFamilyInterface::live{0};

TestFamilyInterface::TestFamilyInterface(std::string_view typeText, int32_t tag,
                                         const NetworkAdapterRecord* adapter)
    : Interface(typeText) {
    ++live;
    tag_ = tag;
    if (adapter != nullptr) {
        // The record is copied, so the object does not depend on the caller's pointer afterwards.
        adapter_ = *adapter;
        id_ = InterfaceFactory::AdapterInterfaceId(typeText, *adapter);
    } else {
        // With no adapter there is no MAC to append: "ZU3" gives "ZembrakGenTL_InterfaceZU3".
        id_ = "ZembrakGenTL_Interface" + std::string(typeText);
    }
}

TestFamilyInterface::~TestFamilyInterface() {
    ClearDeviceList();
    --live;
}

int32_t TestFamilyInterface::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(id_, buffer, size);
}

int32_t TestFamilyInterface::Read(uint64_t address, void* buffer, uint64_t* size) {
    // The base class gets the first try; its error is dropped and the image decides the result.
    if (const int32_t rc = Base::Read(address, buffer, size); rc == GC_ERR_SUCCESS) {
        return rc;
    }
    const std::span<uint8_t> bytes = ImageAt(address, *size);
    if (bytes.empty()) {
        return GC_ERR_INVALID_ADDRESS;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return GC_ERR_SUCCESS;
}

int32_t TestFamilyInterface::Write(uint64_t address, const void* buffer, uint64_t* size) {
    const std::span<uint8_t> bytes = ImageAt(address, *size);
    // An empty span means the range cannot be served, so nothing is copied.
    if (bytes.empty()) {
        return GC_ERR_INVALID_ADDRESS;
    }
    std::memcpy(bytes.data(), buffer, bytes.size());
    return GC_ERR_SUCCESS;
}

int32_t TestFamilyInterface::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    *type = INFO_DATATYPE_STRING;
    switch (command) {
        case INTERFACE_INFO_ID:
            return CopyInfoText(id_, buffer, size);
        case INTERFACE_INFO_DISPLAYNAME:
            return CopyInfoText(adapter_ ? adapter_->description.data() : "Test host interface", buffer,
                                size);
        case INTERFACE_INFO_TLTYPE:
            return CopyInfoText(TLType(), buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t TestFamilyInterface::UpdateDeviceList(bool* changed, uint64_t) {
    *changed = false;
    return GC_ERR_SUCCESS;
}

int32_t TestFamilyInterface::GetDeviceInfo(const char*, int32_t, int32_t*, void*, uint64_t*) {
    // No device is ever listed here, so every ID is unknown.
    return GC_ERR_INVALID_ID;
}

int32_t TestFamilyInterface::OpenDeviceWithCredentials(const char*, uint32_t, std::unique_ptr<Device>*,
                                                       const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t TestFamilyInterface::OpenDevice(const char*, uint32_t, std::unique_ptr<Device>*) {
    return GC_ERR_INVALID_ID;
}

InterfaceFamily TestFamilyInterface::Family(std::string typeText, int32_t tag, int32_t position,
                                            bool perAdapter) {
    InterfaceFamily family;
    family.typeText = std::move(typeText);
    family.position = position;
    family.perAdapter = perAdapter;
    // The tag is captured by value because the function outlives this call inside the returned
    // family.
    family.create = [tag](std::string_view text, const NetworkAdapterRecord* adapter) {
        return std::make_unique<TestFamilyInterface>(text, tag, adapter);
    };
    return family;
}

}  // namespace zembrak::GenTL::test
