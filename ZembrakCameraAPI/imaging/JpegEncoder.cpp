/*
 * Turns raw pixels into a JPEG, in memory or on disk, through TurboJPEG. EncodeToFile runs Encode
 * into a local buffer and passes the bytes to ImageFileIO only when compression succeeded, so a
 * failed encode never reaches the file step.
 */
#include "ZembrakCameraAPI/imaging/JpegEncoder.h"

#include <cstdio>

#include "ZembrakCameraAPI/imaging/ImageFileIO.h"

namespace zembrak::CameraAPI {

Error JpegEncoder::Encode(std::span<const std::uint8_t> pixels, int width, int height, int bitsPerPixel,
                          int quality, TurboJpegBuffer& out) {
    TurboJpegHandle compressor = TurboJpegHandle::Compressor();

    // Widening before multiplying keeps large sizes from overflowing int: 50000 x 50000 pixels at
    // 3 bytes need 7,500,000,000 bytes. Non-positive arguments give 0 here and are refused by the
    // check below.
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
    if (!compressor) {
        compressor = TurboJpegHandle::Compressor();
        if (!compressor) {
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
    // A pitch of 0 tells TurboJPEG that rows follow each other without padding, which is what
    // `needed` assumes. Without TJFLAG_NOREALLOC the library may allocate or grow the output
    // buffer, so it takes pointers to both buffer and size.
    if (tjCompress2(compressor.Get(), pixels.data(), width, 0, height, pixelFormat, out.Out(), out.SizeOut(),
                    subsampling, quality, TJFLAG_FASTDCT) != 0) {
        return ZBK_ERROR_FAILED_TO_ENCODE_JPEG;
    }
    return ZBK_OK;
}

Error JpegEncoder::EncodeToFile(const char* path, std::span<const std::uint8_t> pixels, int width, int height,
                                int bitsPerPixel, int quality) {
    TurboJpegBuffer compressed;
    Error result = Encode(pixels, width, height, bitsPerPixel, quality, compressed);
    if (result != ZBK_OK) {
        return result;
    }
    if (ImageFileIO::Write(path, std::span(compressed.Data(), compressed.Size())) !=
        ImageFileIO::WriteResult::Ok) {
        return ZBK_ERROR_FAILED_TO_SAVE_IMAGE;
    }
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
