#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"

namespace zembrak::CameraAPI::ImageProc {

// Bytes per pixel on both sides and, for each output byte, the source byte it takes (-1: the value 255).
struct ShuffleSpec {
    int in;
    int out;
    int8_t order[4];
};

// Indexed by Shuffle.
inline constexpr ShuffleSpec kShuffleSpecs[] = {
    {3, 3, {2, 1, 0, 0}}, {4, 4, {2, 1, 0, 3}}, {3, 4, {0, 1, 2, -1}}, {3, 4, {2, 1, 0, -1}},
    {4, 3, {0, 1, 2, 0}}, {4, 3, {2, 1, 0, 0}}, {1, 3, {0, 0, 0, 0}},  {1, 4, {0, 0, 0, -1}},
};

constexpr const ShuffleSpec& SpecOf(Shuffle kind) {
    return kShuffleSpecs[static_cast<int>(kind)];
}

// The vector steps store whole 16- or 32-byte vectors, and streamed stores need them 16-byte aligned; a
// 32-byte store that straddles two cache lines costs two. The number of pixels of `bytesPerPixel` bytes,
// written from `address` on, before the first one that starts on a 32-byte boundary, or the largest size_t
// when none does (four-byte pixels at an address that is not a multiple of four).
constexpr std::size_t AlignedHead(std::uintptr_t address, std::size_t bytesPerPixel) {
    for (std::size_t head = 0; head < 32; ++head) {
        if ((address + head * bytesPerPixel) % 32 == 0) {
            return head;
        }
    }
    return std::numeric_limits<std::size_t>::max();
}

}  // namespace zembrak::CameraAPI::ImageProc
