#include "ZembrakCameraAPI/imaging/internal/JPEGDecoder_impl.h"

#include <cstdio>
#include <limits>

#include "ZembrakCameraAPI/imaging/internal/ImageDestination.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

namespace {

bool IsScale(int scale) {
    return scale == Scale1_1 || scale == Scale1_2 || scale == Scale1_4 || scale == Scale1_8;
}

}  // namespace

Error JPEGDecoder_impl::Initialize() {
    const platform::MutexLock lock(mutex_);
    if (!handle_) {
        handle_ = TurboJPEGHandle::Decompressor();
    }
    return handle_ ? ZBK_OK : ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER;
}

void JPEGDecoder_impl::Release() {
    const platform::MutexLock lock(mutex_);
    handle_.Reset();
    staging_.Release();
}

bool JPEGDecoder_impl::IsInitialized() {
    const platform::MutexLock lock(mutex_);
    return bool(handle_);
}

int JPEGDecoder_impl::ScaledSize(int size, int scale) {
    if (scale <= 1) {
        return size;
    }
    const int scaled = int((std::int64_t(size) + scale - 1) / scale);
    return scaled < 1 ? 1 : scaled;
}

bool JPEGDecoder_impl::ReadHeader(std::span<const std::uint8_t> jpeg, int& width, int& height) {
    if (!handle_) {
        handle_ = TurboJPEGHandle::Decompressor();
        if (!handle_) {
            return false;
        }
    }
    int subsampling = 0;
    int colorspace = 0;
    width = 0;
    height = 0;
    // TurboJPEG's size argument is an unsigned long; the source span never exceeds 32 bits.
    if (tjDecompressHeader3(handle_.Get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                            &height, &subsampling, &colorspace) != 0) {
        return false;
    }
    return width > 0 && height > 0;
}

Error JPEGDecoder_impl::Decode(const Image& src, Image& dst, PixelFormat pixelFormat, JpegScale scale) {
    {
        const platform::MutexLock lock(mutex_);
        if (!handle_) {
            return ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER;
        }
    }
    if (src.payload_type != PT_JPEG) {
        return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    if (!IsScale(scale)) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const int size = static_cast<int>(src.data_size);
    if (src.data == nullptr || size <= 0) {
        int width = 0;
        int height = 0;
        std::fprintf(stderr,
                     "JpegDecoder: invalid input for GetSize (raw=%p, size=%d, pWidth=%p, pHeight=%p)\n",
                     static_cast<const void*>(src.data), size, static_cast<void*>(&width),
                     static_cast<void*>(&height));
        return ZBK_ERROR_FAILED_TO_DECODE_JPEG;
    }

    // The destination changes only once a whole picture has been decoded: a JPEG that fails half-way (a
    // header promising far more than the data holds) leaves it as it was.
    if (pixelFormat == RGB8 || pixelFormat == RGBa8) {
        const platform::MutexLock lock(mutex_);
        const Error decoded =
            DecodeInto(src, staging_, pixelFormat, pixelFormat == RGB8 ? 24 : 32, scale, &dst);
        if (decoded != ZBK_OK) {
            // A header that promised far more than the data held leaves no buffer of its size behind.
            staging_.Release();
            return decoded;
        }
        ImageDestination::Adopt(dst, staging_);
        dst.time_stamp = src.time_stamp;
        dst.frame_num = src.frame_num;
        return ZBK_OK;
    }
    Image decoded;
    {
        const platform::MutexLock lock(mutex_);
        if (const Error result = DecodeInto(src, decoded, RGB8, 24, scale, nullptr); result != ZBK_OK) {
            return result;
        }
    }
    decoded.time_stamp = src.time_stamp;
    decoded.frame_num = src.frame_num;
    return decoded.Convert(&dst, pixelFormat, HQ_LINEAR);
}

Error JPEGDecoder_impl::DecodeInto(const Image& src, Image& picture, PixelFormat pixelFormat,
                                   int bitsPerPixel, int scale, const Image* destination) {
    const std::span<const std::uint8_t> jpeg = src.DataBytes();
    int width = 0;
    int height = 0;
    if (!ReadHeader(jpeg, width, height)) {
        return ZBK_ERROR_FAILED_TO_DECODE_JPEG;
    }
    width = ScaledSize(width, scale);
    height = ScaledSize(height, scale);
    // The image record keeps bits x width x height in a signed 32-bit integer; a header that
    // promises more is refused before anything is allocated.
    const std::uint64_t bits = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bitsPerPixel);
    if (bits > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
        return ZBK_ERROR_FAILED_TO_DECODE_JPEG;
    }
    if (destination != nullptr && ImageDestination::Refuses(*destination, width, height, pixelFormat)) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        std::fprintf(stderr, "JpegDecoder: unsupported bpp=%d\n", bitsPerPixel);
        return ZBK_ERROR_FAILED_TO_DECODE_JPEG;
    }
    const auto out = ImageDestination::Prepare(picture, width, height, pixelFormat);
    if (!out) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    // TurboJPEG picks the scaling factor that gives this size.
    const bool ok =
        tjDecompress2(handle_.Get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), out->data(), width,
                      0, height, bitsPerPixel == 32 ? TJPF_RGBX : TJPF_RGB, TJFLAG_FASTDCT) == 0;
    return ok ? ZBK_OK : ZBK_ERROR_FAILED_TO_DECODE_JPEG;
}

}  // namespace zembrak::CameraAPI
