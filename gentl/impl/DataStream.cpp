/*
 * Serves a single four-byte register, the buffer-handling mode, and hands out the stream's
 * new-buffer event. The constructor sizes the register page and stores the starting mode; Read,
 * Write and BufferHandlingMode then share those bytes, the first two after InModeRegister has
 * bounded the access.
 */
#include "gentl/impl/DataStream.h"

#include <cstring>

#include "gentl/ModuleDescriptions.h"
#include "gentl/impl/ModuleTypeTag.h"

namespace zembrak::GenTL {

DataStream::DataStream() : Base(descriptions::kDataStream, descriptions::kDataStreamFileName) {
    tag_ = TAG_DATA_STREAM;
    registers_.Resize(kRegisterPageBase, kRegisterPageLength);
    const uint32_t mode = kNewestOnly;
    // The value is kept in host byte order, which BufferHandlingMode relies on when it copies the
    // bytes back.
    std::memcpy(registers_.At(kBufferHandlingModeAddress, 4).data(), &mode, 4);
}

DataStream::~DataStream() = default;

// Parts of the register are accepted too: two bytes fit at offsets 0 to 2, since 2 <= 4 - 2. The
// order of the tests matters, as both subtractions are unsigned and would wrap around without the
// test before them.
bool DataStream::InModeRegister(uint64_t address, uint64_t size) {
    return address >= kBufferHandlingModeAddress && size <= 4 &&
           address - kBufferHandlingModeAddress <= 4 - size;
}

int32_t DataStream::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!InModeRegister(address, *size)) {
        return GC_ERR_INVALID_ADDRESS;
    }
    // A zero size needs no buffer and succeeds.
    if (*size > 0 && buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size > 0) {
        std::memcpy(buffer, registers_.At(address, *size).data(), *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStream::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!InModeRegister(address, *size)) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (*size > 0 && buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size > 0) {
        std::memcpy(registers_.At(address, *size).data(), buffer, *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStream::ReadStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t DataStream::WriteStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t DataStream::RegisterEvent(int32_t eventType, Event** event) {
    if (eventType != EVENT_NEW_BUFFER) {
        return GC_ERR_NOT_AVAILABLE;
    }
    event_.SetRegistered(true);
    if (event != nullptr) {
        *event = &event_;
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStream::UnregisterEvent(int32_t eventType, Event** event) {
    if (eventType != EVENT_NEW_BUFFER) {
        return GC_ERR_NOT_AVAILABLE;
    }
    // The event object lives as long as the stream, so its pointer is still handed out after
    // unregistering.
    event_.SetRegistered(false);
    if (event != nullptr) {
        *event = &event_;
    }
    return GC_ERR_SUCCESS;
}

uint32_t DataStream::BufferHandlingMode() const {
    uint32_t mode = 0;
    std::memcpy(&mode, registers_.At(kBufferHandlingModeAddress, 4).data(), 4);
    return mode;
}

}  // namespace zembrak::GenTL
