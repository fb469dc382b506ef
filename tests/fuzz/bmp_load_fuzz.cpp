// BMP reading: the header checks, the row copy and the colour-table check over the raw bytes, then
// Image::Load on the same bytes from a file, which also covers the length, seek and short-read handling.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/BMPCodec.h"

using namespace zembrak::CameraAPI;

namespace {

// One scratch file per process, removed again when the fuzzer exits.
struct ScratchFile {
    std::string path = "/tmp/zbk_bmp_load_fuzz_" + std::to_string(::getpid()) + ".bmp";
    ~ScratchFile() { std::remove(path.c_str()); }
};

const std::string& ScratchPath() {
    static const ScratchFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    BMPCodec::Layout layout;
    if (BMPCodec::Parse(file, layout) == BMPCodec::Status::Ok) {
        // Accepted rows must lie within the input and the size must fit the image record.
        if (std::uint64_t(layout.pixelOffset) + BMPCodec::RowDataSize(layout) > size ||
            std::uint64_t(layout.rowBytes) * std::uint64_t(layout.height) != layout.dataSize) {
            __builtin_trap();
        }
        // And so must an 8-bit file's colour table, before the pixels.
        if (std::uint64_t(layout.paletteOffset) + 4 * std::uint64_t(layout.paletteEntries) >
            (layout.paletteEntries == 0 ? size : layout.pixelOffset)) {
            __builtin_trap();
        }
        std::vector<std::uint8_t> pixels(layout.dataSize);
        BMPCodec::CopyRows(file.subspan(layout.pixelOffset), layout, pixels);
        if (layout.bitCount == 8) {
            (void)BMPCodec::CheckGreyLevels(file.subspan(layout.paletteOffset, 4 * layout.paletteEntries),
                                            layout, pixels);
        }
    }

    std::FILE* out = std::fopen(ScratchPath().c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    std::fclose(out);
    if (!written) {
        return 0;
    }
    Image image;
    Error result = image.Load(ScratchPath().c_str(), BMP);
    if (result == ZBK_OK && image.DataBytes().size() != image.data_size) {
        __builtin_trap();
    }
    return 0;
}
