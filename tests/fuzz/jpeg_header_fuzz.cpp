// JPEG decoding from untrusted bytes: header read, size checks, allocation and decompression
// through JPEGDecoder at every scale and both direct output formats.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"

using namespace zembrak::CameraAPI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the decode and the rest is the JPEG: bits 0 and 1 index this table, bit
    // 2 selects the format, so 0x06 gives Scale1_4 and RGBa8.
    static const JpegScale kScales[] = {Scale1_1, Scale1_2, Scale1_4, Scale1_8};
    const JpegScale scale = kScales[data[0] & 3];
    const PixelFormat format = (data[0] & 4) ? RGBa8 : RGB8;
    ++data;
    --size;

    // Static, so one decoder object serves successive inputs.
    static JPEGDecoder decoder;
    if (decoder.Initialize() != ZBK_OK) {
        return 0;
    }
    Image src;
    src.Create(unsigned(size), 0u, PT_JPEG);
    if (size > 0) {
        src.Copy(data, unsigned(size));
    }
    Image dst;
    if (decoder.Decode(&src, &dst, format, scale) == ZBK_OK) {
        // Widened before multiplying, as the product can exceed an int. Rows must be packed
        // without padding: 5 by 3 pixels in RGB8 make 45 bytes.
        const std::uint64_t expected =
            std::uint64_t(dst.width) * std::uint64_t(dst.height) * (format == RGBa8 ? 4 : 3);
        if (dst.width <= 0 || dst.height <= 0 || dst.DataBytes().size() != expected) {
            __builtin_trap();
        }
    }
    return 0;
}
