/*
 * Forwards the public H.264 decoder calls to a private implementation object held by impl_, and
 * returns its results unchanged.
 */
#include "ZembrakCameraAPI/H264Decoder.h"

#include <cstdio>

#include "ZembrakCameraAPI/imaging/internal/H264Decoder_impl.h"

namespace zembrak::CameraAPI {

H264Decoder::H264Decoder() : impl_(std::make_unique<H264Decoder_impl>()) {}

// Defaulted here because deleting the implementation needs its complete type, included above.
H264Decoder::~H264Decoder() = default;

Error H264Decoder::Initialize() {
    std::fputs("DEBUG_EN3 INIT\n", stdout);
    std::fflush(stdout);
    return impl_->Initialize();
}

Error H264Decoder::Release() {
    return impl_->Release();
}

bool H264Decoder::IsInitialized() {
    return impl_->IsInitialized();
}

Error H264Decoder::Decode(Image* src, Image* dst, PixelFormat pixel_format) {
    return impl_->Decode(src, dst, pixel_format);
}

}  // namespace zembrak::CameraAPI
