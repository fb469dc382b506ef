/*
 * Holds the copy logic and read-only getters of a discovered camera's handle. Copy construction
 * runs through assignment, which gives each handle its own descriptor buffer. The pointers handed
 * out by the getters refer to storage inside the handle.
 */
#include "ZembrakCameraAPI/Handle.h"

#include <cstring>

namespace zembrak::CameraAPI {

Handle::Handle() = default;

Handle::~Handle() = default;

Handle::Handle(const Handle& other) {
    *this = other;
}

Handle& Handle::operator=(const Handle& other) {
    if (this == &other) {
        return *this;
    }
    type_ = other.type_;
    interfaceHandle_ = other.interfaceHandle_;
    std::memcpy(ipAddress_, other.ipAddress_, sizeof ipAddress_);
    std::memcpy(modelName_, other.modelName_, sizeof modelName_);
    if (other.descriptor_) {
        // The full 1024 bytes are copied, not just the text, and the new buffer is complete before
        // the old one is freed.
        auto copy = std::make_unique<char[]>(kDescriptorSize);
        std::memcpy(copy.get(), other.descriptor_.get(), kDescriptorSize);
        descriptor_ = std::move(copy);
    } else {
        descriptor_.reset();
    }
    return *this;
}

void* Handle::GetDescriptor() const {
    return descriptor_.get();
}

InterfaceType Handle::GetInterfaceType() const {
    return type_;
}

void* Handle::GetInterfaceHandle() const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(interfaceHandle_));
}

const char* Handle::GetIPAddress() const {
    return ipAddress_;
}

const char* Handle::GetModelName() const {
    return modelName_;
}

}  // namespace zembrak::CameraAPI
