#pragma once

#include <array>
#include <cstdint>

#include "gentl/zbk/ZBKTypes.h"

namespace zembrak::CameraAPI {

// The 48-byte block every ZBK image carries as its chunk data: the frame's image header words 0 to 9,
// big-endian, word 4 rebuilt from its parsed value. Bytes 40 to 47 are not part of it.
class ZBKFrameMetadata {
public:
    static constexpr std::size_t kSize = 48;
    static constexpr std::size_t kWrittenSize = 40;

    // Writes bytes 0 to 39 of the block; the rest of `block` is left as it is.
    static void Write(const GenTL::ZBKParsedHeader& header, std::array<uint8_t, kSize>& block);
    // Word 4 as the block carries it: the parsed value narrowed to single precision, times 100 in
    // single precision, truncated toward zero (so 1.05 comes back as 104).
    static int32_t Word4(double parsed);
};

}  // namespace zembrak::CameraAPI
