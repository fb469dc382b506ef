/*
 * Passes the public H.265 decoder calls straight through to the implementation object that holds
 * the codec and recovery state.
 */
#include "ZembrakCameraAPI/H265Decoder.h"

#include "ZembrakCameraAPI/imaging/internal/H265Decoder_impl.h"

namespace zembrak::CameraAPI {

H265Decoder::H265Decoder() : impl_(std::make_unique<H265Decoder_impl>()) {}

// Defined where H265Decoder_impl is complete, which destroying impl_ requires.
H265Decoder::~H265Decoder() = default;

Error H265Decoder::Initialize() {
    return impl_->Initialize();
}

Error H265Decoder::Release() {
    return impl_->Release();
}

bool H265Decoder::IsInitialized() {
    return impl_->IsInitialized();
}

Error H265Decoder::Decode(Image* src, Image* dst, PixelFormat pixel_format) {
    return impl_->Decode(src, dst, pixel_format);
}

}  // namespace zembrak::CameraAPI
