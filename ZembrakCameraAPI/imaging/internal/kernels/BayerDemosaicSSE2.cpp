#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"

#if defined(__SSE2__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerSite.h"

namespace zembrak::CameraAPI::ImageProc::sse2 {
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaicSIMD.inc"
}  // namespace zembrak::CameraAPI::ImageProc::sse2

#endif
