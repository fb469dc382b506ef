#include "ZembrakCameraAPI/imaging/internal/BMPCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ByteOrder.h"

namespace zembrak::CameraAPI {

namespace {

constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kBI_RGB = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::uint32_t kPaletteEntries = 256;

// BITMAPINFOHEADER (40 bytes) and the versions that extend it (V2, V3, V4, V5) share the fields the
// reader uses. BITMAPCOREHEADER (12 bytes) and the OS/2 headers lay them out otherwise.
bool IsInfoHeaderSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Uncompressed rows, or at 32 bits masks that place blue, green and red in bytes 0, 1 and 2 of each pixel
// (the alpha mask does not matter: the fourth byte is kept as it is).
bool StoredAsBGR(std::uint32_t compression, std::int32_t bitCount, std::span<const std::uint8_t> header) {
    if (compression == kBI_RGB) {
        return true;
    }
    if ((compression != kBiBitfields && compression != kBiAlphaBitfields) || bitCount != 32 ||
        header.size() < BMPCodec::kHeaderSize + 12) {
        return false;
    }
    const std::uint8_t* masks = header.data() + BMPCodec::kHeaderSize;
    return platform::LoadLE32(masks) == 0x00FF0000u && platform::LoadLE32(masks + 4) == 0x0000FF00u &&
           platform::LoadLE32(masks + 8) == 0x000000FFu;
}

std::uint64_t StrideOf(std::uint64_t rowBytes) {
    return (rowBytes + 3) & ~std::uint64_t{3};
}

}  // namespace

BMPCodec::Status BMPCodec::BuildFile(std::span<const std::uint8_t> pixels, std::int32_t width,
                                     std::int32_t height, std::int32_t bitsPerPixel,
                                     std::vector<std::uint8_t>& out) {
    const std::int32_t bytesPerPixel = bitsPerPixel / 8;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) {
        return Status::Unsupported;
    }
    if (width < 0 || height < 0) {
        return Status::Malformed;
    }
    const std::uint64_t rowBytes = std::uint64_t(width) * std::uint64_t(bytesPerPixel);
    const std::uint64_t stride = StrideOf(rowBytes);
    const std::uint64_t imageSize = stride * std::uint64_t(height);
    const std::uint64_t pixelOffset = kHeaderSize + (bytesPerPixel == 1 ? kPaletteSize : 0);
    const std::uint64_t fileSize = pixelOffset + imageSize;
    if (fileSize > kMaxField || pixels.size() < rowBytes * std::uint64_t(height)) {
        return Status::Malformed;
    }

    out.assign(fileSize, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    platform::StoreLE32(p + 2, std::uint32_t(fileSize));
    platform::StoreLE32(p + 10, std::uint32_t(pixelOffset));
    platform::StoreLE32(p + 14, 40);
    platform::StoreLE32(p + 18, std::uint32_t(width));
    platform::StoreLE32(p + 22, std::uint32_t(height));
    platform::StoreLE16(p + 26, 1);
    platform::StoreLE16(p + 28, std::uint16_t(bitsPerPixel));
    platform::StoreLE32(p + 30, 0);
    platform::StoreLE32(p + 34, std::uint32_t(imageSize));
    platform::StoreLE32(p + 38, kPixelsPerMetre);
    platform::StoreLE32(p + 42, kPixelsPerMetre);
    platform::StoreLE32(p + 46, bytesPerPixel == 1 ? 256 : 0);
    platform::StoreLE32(p + 50, 0);
    if (bytesPerPixel == 1) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint8_t* entry = p + kHeaderSize + 4 * i;
            entry[0] = entry[1] = entry[2] = std::uint8_t(i);
            entry[3] = 0;
        }
    }
    // The file holds the bottom row first; the padding bytes stay zero from assign().
    for (std::uint64_t row = 0; row < std::uint64_t(height); ++row) {
        const std::uint8_t* src = pixels.data() + (std::uint64_t(height) - 1 - row) * rowBytes;
        std::memcpy(p + pixelOffset + row * stride, src, rowBytes);
    }
    return Status::Ok;
}

