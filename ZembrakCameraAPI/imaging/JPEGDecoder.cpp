/*
 * Forwards each call to a private JPEGDecoder_impl that does the decoding. Initialize must succeed
 * before Decode, which otherwise returns ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER before looking at
 * its arguments. Release keeps the impl object, so Initialize can be called again afterwards.
 */
#include "ZembrakCameraAPI/JPEGDecoder.h"

#include <utility>

#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/JPEGDecoder_impl.h"

namespace zembrak::CameraAPI {

JPEGDecoder::JPEGDecoder() : impl_(std::make_unique<JPEGDecoder_impl>()) {}

JPEGDecoder::~JPEGDecoder() = default;

Error JPEGDecoder::Initialize() {
    if (!impl_) {
        impl_ = std::make_unique<JPEGDecoder_impl>();
    }
    return impl_->Initialize();
}

Error JPEGDecoder::Release() {
    if (impl_) {
        impl_->Release();
    }
    return ZBK_OK;
}

bool JPEGDecoder::IsInitialized() {
    return impl_ && impl_->IsInitialized();
}

Error JPEGDecoder::Decode(Image* src, Image* dst, PixelFormat pixel_format, JpegScale scale) {
    if (!impl_ || !impl_->IsInitialized()) {
        return ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER;
    }
    if (src == nullptr || dst == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (src == dst) {
        // Sizing the destination would free the compressed bytes still being read, so an
        // in-place decode goes through a temporary image.
        Image decoded;
        Error result = impl_->Decode(*src, decoded, pixel_format, scale);
        // Moved over only on success, so after a failed in-place decode the caller still has the
        // compressed source.
        if (result == ZBK_OK) {
            *dst = std::move(decoded);
        }
        return result;
    }
    return impl_->Decode(*src, *dst, pixel_format, scale);
}

}  // namespace zembrak::CameraAPI
