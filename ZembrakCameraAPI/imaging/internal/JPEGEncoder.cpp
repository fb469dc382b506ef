/*
 * Turns packed grey, RGB or RGBX rows into a JPEG in memory and, on request, a file. Encode checks
 * the input, picks the sampling, has Prepare size the output buffer and lets TurboJPEG write into
 * it; size_ then marks how much of the buffer is the JPEG. EncodeToFile does this on the calling
 * thread's encoder and writes the result out before another call can replace it.
 */
#include "ZembrakCameraAPI/imaging/internal/JPEGEncoder.h"

#include <cstdio>

#include "ZembrakCameraAPI/imaging/internal/ImageFileIO.h"

namespace zembrak::CameraAPI {

JPEGEncoder& JPEGEncoder::ForThisThread() {
    thread_local JPEGEncoder encoder;
    return encoder;
}

bool JPEGEncoder::Prepare(int width, int height, int subsampling) {
    if (buffer_.Data() != nullptr && width == width_ && height == height_ && subsampling == subsampling_) {
        return true;
    }
    // The remembered geometry is cleared before resizing, so that after a failure the next call
    // cannot match it and sizes the buffer again.
    width_ = height_ = 0;
    subsampling_ = -1;
    const unsigned long bytes = tjBufSize(width, height, subsampling);
    if (bytes == static_cast<unsigned long>(-1) || !buffer_.Resize(bytes)) {
        return false;
    }
    width_ = width;
    height_ = height;
    subsampling_ = subsampling;
    return true;
}

Error JPEGEncoder::Encode(std::span<const std::uint8_t> pixels, int width, int height, int bitsPerPixel,
                          int quality) {
    // Cleared before any check, so that every failing return leaves Compressed() empty.
    size_ = 0;
    if (!compressor_) {
        compressor_ = TurboJPEGHandle::Compressor();
    }

    // Widened to 64 bits before multiplying: 40000 x 30000 at 24 bits needs 3,600,000,000 bytes,
    // more than a 32-bit int holds.
    const std::uint64_t needed =
        width > 0 && height > 0 && bitsPerPixel > 0
            ? std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bitsPerPixel / 8)
            : 0;
    const bool depthOk = bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
    if (pixels.data() == nullptr || width <= 0 || height <= 0 || !depthOk || pixels.size() < needed) {
        std::fprintf(stderr, "JpegEncoder: invalid input (raw=%p, width=%d, height=%d, bpp=%d)\n",
                     static_cast<const void*>(pixels.data()), width, height, bitsPerPixel);
        return ZBK_ERROR_FAILED_TO_ENCODE_JPEG;
    }
    if (!compressor_) {
        compressor_ = TurboJPEGHandle::Compressor();
        if (!compressor_) {
            return ZBK_ERROR_FAILED_TO_ENCODE_JPEG;
        }
    }

    int pixelFormat = TJPF_GRAY;
    int subsampling = TJSAMP_GRAY;
    if (bitsPerPixel == 24) {
        pixelFormat = TJPF_RGB;
        subsampling = TJSAMP_444;
    } else if (bitsPerPixel == 32) {
        pixelFormat = TJPF_RGBX;
        subsampling = TJSAMP_444;
    }
    if (!Prepare(width, height, subsampling)) {
        return ZBK_ERROR_FAILED_TO_ENCODE_JPEG;
    }
    unsigned char* out = buffer_.Data();
    unsigned long size = static_cast<unsigned long>(buffer_.Capacity());
    // Pitch 0 means packed rows. With TJFLAG_NOREALLOC TurboJPEG stays in buffer_, which must
    // already hold the worst case for this geometry and sampling, hence Prepare first.
    if (tjCompress2(compressor_.Get(), pixels.data(), width, 0, height, pixelFormat, &out, &size, subsampling,
                    quality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
        // Whatever state a failed compression left behind goes with its compressor.
        compressor_.Reset();
        return ZBK_ERROR_FAILED_TO_ENCODE_JPEG;
    }
    size_ = size;
    return ZBK_OK;
}

Error JPEGEncoder::EncodeToFile(const char* path, std::span<const std::uint8_t> pixels, int width, int height,
                                int bitsPerPixel, int quality) {
    JPEGEncoder& encoder = ForThisThread();
    Error result = encoder.Encode(pixels, width, height, bitsPerPixel, quality);
    if (result != ZBK_OK) {
        return result;
    }
    if (ImageFileIO::Write(path, encoder.Compressed()) != ImageFileIO::WriteResult::Ok) {
        return ZBK_ERROR_FAILED_TO_SAVE_IMAGE;
    }
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
