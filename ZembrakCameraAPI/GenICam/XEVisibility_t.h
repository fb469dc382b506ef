#pragma once

#include "ZembrakCameraAPI/GenICam/XExsstring.h"

namespace zembrak::CameraAPI::GenICam {

// Visibility text.
using XEVisibility_t = XExsstring;

}  // namespace zembrak::CameraAPI::GenICam
