#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGB.h"

#if defined(__SSE2__)

#include <immintrin.h>

namespace zembrak::CameraAPI::ImageProc::sse2 {
#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGBSIMD.inc"
}  // namespace zembrak::CameraAPI::ImageProc::sse2

#endif
