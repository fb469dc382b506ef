#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ZembrakCameraAPI/Image.h"

namespace zembrak::CameraAPI::ImageDestination {

// Makes `dst` a width x height image in `format` for an operation that is about to fill it, and gives
// the bytes the result occupies. An unchanged geometry keeps the buffer, so a caller who lowered
// data_size by hand gets nullopt with nothing written: the operation refuses the destination with
// ZBK_ERROR_BUFFER_TOO_SMALL instead of writing a result that data_size would not cover. A data_size
// raised past the result is brought back to it, so the filled image never claims bytes it does not have.
std::optional<std::span<uint8_t>> Prepare(Image& dst, int width, int height, PixelFormat format);

// Whether Prepare would refuse `dst` for a width x height result in `format`, asked without changing it.
bool Refuses(const Image& dst, int width, int height, PixelFormat format);

// For an operation that must leave `dst` as it was when it fails, and so builds its result elsewhere:
// gives `dst` the finished result that `result` holds (made by Image::Create for its geometry, with no
// size set by hand), leaving `dst` exactly as Prepare and a fill would have. Where `dst` would have kept
// its buffer, the two buffers change places if `dst` holds nothing but its geometry's bytes, so that
// `result` keeps a buffer of this size for the next result; else the bytes are copied. Where `dst` would
// have been made anew, it takes the result's buffer and `result` is left empty. Not for a `dst` that
// Refuses.
void Adopt(Image& dst, Image& result);

}  // namespace zembrak::CameraAPI::ImageDestination
