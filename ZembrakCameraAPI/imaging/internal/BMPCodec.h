#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrak::CameraAPI {

// Builds and parses uncompressed BMP files (BITMAPINFOHEADER) in memory. The file functions of
// Image::Save and Image::Load do the I/O; everything that interprets bytes lives here so the
// parser can be fuzzed and the writer checked against byte literals.
class BMPCodec {
public:
    static constexpr std::size_t kHeaderSize = 54;  // 14-byte file header + 40-byte info header
    // The colour masks of a BI_BITFIELDS file (red, green, blue, alpha) follow the first 40 bytes of the
    // info header: bytes the reader needs beyond kHeaderSize to judge such a file.
    static constexpr std::size_t kMaskSize = 16;
    static constexpr std::size_t kPaletteSize = 1024;
    static constexpr std::int32_t kPixelsPerMetre = 2834;

    enum class Status {
        Ok,
        NotBMP,  // no "BM" signature
        // Writer: bytes per pixel other than 1, 3 or 4. Reader: an info header of another kind than
        // BITMAPINFOHEADER and its extensions, or pixels stored in a way the reader does not decode
        // (compressed, or colour masks other than the plain BGRA byte order).
        Unsupported,
        Malformed,  // a header field contradicts the file, or the pixels do not fit
    };

    // What the reader needs to copy the pixels: all sizes are already checked against the file.
    struct Layout {
        std::int32_t width = 0;
        std::int32_t height = 0;  // absolute value of the height field
        std::int32_t bitCount = 0;
        bool topDown = false;  // negative height field: rows are stored top row first
        std::uint32_t pixelOffset = 0;
        std::uint32_t rowBytes = 0;  // pixel bytes kept per row
        std::uint32_t stride = 0;    // bytes per row in the file, a multiple of 4
        std::uint32_t dataSize = 0;  // rowBytes * height, the size of the decoded image
        // 8 bits per pixel: the colour table, of paletteEntries entries of 4 bytes (blue, green, red and
        // one unused) at paletteOffset, checked to lie within the file before the pixels. 0 at other depths.
        std::uint32_t paletteOffset = 0;
        std::uint32_t paletteEntries = 0;
    };

    // Writes a complete file: header, grey palette for one byte per pixel, then the rows
    // bottom-up with zero padding. `pixels` holds the rows top-down, packed. Fails with
    // Unsupported for a bytes-per-pixel count other than 1, 3 or 4, and with Malformed when the
    // geometry is negative, does not fit the 32-bit size fields, or `pixels` is too short.
    static Status BuildFile(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                            std::int32_t bitsPerPixel, std::vector<std::uint8_t>& out);

    // Checks the headers of a file of `fileSize` bytes that starts with `header` (at least
    // kHeaderSize bytes of it for a BMP, kHeaderSize + kMaskSize for one with colour masks). Only
    // BITMAPINFOHEADER and its longer versions (V2 to V5), uncompressed rows (or, at 32 bits, colour
    // masks that say blue, green, red, alpha byte by byte), the bit counts of BMP files (1, 2, 4, 8, 16,
    // 24 and 32), a positive width, a non-zero height, a size that fits the image record and pixel rows
    // that lie within the file after the headers are accepted; at 8 bits also a colour table (as many
    // entries as the colours-used field says, 256 when it says 0, at most 256) between the headers and the
    // pixels. Rows of fewer than 8 bits per pixel keep their last, partly used byte.
    static Status Parse(std::span<const std::uint8_t> header, std::uint64_t fileSize, Layout& layout);
    static Status Parse(std::span<const std::uint8_t> file, Layout& layout) {
        return Parse(file, file.size(), layout);
    }

    // Bytes of row data from the pixel offset on that CopyRows reads: stride x height.
    static std::uint64_t RowDataSize(const Layout& layout) {
        return std::uint64_t(layout.stride) * std::uint64_t(layout.height);
    }

    // Whether the pixels of an 8-bit file are grey levels, as Mono8 holds them: every entry i of its colour
    // table (`palette`, the layout's paletteEntries entries) is the grey (i, i, i), and every pixel (the
    // decoded `pixels`, one byte each) names an entry of the table. Unsupported for a table with colours,
    // whose pixels are indexes into it and no picture by themselves; Malformed for a pixel past a table
    // shorter than 256 entries, which names no colour at all.
    static Status CheckGreyLevels(std::span<const std::uint8_t> palette, const Layout& layout,
                                  std::span<const std::uint8_t> pixels);

    // Copies the rows that start at the pixel offset into `dst`, top row first: bottom-up files
    // are flipped, top-down files are kept in file order. Does nothing unless `rows` holds
    // RowDataSize bytes and `dst` layout.dataSize bytes.
    static void CopyRows(std::span<const std::uint8_t> rows, const Layout& layout,
                         std::span<std::uint8_t> dst);
};

}  // namespace zembrak::CameraAPI
