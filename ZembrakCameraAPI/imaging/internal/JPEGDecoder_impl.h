#pragma once

#include <cstdint>
#include <span>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/TurboJPEGHandle.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI {

// The private context of JPEGDecoder: the decompressor handle, the picture a decode writes first, and
// the mutex that guards both. The lock is held around handle changes and each decode from header to
// picture, so a Release from another thread between two decodes just makes the next one create a fresh
// handle.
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
    bool ReadHeader(std::span<const std::uint8_t> jpeg, int& width, int& height) ZBK_REQUIRES(mutex_);
    // Decodes `src` at 1/scale into `picture` at 24 (RGB) or 32 (RGBX) bits per pixel.
    // `picture` is the decoder's own, so a failure leaves the caller's images as they were; a
    // `destination` that could not take the result is refused before anything is decoded.
    Error DecodeInto(const Image& src, Image& picture, PixelFormat pixelFormat, int bitsPerPixel, int scale,
                     const Image* destination) ZBK_REQUIRES(mutex_);

    platform::Mutex mutex_{platform::LockLevel::JPEGDecoder};
    TurboJPEGHandle handle_ ZBK_GUARDED_BY(mutex_);
    // Where RGB8 and RGBa8 pictures are decoded before the destination takes them; it keeps a buffer of
    // the last picture's size, so that decoding frame after frame of one size allocates nothing.
    Image staging_ ZBK_GUARDED_BY(mutex_);
};

}  // namespace zembrak::CameraAPI
