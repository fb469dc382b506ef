#include "ZembrakCameraAPI/H264Decoder.h"

#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/H264Decoder_impl.h"

namespace zembrak::CameraAPI {

H264Decoder::H264Decoder() : impl_(std::make_unique<H264Decoder_impl>()) {}

H264Decoder::~H264Decoder() = default;

Error H264Decoder::Initialize() {
    return impl_->Initialize();
}

Error H264Decoder::Release() {
    return impl_->Release();
}

bool H264Decoder::IsInitialized() {
    return impl_->IsInitialized();
}

Error H264Decoder::Decode(Image* src, Image* dst, PixelFormat pixel_format) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || src->data_size == 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (src->payload_type != PT_ZBK_H264) {
        return ZBK_ERROR_INVALID_FORMAT;
    }
    return impl_->Decode(*src, *dst, pixel_format);
}

}  // namespace zembrak::CameraAPI
