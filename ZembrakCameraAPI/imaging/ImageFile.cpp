// Image::Save and Image::Load: RAW, BMP, TIFF and JPEG files.
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/BMPCodec.h"
#include "ZembrakCameraAPI/imaging/internal/ImageFileIO.h"
#include "ZembrakCameraAPI/imaging/internal/JPEGEncoder.h"
#include "ZembrakCameraAPI/imaging/internal/TIFFCodec.h"

namespace zembrak::CameraAPI {

namespace {

constexpr int kDefaultJPEGQuality = 95;

// Start of image, then the first byte of the next marker.
constexpr std::array<std::uint8_t, 3> kJPEGStart{0xFF, 0xD8, 0xFF};

// The size test comes first, so a file shorter than three bytes is refused without comparing past
// the end of what was read.
bool IsJPEGStart(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kJPEGStart.size() &&
           std::equal(kJPEGStart.begin(), kJPEGStart.end(), bytes.begin());
}

// Folds every unsuccessful write result into one error, so callers learn that the save failed but
// not at which stage.
Error WriteBytes(const char* path, std::span<const std::uint8_t> bytes) {
    return ImageFileIO::Write(path, bytes) == ImageFileIO::WriteResult::Ok ? ZBK_OK
                                                                           : ZBK_ERROR_FAILED_TO_SAVE_IMAGE;
}

// The valid payload of an image, or an empty span when the buffer holds fewer bytes than
// data_size claims.
std::span<const std::uint8_t> Payload(const Image& image, bool& complete) {
    std::span<const std::uint8_t> bytes = image.DataBytes();
    // The pointer test matters when both sizes are zero: a null buffer with data_size 0 still
    // counts as incomplete.
    complete = image.data != nullptr && bytes.size() == image.data_size;
    return bytes;
}

// Leaves `complete` untested: the span and the geometry go to BuildFile together, and its status
// alone picks the error.
Error SaveBMP(const char* path, const Image& image) {
    bool complete = false;
    const auto pixels = Payload(image, complete);
    std::vector<std::uint8_t> file;
    switch (BMPCodec::BuildFile(pixels, image.width, image.height, image.bpp, file)) {
        case BMPCodec::Status::Ok:
            return WriteBytes(path, file);
        case BMPCodec::Status::Unsupported:
        case BMPCodec::Status::NotBMP:
            return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
        case BMPCodec::Status::Malformed:
            break;
    }
    return ZBK_ERROR_BUFFER_TOO_SMALL;
}

// The sample layout must describe the pixels as they already are, so Save converts to the format
// named by TIFFLayoutFor before calling this.
Error SaveTIFF(const char* path, const Image& image, int bitsPerSample, int samplesPerPixel) {
    bool complete = false;
    const auto pixels = Payload(image, complete);
    if (!complete) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    std::vector<std::uint8_t> file;
    switch (TIFFCodec::BuildFile(pixels, image.width, image.height, bitsPerSample, samplesPerPixel, file)) {
        case TIFFCodec::Status::Ok:
            return WriteBytes(path, file);
        case TIFFCodec::Status::Unsupported:
            return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
        case TIFFCodec::Status::Malformed:
            break;
    }
    return ZBK_ERROR_BUFFER_TOO_SMALL;
}

Error SaveJPEG(const char* path, const Image& image, int quality) {
    bool complete = false;
    const auto pixels = Payload(image, complete);
    // Plausible geometry over a buffer that cannot hold it is refused here; everything else is
    // the encoder's to judge.
    const bool depthOk = image.bpp == 8 || image.bpp == 24 || image.bpp == 32;
    // The sign tests must precede the casts, since a negative int would turn into a huge unsigned
    // size. The product is taken in 64 bits: 40000 x 40000 at 32 bpp needs 6,400,000,000 bytes,
    // which a 32-bit int cannot hold. A buffer larger than needed passes.
    if (image.data != nullptr && depthOk && image.width > 0 && image.height > 0 &&
        pixels.size() <
            std::uint64_t(image.width) * std::uint64_t(image.height) * std::uint64_t(image.bpp / 8)) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    return JPEGEncoder::EncodeToFile(path, pixels, image.width, image.height, image.bpp, quality);
}

// Save compares `written` with the image's own format: equal means the bytes go out directly,
// different means a conversion comes first.
struct TIFFLayout {
    PixelFormat written;  // the format the pixels are converted to first, or the source's own
    int bitsPerSample;
    int samplesPerPixel;
};

// How each pixel format is written as TIFF; false for formats that have no TIFF form here.
bool TIFFLayoutFor(PixelFormat format, TIFFLayout& layout) {
    // `layout` is assigned only on the paths that return true, so a caller must not use it after
    // false.
    switch (format) {
        case Mono8:
        case BayerGR8:
        case BayerRG8:
        case BayerGB8:
        case BayerBG8:
            layout = {format, 8, 1};
            return true;
        // Unpacked 10 and 12 bit samples are declared as 16 bits each and keep their own format,
        // so Save does not convert them.
        case BayerGR10:
        case BayerRG10:
        case BayerGB10:
        case BayerBG10:
        case BayerGR12:
        case BayerRG12:
        case BayerGB12:
        case BayerBG12:
            layout = {format, 16, 1};
            return true;
        // Packed pixels are unpacked first, keeping the same Bayer order. BayerGR12p gives written
        // = BayerGR12 with one 16-bit sample, and because the two formats differ, Save runs
        // Convert before SaveTIFF.
        case BayerGR12p:
            layout = {BayerGR12, 16, 1};
            return true;
        case BayerRG12p:
            layout = {BayerRG12, 16, 1};
            return true;
        case BayerGB12p:
            layout = {BayerGB12, 16, 1};
            return true;
        case BayerBG12p:
            layout = {BayerBG12, 16, 1};
            return true;
        case RGB8:
            layout = {format, 8, 3};
            return true;
        // These become RGB8 with three samples, so the blue-first formats are reordered and the
        // fourth channel of RGBa8 and BGRa8 is not written.
        case BGR8:
        case RGBa8:
        case BGRa8:
            layout = {RGB8, 8, 3};
            return true;
        case RGB12:
        case RGB16:
            layout = {format, 16, 3};
            return true;
        default:
            return false;
    }
}

// Empties the image for a load: no buffers, no geometry, Mono8, the given payload type. Time
// stamp and frame number stay.
void ResetForLoad(Image& image, PayloadType payloadType) {
    // Release goes first, so the payload type set on the next line is the one that remains.
    image.Release();
    image.payload_type = payloadType;
}

// BMP stores colour blue first, hence BGR8 and BGRa8. The Mono8 returned for other depths is only
// a filler, so `supported` has to be checked.
PixelFormat BMPPixelFormat(int bitCount, bool& supported) {
    supported = true;
    switch (bitCount) {
        case 8:
            return Mono8;
        case 24:
            return BGR8;
        case 32:
            return BGRa8;
        default:
            supported = false;
            return Mono8;
    }
}

}  // namespace

Error Image::Save(const char* path, FileFormat format) const {
    return Save(path, format, kDefaultJPEGQuality);
}

// Each format either writes the image's bytes as they stand or converts into a local Image first,
// so the source is never modified. `jpeg_quality` matters only where pixels are really encoded as
// JPEG.
Error Image::Save(const char* path, FileFormat format, int jpeg_quality) const {
    if (path == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    // Checked before the format, so an empty image reports ZBK_ERROR_FAILED whichever format was
    // asked for.
    if (data_size == 0) {
        return ZBK_ERROR_FAILED;
    }
    switch (format) {
        case RAW: {
            bool complete = false;
            // The file gets exactly data_size bytes with no header. Geometry and pixel format are
            // not recorded, and Load refuses RAW, so the caller has to keep them elsewhere.
            const auto bytes = Payload(*this, complete);
            return complete ? WriteBytes(path, bytes) : Error(ZBK_ERROR_BUFFER_TOO_SMALL);
        }
        case BMP: {
            if (pixel_format == BGR8) {
                return SaveBMP(path, *this);
            }
            // A failed conversion leaves `converted` empty, which the writer refuses as an
            // unsupported depth.
            Image converted;
            Convert(&converted, BGR8, HQ_LINEAR);
            return SaveBMP(path, converted);
        }
        case JPEG: {
            // An image that already holds a JPEG is written byte for byte; encoding it again would
            // treat compressed data as pixels. The quality argument has no effect here.
            if (payload_type == PT_JPEG) {
                bool complete = false;
                const auto bytes = Payload(*this, complete);
                return complete ? WriteBytes(path, bytes) : Error(ZBK_ERROR_BUFFER_TOO_SMALL);
            }
            // The encoder is told only the bit depth, not the channel order. BGR8 is also 24 bits
            // and would be indistinguishable from RGB8, so it takes the conversion below.
            if (pixel_format == Mono8 || pixel_format == RGB8 || pixel_format == RGBa8) {
                return SaveJPEG(path, *this, jpeg_quality);
            }
            // A failed conversion leaves `converted` empty, which the encoder reports as invalid input.
            Image converted;
            Convert(&converted, RGB8, HQ_LINEAR);
            return SaveJPEG(path, converted, jpeg_quality);
        }
        case TIFF: {
            TIFFLayout layout{};
            if (!TIFFLayoutFor(pixel_format, layout)) {
                return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
            }
            if (layout.written == pixel_format) {
                return SaveTIFF(path, *this, layout.bitsPerSample, layout.samplesPerPixel);
            }
            Image converted;
            Error result = Convert(&converted, layout.written, HQ_LINEAR);
            // A conversion error is returned as it is, unlike in the BMP and JPEG branches, where
            // the writer judges the empty image.
            if (result != ZBK_OK) {
                return result;
            }
            return SaveTIFF(path, converted, layout.bitsPerSample, layout.samplesPerPixel);
        }
    }
    return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
}

// Picks the format from the leading bytes, not from the file name, then hands over to the other
// overload, which opens the file again. When detection fails, this image keeps its old contents.
Error Image::Load(const char* path) {
    if (path == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    FileFormat format = RAW;
    {
        // The inner scope ends the life of this handle before the second Load opens the same path.
        ImageFileIO::File file = ImageFileIO::OpenForReading(path);
        if (!file) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        std::array<std::uint8_t, 4> head{};
        // A short read is not an error in itself: each test below checks `n` first. A two-byte
        // file "BM" therefore counts as BMP and is left for the parser to judge.
        const std::size_t n = std::fread(head.data(), 1, head.size(), file.get());
        if (n >= 2 && head[0] == 'B' && head[1] == 'M') {
            format = BMP;
        } else if (IsJPEGStart(std::span(head).first(n))) {
            format = JPEG;
        } else if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A && head[3] == 0x00) ||
                              (head[0] == 'M' && head[1] == 'M' && head[2] == 0x00 && head[3] == 0x2A))) {
            // Both TIFF byte orders are recognised, II for little-endian and MM for big-endian,
            // but the other overload has no TIFF branch and answers
            // ZBK_ERROR_FORMAT_NOT_SUPPORTED.
            format = TIFF;
        } else {
            return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
        }
    }
    return Load(path, format);
}

