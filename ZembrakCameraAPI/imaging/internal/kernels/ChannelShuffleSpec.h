#pragma once

#include <cstdint>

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

}  // namespace zembrak::CameraAPI::ImageProc
