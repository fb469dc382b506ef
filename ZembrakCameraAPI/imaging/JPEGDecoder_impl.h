#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/TurboJpegHandle.h"

namespace zembrak::CameraAPI {

// The private context of JPEGDecoder: the decompressor handle and the mutex that guards it. The
// lock is held only around handle changes and the TurboJPEG calls, so a Release from another
// thread in the middle of a decode just makes the next call create a fresh handle.
class JPEGDecoder_impl {
public:
    Error Initialize();
    void Release();
    bool IsInitialized();

    Error Decode(const Image& src, Image& dst, PixelFormat pixelFormat, JpegScale scale);

    // Output size for a JPEG of width x height at 1/scale: ceil(width / scale), at least 1, which
    // is what TurboJPEG's own scaling produces.
    static int ScaledSize(int size, int scale);

private:
    // Reads the JPEG's width and height; false on failure or a zero dimension.
    bool ReadHeader(std::span<const std::uint8_t> jpeg, int& width, int& height);
    // Decodes into `target` at 24 (RGB) or 32 (RGBX) bits per pixel.
    Error DecodeInto(const Image& src, Image& target, PixelFormat pixelFormat, int bitsPerPixel, int scale);

    std::mutex mutex_;
    TurboJpegHandle handle_;
};

}  // namespace zembrak::CameraAPI
