#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

namespace zembrak::CameraAPI {

// Owns one TurboJPEG compressor or decompressor; tjDestroy runs exactly once, also on early returns.
class TurboJPEGHandle {
public:
    TurboJPEGHandle() = default;

    static TurboJPEGHandle Compressor() { return TurboJPEGHandle(tjInitCompress()); }
    static TurboJPEGHandle Decompressor() { return TurboJPEGHandle(tjInitDecompress()); }

    tjhandle Get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset() { handle_.reset(); }

private:
    struct Destroy {
        void operator()(void* handle) const { tjDestroy(handle); }
    };

    explicit TurboJPEGHandle(tjhandle handle) : handle_(handle) {}

    std::unique_ptr<void, Destroy> handle_;
};

// Memory from tjAlloc, released with tjFree: an output buffer that TurboJPEG compresses into without
// reallocating it (TJFLAG_NOREALLOC), once it is as long as tjBufSize says the image may need.
class TurboJPEGBuffer {
public:
    // Makes the buffer exactly `bytes` long; the contents go. False, and the buffer empty, when the
    // memory cannot be had.
    bool Resize(std::size_t bytes) {
        raw_.reset();
        capacity_ = 0;
        if (bytes > 0) {
            raw_.reset(tjAlloc(static_cast<int>(std::min<std::size_t>(bytes, kMaxBytes))));
            if (raw_ == nullptr || bytes > kMaxBytes) {
                raw_.reset();
                return false;
            }
            capacity_ = bytes;
        }
        return true;
    }

    unsigned char* Data() const { return raw_.get(); }
    std::size_t Capacity() const { return capacity_; }

private:
    // tjAlloc takes an int.
    static constexpr std::size_t kMaxBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());

    struct Free {
        void operator()(unsigned char* p) const { tjFree(p); }
    };

    std::unique_ptr<unsigned char, Free> raw_;
    std::size_t capacity_ = 0;
};

}  // namespace zembrak::CameraAPI
