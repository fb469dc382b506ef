#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"

#if defined(__SSE2__)

#include <immintrin.h>

#include <utility>

#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffleSpec.h"

namespace zembrak::CameraAPI::ImageProc::avx2 {
#define ZBK_KERNEL_AVX2
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffleSIMD.inc"
#undef ZBK_KERNEL_AVX2
}  // namespace zembrak::CameraAPI::ImageProc::avx2

#endif
