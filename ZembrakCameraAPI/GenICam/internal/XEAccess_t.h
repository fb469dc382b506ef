#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XExsstring.h"

namespace zembrak::CameraAPI::GenICam {

// Access mode text.
using XEAccess_t = XExsstring;

}  // namespace zembrak::CameraAPI::GenICam
