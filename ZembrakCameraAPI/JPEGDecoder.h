#pragma once

#include <memory>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class JPEGDecoder_impl;

// Decodes compressed JPEG images (payload type PT_JPEG) into pixels, optionally scaled down by 2, 4
// or 8 while decoding. RGB8 and RGBa8 come straight from the decompressor; other formats are
// decoded to RGB8 and converted. One decoder may be used from several threads.
class ZBK_API JPEGDecoder {
public:
    JPEGDecoder();
    ~JPEGDecoder();

    // Each decoder owns its context; sharing it between two objects would free it twice.
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;

    // Creates the decompressor; ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER when that fails. Harmless
    // to call again.
    Error Initialize();
    // Destroys the decompressor; always ZBK_OK.
    Error Release();
    bool IsInitialized();

    // Decodes `src` into `dst` in `pixel_format` at 1/scale of the JPEG's size (rounded up).
    // ZBK_ERROR_BUFFER_TOO_SMALL, with nothing written, when `dst` keeps a buffer whose data_size was
    // lowered below what the result needs (as Image::Convert). A decode that fails leaves `dst` as it was;
    // one that succeeds may give `dst` another buffer of the same size.
    Error Decode(Image* src, Image* dst, PixelFormat pixel_format, JpegScale scale);

private:
    std::unique_ptr<JPEGDecoder_impl> impl_;
};

}  // namespace zembrak::CameraAPI
