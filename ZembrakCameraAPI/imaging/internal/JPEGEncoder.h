#pragma once

#include <cstdint>
#include <span>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/imaging/internal/TurboJPEGHandle.h"

namespace zembrak::CameraAPI {

// Compresses 8-, 24- or 32-bit pixels (grey, RGB, RGBX) with TurboJPEG: 4:4:4 colour or grey sampling and
// the fast integer DCT. An encoder keeps its compressor and an output buffer as long as the largest JPEG
// of the last geometry can be (tjBufSize), so that encoding frame after frame of one size allocates
// nothing and TurboJPEG never grows its output; another geometry (or sampling) sizes the buffer anew, so
// it holds no more than the last image needs. An encoder serves one thread at a time: each thread that
// saves through EncodeToFile uses its own (ForThisThread), and no two calls share a buffer.
class JPEGEncoder {
public:
    JPEGEncoder() = default;
    JPEGEncoder(const JPEGEncoder&) = delete;
    JPEGEncoder& operator=(const JPEGEncoder&) = delete;

    // Compresses `pixels` (rows packed, top-down). Returns ZBK_OK, after which Compressed() holds the JPEG
    // until the next call, or ZBK_ERROR_FAILED_TO_ENCODE_JPEG, after which it is empty; invalid input is
    // also reported on standard error.
    Error Encode(std::span<const std::uint8_t> pixels, int width, int height, int bitsPerPixel, int quality);
    std::span<const std::uint8_t> Compressed() const { return {buffer_.Data(), size_}; }
    // Bytes the output buffer holds (for tests of its sizing).
    std::size_t Capacity() const { return buffer_.Capacity(); }

    // Encode on the calling thread's encoder, then write the compressed bytes to `path`:
    // ZBK_ERROR_FAILED_TO_SAVE_IMAGE when the file cannot be written.
    static Error EncodeToFile(const char* path, std::span<const std::uint8_t> pixels, int width, int height,
                              int bitsPerPixel, int quality);
    // The calling thread's own encoder, made on its first use and freed when the thread ends.
    static JPEGEncoder& ForThisThread();

private:
    // Sizes the buffer for this geometry unless it already is; false when the memory cannot be had.
    bool Prepare(int width, int height, int subsampling);

    TurboJPEGHandle compressor_;
    TurboJPEGBuffer buffer_;
    std::size_t size_ = 0;  // bytes of the last JPEG in buffer_
    int width_ = 0;
    int height_ = 0;
    int subsampling_ = -1;
};

}  // namespace zembrak::CameraAPI
