#pragma once

#include <cstdint>
#include <span>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/imaging/TurboJpegHandle.h"

namespace zembrak::CameraAPI {

// Compresses 8-, 24- or 32-bit pixels (grey, RGB, RGBX) with TurboJPEG: 4:4:4 colour or grey
// sampling and the fast integer DCT. Each call creates its own compressor, so calls from several
// threads share nothing.
class JpegEncoder {
public:
    // Compresses `pixels` (rows packed, top-down) into `out`. Returns ZBK_OK or
    // ZBK_ERROR_FAILED_TO_ENCODE_JPEG; invalid input is also reported on standard error.
    static Error Encode(std::span<const std::uint8_t> pixels, int width, int height, int bitsPerPixel,
                        int quality, TurboJpegBuffer& out);

    // Encode, then write the compressed bytes to `path`: ZBK_ERROR_FAILED_TO_SAVE_IMAGE when the
    // file cannot be written.
    static Error EncodeToFile(const char* path, std::span<const std::uint8_t> pixels, int width, int height,
                              int bitsPerPixel, int quality);
};

}  // namespace zembrak::CameraAPI