BMPCodec::Status BMPCodec::Parse(std::span<const std::uint8_t> header, std::uint64_t fileSize,
                                 Layout& layout) {
    if (header.size() >= 2 && (header[0] != 'B' || header[1] != 'M')) {
        return Status::NotBMP;
    }
    if (header.size() < kHeaderSize || fileSize < kHeaderSize) {
        return Status::Malformed;
    }
    const std::uint8_t* p = header.data();
    const std::uint32_t pixelOffset = platform::LoadLE32(p + 10);
    const std::uint32_t infoSize = platform::LoadLE32(p + 14);
    const std::int32_t width = std::int32_t(platform::LoadLE32(p + 18));
    const std::int32_t heightField = std::int32_t(platform::LoadLE32(p + 22));
    const std::int32_t bitCount = platform::LoadLE16(p + 28);
    const std::uint32_t compression = platform::LoadLE32(p + 30);
    const std::uint32_t coloursUsed = platform::LoadLE32(p + 46);

    // Any other header or storage would have its bytes taken for pixels: refused as not supported.
    if (!IsInfoHeaderSize(infoSize) || !StoredAsBGR(compression, bitCount, header)) {
        return Status::Unsupported;
    }
    // The pixels cannot begin inside the headers.
    if (pixelOffset < kFileHeaderSize + infoSize) {
        return Status::Malformed;
    }

    // 1, 2 and 4 bits are palette files the image record has no format for, yet valid BMP files: they
    // are read like the others (whole rows, the last byte partly used) so that Load can say the depth is
    // not supported rather than that the file is broken.
    if (bitCount != 1 && bitCount != 2 && bitCount != 4 && bitCount != 8 && bitCount != 16 &&
        bitCount != 24 && bitCount != 32) {
        return Status::Malformed;
    }
    if (width <= 0 || heightField == 0 || heightField == std::numeric_limits<std::int32_t>::min()) {
        return Status::Malformed;
    }
    const std::uint64_t height =
        heightField < 0 ? std::uint64_t(-std::int64_t(heightField)) : std::uint64_t(heightField);
    const std::uint64_t rowBytes = (std::uint64_t(width) * std::uint64_t(bitCount) + 7) / 8;
    const std::uint64_t dataSize = rowBytes * height;
    // The image record computes its size as bits x width x height in signed 32-bit arithmetic.
    if (dataSize * 8 > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
        return Status::Malformed;
    }
    const std::uint64_t stride = StrideOf(rowBytes);
    if (std::uint64_t(pixelOffset) + stride * height > fileSize) {
        return Status::Malformed;
    }

    // An 8-bit file's pixels are indexes into its colour table, which the reader must see to know what they
    // mean: one that is missing or cut short by the pixels contradicts the file. (Uncompressed and with the
    // headers above, the table follows the info header directly.)
    std::uint32_t paletteOffset = 0;
    std::uint32_t paletteEntries = 0;
    if (bitCount == 8) {
        paletteEntries = coloursUsed == 0 ? kPaletteEntries : coloursUsed;
        paletteOffset = kFileHeaderSize + infoSize;
        if (paletteEntries > kPaletteEntries ||
            std::uint64_t(paletteOffset) + 4 * std::uint64_t(paletteEntries) > pixelOffset) {
            return Status::Malformed;
        }
    }

    layout.width = width;
    layout.height = std::int32_t(height);
    layout.bitCount = bitCount;
    layout.topDown = heightField < 0;
    layout.pixelOffset = pixelOffset;
    layout.rowBytes = std::uint32_t(rowBytes);
    layout.stride = std::uint32_t(stride);
    layout.dataSize = std::uint32_t(dataSize);
    layout.paletteOffset = paletteOffset;
    layout.paletteEntries = paletteEntries;
    return Status::Ok;
}

BMPCodec::Status BMPCodec::CheckGreyLevels(std::span<const std::uint8_t> palette, const Layout& layout,
                                           std::span<const std::uint8_t> pixels) {
    const std::uint32_t entries = layout.paletteEntries;
    if (palette.size() < 4 * std::uint64_t(entries)) {
        return Status::Malformed;
    }
    // The fourth byte of an entry is unused.
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = palette.data() + 4 * i;
        if (entry[0] != i || entry[1] != i || entry[2] != i) {
            return Status::Unsupported;
        }
    }
    if (entries < kPaletteEntries &&
        std::any_of(pixels.begin(), pixels.end(), [entries](std::uint8_t v) { return v >= entries; })) {
        return Status::Malformed;
    }
    return Status::Ok;
}

void BMPCodec::CopyRows(std::span<const std::uint8_t> rows, const Layout& layout,
                        std::span<std::uint8_t> dst) {
    const std::uint64_t height = std::uint64_t(layout.height);
    if (dst.size() < std::uint64_t(layout.rowBytes) * height || rows.size() < RowDataSize(layout)) {
        return;
    }
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint64_t fileRow = layout.topDown ? row : height - 1 - row;
        std::memcpy(dst.data() + row * layout.rowBytes, rows.data() + fileRow * layout.stride,
                    layout.rowBytes);
    }
}

}  // namespace zembrak::CameraAPI