// BMP is unpacked into pixels, JPEG is kept compressed, and other formats are refused without
// touching the image. For BMP and JPEG the image is emptied before the file is opened, so even a
// missing file discards the old contents.
Error Image::Load(const char* path, FileFormat format) {
    if (path == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (format == BMP) {
        ResetForLoad(*this, PT_IMAGE);
        ImageFileIO::File file = ImageFileIO::OpenForReading(path);
        if (!file) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        const std::int64_t length = ImageFileIO::Length(file.get());
        std::array<std::uint8_t, BMPCodec::kHeaderSize + BMPCodec::kMaskSize> header{};
        // A failed length query is turned into zero bytes read and a zero length, so Parse rejects
        // it through its normal status. `got` may be less than the full header array, and Parse
        // sees only the bytes actually read.
        const std::size_t got = length < 0 ? 0 : std::fread(header.data(), 1, header.size(), file.get());
        BMPCodec::Layout layout;
        const BMPCodec::Status status =
            BMPCodec::Parse(std::span(header).first(got), std::uint64_t(length < 0 ? 0 : length), layout);
        if (status == BMPCodec::Status::NotBMP || status == BMPCodec::Status::Unsupported) {
            return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
        }
        if (status != BMPCodec::Status::Ok) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        // Only a colour table and rows that lie within the file get this far, so the read sizes are bounded
        // by it.
        std::vector<std::uint8_t> palette(4 * std::size_t{layout.paletteEntries});
        std::vector<std::uint8_t> rows(BMPCodec::RowDataSize(layout));
        // Both seeks are absolute because the header read may have run past the colour table or
        // into the pixels. Without a table the first seek and read are skipped.
        if ((!palette.empty() && (fseeko(file.get(), off_t(layout.paletteOffset), SEEK_SET) != 0 ||
                                  !ImageFileIO::ReadExactly(file.get(), palette))) ||
            fseeko(file.get(), off_t(layout.pixelOffset), SEEK_SET) != 0 ||
            !ImageFileIO::ReadExactly(file.get(), rows)) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        file.reset();

        // This Create takes a byte count, not a geometry, so width, height, depth and format are
        // filled in by hand once the pixels are accepted.
        Create(layout.dataSize, 0, PT_IMAGE);
        BMPCodec::CopyRows(rows, layout, DataBytes());
        // Must follow CopyRows, because the check is given the image's own bytes together with the
        // table.
        if (layout.bitCount == 8) {
            // Mono8 holds grey levels: indexes into a table of colours would be a wrong picture, which is
            // not handed out even beside an error.
            const BMPCodec::Status grey = BMPCodec::CheckGreyLevels(palette, layout, DataBytes());
            if (grey != BMPCodec::Status::Ok) {
                ResetForLoad(*this, PT_IMAGE);
                return grey == BMPCodec::Status::Unsupported ? ZBK_ERROR_FORMAT_NOT_SUPPORTED
                                                             : ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
            }
        }
        width = layout.width;
        height = layout.height;
        bpp = layout.bitCount;
        data_size = layout.dataSize;
        bool supported = false;
        pixel_format = BMPPixelFormat(layout.bitCount, supported);
        return supported ? ZBK_OK : ZBK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    if (format == JPEG) {
        ResetForLoad(*this, PT_JPEG);
        ImageFileIO::File file = ImageFileIO::OpenForReading(path);
        if (!file) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        const std::int64_t length = ImageFileIO::Length(file.get());
        // Create takes a 32-bit size: a file of 4294967296 bytes would wrap to 0 in the cast
        // below.
        if (length < 0 || length > std::int64_t(UINT32_MAX)) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        // The bytes are kept compressed, for a decoder to read later: bytes that do not even begin a JPEG
        // (start of image, then a marker) are refused here rather than reported as one.
        std::array<std::uint8_t, kJPEGStart.size()> head{};
        const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
        if (!IsJPEGStart(std::span(head).first(got))) {
            return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
        }
        // The signature test consumed three bytes; without going back, the full-length read would
        // start at the fourth and run out early.
        if (fseeko(file.get(), 0, SEEK_SET) != 0) {
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        // The buffer takes the whole file. The JPEG's dimensions are not read here, so width and
        // height stay as the reset left them.
        Create(std::uint32_t(length), 0, PT_JPEG);
        if (!ImageFileIO::ReadExactly(file.get(), DataBytes())) {
            // A failed read may have filled part of the buffer, so the image is emptied rather
            // than left holding a truncated JPEG.
            ResetForLoad(*this, PT_JPEG);
            return ZBK_ERROR_FAILED_TO_LOAD_IMAGE;
        }
        return ZBK_OK;
    }
    return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
}

}  // namespace zembrak::CameraAPI
