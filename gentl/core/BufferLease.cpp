/*
 * Moves, releases and appends through a lease on a Buffer. A lease holds at most one pin, and a
 * moved-from lease is left empty, so each pin is dropped by one owner.
 */
#include "gentl/core/BufferLease.h"

#include <utility>

namespace zembrak::GenTL {

BufferLease::BufferLease(BufferLease&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}

BufferLease& BufferLease::operator=(BufferLease&& other) noexcept {
    if (this != &other) {
        // Drops the pin already held, which overwriting buffer_ would leave in place for good.
        Release();
        buffer_ = std::exchange(other.buffer_, nullptr);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

void BufferLease::Release() {
    if (buffer_ != nullptr) {
        buffer_->Unpin();
        buffer_ = nullptr;
        handle_ = 0;
    }
}

bool BufferLease::Append(std::span<const uint8_t> data) {
    if (buffer_ == nullptr || !WriteAt(buffer_->FrameInfo().sizeFilled, data)) {
        return false;
    }
    buffer_->FrameInfo().sizeFilled += data.size();
    return true;
}

}  // namespace zembrak::GenTL
