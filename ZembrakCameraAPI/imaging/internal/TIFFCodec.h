#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrak::CameraAPI {

// Builds a baseline little-endian TIFF: the 8-byte header, the pixel data as one uncompressed
// strip straight after it, then an 11-entry image file directory. The data goes first so the
// directory offset is known before anything is written.
class TIFFCodec {
public:
    static constexpr std::size_t kHeaderSize = 8;
    static constexpr std::uint16_t kEntryCount = 11;
    // entry count + entries + next-directory offset
    static constexpr std::size_t kDirectorySize = 2 + kEntryCount * 12 + 4;

    enum class Status {
        Ok,
        Unsupported,  // bits per sample not 8/16, or samples per pixel not 1/3
        Malformed,    // negative geometry, data shorter than the geometry, or offsets beyond 32 bits
    };

    // The bytes in front of the pixel data, for `dataLength` bytes of pixels.
    static std::vector<std::uint8_t> BuildHeader(std::uint32_t dataLength);

    // The directory and, for three samples, the bits-per-sample array that follow the pixels.
    static Status BuildDirectory(std::int32_t width, std::int32_t height, std::int32_t bitsPerSample,
                                 std::int32_t samplesPerPixel, std::uint32_t dataLength,
                                 std::vector<std::uint8_t>& out);

    // The whole file; `data` is written exactly as given (rows top-down).
    static Status BuildFile(std::span<const std::uint8_t> data, std::int32_t width, std::int32_t height,
                            std::int32_t bitsPerSample, std::int32_t samplesPerPixel,
                            std::vector<std::uint8_t>& out);

    // Bytes of pixel data the geometry needs: (bits per sample / 8) x samples x width x height.
    static std::uint64_t StripBytes(std::int32_t width, std::int32_t height, std::int32_t bitsPerSample,
                                    std::int32_t samplesPerPixel);
};

}  // namespace zembrak::CameraAPI
