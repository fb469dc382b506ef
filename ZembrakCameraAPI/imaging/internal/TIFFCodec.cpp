/*
 * Lays out a single-image TIFF as bytes, with no state kept between calls. BuildFile has
 * BuildDirectory check the geometry and make the tail, checks that the pixels cover the strip, and
 * only then replaces `out`, so a refusal leaves it as it was. BuildHeader and BuildDirectory each
 * derive the directory's position from dataLength, so the two must be given the same value to fit
 * together.
 */
#include "ZembrakCameraAPI/imaging/internal/TIFFCodec.h"

#include <limits>

#include "platform/ByteOrder.h"

namespace zembrak::CameraAPI {

namespace {

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// Writes one 12-byte entry: tag at 0, type at 2, count at 4, value at 8. Values that need more
// than four bytes live elsewhere, and the field then holds their file offset.
void PutEntry(std::uint8_t* p, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
              std::uint32_t value) {
    platform::StoreLE16(p, tag);
    platform::StoreLE16(p + 2, type);
    platform::StoreLE32(p + 4, count);
    // A SHORT kept in the entry occupies the first two value bytes; the other two stay zero.
    if (type == kShort && count == 1) {
        platform::StoreLE16(p + 8, std::uint16_t(value));
        platform::StoreLE16(p + 10, 0);
    } else {
        platform::StoreLE32(p + 8, value);
    }
}

}  // namespace

// Negative arguments give 0, the same as an empty image, so a caller that must tell them apart
// checks the signs itself, as BuildDirectory does.
std::uint64_t TIFFCodec::StripBytes(std::int32_t width, std::int32_t height, std::int32_t bitsPerSample,
                                    std::int32_t samplesPerPixel) {
    if (width < 0 || height < 0 || bitsPerSample < 0 || samplesPerPixel < 0) {
        return 0;
    }
    return std::uint64_t(bitsPerSample / 8) * std::uint64_t(samplesPerPixel) * std::uint64_t(width) *
           std::uint64_t(height);
}

std::vector<std::uint8_t> TIFFCodec::BuildHeader(std::uint32_t dataLength) {
    std::vector<std::uint8_t> out(kHeaderSize);
    // "II" declares little-endian order and 42 is TIFF's identifying number.
    out[0] = 'I';
    out[1] = 'I';
    platform::StoreLE16(out.data() + 2, 42);
    platform::StoreLE32(out.data() + 4, std::uint32_t(kHeaderSize + dataLength));
    return out;
}

TIFFCodec::Status TIFFCodec::BuildDirectory(std::int32_t width, std::int32_t height,
                                            std::int32_t bitsPerSample, std::int32_t samplesPerPixel,
                                            std::uint32_t dataLength, std::vector<std::uint8_t>& out) {
    if ((bitsPerSample != 8 && bitsPerSample != 16) || (samplesPerPixel != 1 && samplesPerPixel != 3)) {
        return Status::Unsupported;
    }
    const std::uint64_t strip = StripBytes(width, height, bitsPerSample, samplesPerPixel);
    // Summed in 64 bits so that an offset past 32 bits is caught below instead of wrapping. For
    // 1000 bytes of RGB the directory starts at 1008, the bits array at 1146, and the file ends at
    // 1152.
    const std::uint64_t directory = kHeaderSize + std::uint64_t(dataLength);
    const std::uint64_t end = directory + kDirectorySize + (samplesPerPixel == 3 ? 6 : 0);
    if (width < 0 || height < 0 || strip > std::numeric_limits<std::uint32_t>::max() ||
        end > std::numeric_limits<std::uint32_t>::max()) {
        return Status::Malformed;
    }
    const std::uint32_t bitsOffset = std::uint32_t(directory + kDirectorySize);

    out.assign(end - directory, 0);
    std::uint8_t* p = out.data();
    platform::StoreLE16(p, kEntryCount);
    std::uint8_t* e = p + 2;
    const auto entry = [&e](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        PutEntry(e, tag, type, count, value);
        e += 12;
    };
    // TIFF wants entries in ascending tag order, and their number must equal kEntryCount, or the
    // next-directory offset lands in the wrong place.
    entry(254, kLong, 1, 0);  // NewSubfileType
    entry(256, kLong, 1, std::uint32_t(width));
    entry(257, kLong, 1, std::uint32_t(height));
    // Three SHORTs take 6 bytes and do not fit the value field, so RGB stores the offset of the
    // array written after the directory.
    entry(258, kShort, std::uint32_t(samplesPerPixel),
          samplesPerPixel == 1 ? std::uint32_t(bitsPerSample) : bitsOffset);
    entry(259, kShort, 1, 1);                             // no compression
    entry(262, kShort, 1, samplesPerPixel == 1 ? 1 : 2);  // black is zero, or RGB
    entry(266, kShort, 1, 1);                             // FillOrder
    entry(273, kLong, 1, kHeaderSize);                    // StripOffsets
    entry(277, kShort, 1, std::uint32_t(samplesPerPixel));
    entry(278, kLong, 1, std::uint32_t(height));  // RowsPerStrip
    entry(279, kLong, 1, std::uint32_t(strip));   // StripByteCounts
    platform::StoreLE32(e, 0);                    // no further directory
    if (samplesPerPixel == 3) {
        for (int i = 0; i < 3; ++i) {
            platform::StoreLE16(p + kDirectorySize + 2 * i, std::uint16_t(bitsPerSample));
        }
    }
    return Status::Ok;
}

TIFFCodec::Status TIFFCodec::BuildFile(std::span<const std::uint8_t> data, std::int32_t width,
                                       std::int32_t height, std::int32_t bitsPerSample,
                                       std::int32_t samplesPerPixel, std::vector<std::uint8_t>& out) {
    // Checked before the cast, which would silently cut a larger size down.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        return Status::Malformed;
    }
    const auto length = std::uint32_t(data.size());
    std::vector<std::uint8_t> directory;
    const Status status = BuildDirectory(width, height, bitsPerSample, samplesPerPixel, length, directory);
    if (status != Status::Ok) {
        return status;
    }
    // Longer data is accepted: the surplus is written too, and the directory offset, based on the
    // full length, stays right.
    if (data.size() < StripBytes(width, height, bitsPerSample, samplesPerPixel)) {
        return Status::Malformed;
    }
    // `data` must not view `out`, whose contents are replaced here before the pixels are copied.
    out = BuildHeader(length);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), directory.begin(), directory.end());
    return Status::Ok;
}

}  // namespace zembrak::CameraAPI
