#pragma once

#include <cstdint>
#include <span>

namespace zembrak::CameraAPI::ImageProc {

// Unpacking of the packed 12-bit stream (two samples in three bytes: b0 + 256 (b1 & 15) and
// (b1 >> 4) + 16 b2). The samples of the whole image form one stream of width x height samples. Bytes
// missing at the end of `packed` read as 0, so a stream whose byte count was rounded down (an odd sample
// count) yields its last sample without the top nibble instead of reading past the buffer.

// Each sample's top 8 bits, one byte per sample; `dst` holds width x height bytes.
void Unpack12pTo8(int width, int height, std::span<const uint8_t> packed, std::span<uint8_t> dst);
// Each sample as a 16-bit little-endian value from 0 to 4095; `dst` holds width x height samples.
void Unpack12pTo16(int width, int height, std::span<const uint8_t> packed, std::span<uint8_t> dst);

}  // namespace zembrak::CameraAPI::ImageProc
