#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XEHexOrDecimal_t.h"

namespace zembrak::CameraAPI::GenICam {

// Positive integer literal, decimal or 0x-hex.
using XEPositiveHexOrDecimal_t = XEHexOrDecimal_t;

}  // namespace zembrak::CameraAPI::GenICam
