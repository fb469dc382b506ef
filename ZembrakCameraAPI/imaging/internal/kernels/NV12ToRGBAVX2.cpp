#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGB.h"

#if defined(__SSE2__)

#include <immintrin.h>

namespace zembrak::CameraAPI::ImageProc::avx2 {
#define ZBK_KERNEL_AVX2
#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGBSIMD.inc"
#undef ZBK_KERNEL_AVX2
}  // namespace zembrak::CameraAPI::ImageProc::avx2

#endif
