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

}  // namespace zembrak::CameraAPI::ImageDestination
