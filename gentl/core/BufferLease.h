#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "gentl/core/Buffer.h"
#include "gentl/core/StreamingCopy.h"
#include "platform/CacheSize.h"

namespace zembrak::GenTL {

// A receive path's hold on one queued buffer while it writes the frame into it. The buffer stays
// pinned (it cannot be revoked or reset by a requeue) until the lease is released or handed back
// to the stream for delivery. Writes are bounded by the buffer's announced size.
class BufferLease {
public:
    BufferLease() = default;
    // The caller has already pinned the buffer.
    BufferLease(Buffer* buffer, uint64_t handle) : buffer_(buffer), handle_(handle) {}
    ~BufferLease() { Release(); }

    BufferLease(BufferLease&& other) noexcept;
    BufferLease& operator=(BufferLease&& other) noexcept;
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;

    explicit operator bool() const { return buffer_ != nullptr; }
    Buffer* operator->() const { return buffer_; }
    Buffer& operator*() const { return *buffer_; }
    Buffer* Get() const { return buffer_; }
    uint64_t Handle() const { return handle_; }

    // Appends at the fill position and advances it. False, with nothing written, when the bytes would
    // pass the end of the buffer.
    bool Append(std::span<const uint8_t> data);
    // Writes at a payload offset without moving the fill position; same bound. Defined here: the
    // receive thread writes every packet through it.
    bool WriteAt(uint64_t offset, std::span<const uint8_t> data) {
        if (buffer_ == nullptr) {
            return false;
        }
        const uint64_t capacity = buffer_->Size();
        const uint64_t count = data.size();
        if (offset > capacity || count > capacity - offset) {
            return false;
        }
        if (count > 0 && StreamsFrame(capacity)) {
            StreamingCopy(buffer_->Memory() + offset, data.data(), data.size());
        } else if (count > 0) {
            std::memcpy(buffer_->Memory() + offset, data.data(), data.size());
        }
        return true;
    }

    void Release();

private:
    // A frame larger than a quarter of the last-level cache is written past the cache (StreamingCopy):
    // a stream goes round several buffers, so such a frame has left the cache by the time it is read,
    // while ordinary stores would each first read a line from memory. Smaller frames are copied through
    // the cache, where their buffers stay between uses and the frame is warm for its reader. Decided by
    // the frame's size as its leader announced it, not the buffer's, which holds headroom beyond the
    // payload; a frame of unknown size goes by the buffer.
    bool StreamsFrame(uint64_t capacity) const {
        static const uint64_t threshold = platform::CacheSize::LastLevel() / 4;
        const uint64_t frameBytes = buffer_->FrameInfo().dataSize;
        return (frameBytes != 0 ? frameBytes : capacity) > threshold;
    }

    Buffer* buffer_ = nullptr;
    uint64_t handle_ = 0;
};

}  // namespace zembrak::GenTL
