#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XExsstring.h"

namespace zembrak::CameraAPI::GenICam {

// Visibility text.
using XEVisibility_t = XExsstring;

}  // namespace zembrak::CameraAPI::GenICam
