#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"

#if defined(__SSE2__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerSite.h"

namespace zembrak::CameraAPI::ImageProc::avx2 {
#define ZBK_KERNEL_AVX2
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaicSIMD.inc"
#undef ZBK_KERNEL_AVX2
}  // namespace zembrak::CameraAPI::ImageProc::avx2

#endif
