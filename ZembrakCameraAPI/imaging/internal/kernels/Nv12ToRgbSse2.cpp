#include "ZembrakCameraAPI/imaging/internal/kernels/Nv12ToRgb.h"

#if defined(__SSE2__)

#include <immintrin.h>

namespace zembrak::CameraAPI::ImageProc::sse2 {
#include "ZembrakCameraAPI/imaging/internal/kernels/Nv12ToRgbSimd.inc"
}  // namespace zembrak::CameraAPI::ImageProc::sse2

#endif
