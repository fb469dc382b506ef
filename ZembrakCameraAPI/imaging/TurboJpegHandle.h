#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <memory>

namespace zembrak::CameraAPI {

// Owns one TurboJPEG compressor or decompressor; tjDestroy runs exactly once, also on early returns.
class TurboJpegHandle {
public:
    TurboJpegHandle() = default;

    static TurboJpegHandle Compressor() { return TurboJpegHandle(tjInitCompress()); }
    static TurboJpegHandle Decompressor() { return TurboJpegHandle(tjInitDecompress()); }

    tjhandle Get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset() { handle_.reset(); }

private:
    struct Destroy {
        void operator()(void* handle) const { tjDestroy(handle); }
    };

    explicit TurboJpegHandle(tjhandle handle) : handle_(handle) {}

    std::unique_ptr<void, Destroy> handle_;
};

// A buffer that TurboJPEG allocated for compressed output; released with tjFree.
class TurboJpegBuffer {
public:
    // For tjCompress2 to fill in.
    unsigned char** Out() { return &raw_; }
    unsigned long* SizeOut() { return &size_; }

    const unsigned char* Data() const { return raw_; }
    std::size_t Size() const { return raw_ ? std::size_t(size_) : 0; }

    TurboJpegBuffer() = default;
    TurboJpegBuffer(const TurboJpegBuffer&) = delete;
    TurboJpegBuffer& operator=(const TurboJpegBuffer&) = delete;
    ~TurboJpegBuffer() { tjFree(raw_); }

private:
    unsigned char* raw_ = nullptr;
    unsigned long size_ = 0;
};

}  // namespace zembrak::CameraAPI
