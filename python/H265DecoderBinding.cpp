/*
 * Exposes the library's H265Decoder to Python through the same BindVideoDecoder template, with its
 * own docstring.
 */
#include "ZembrakCameraAPI/H265Decoder.h"
#include "python/Docstrings.h"
#include "python/Registration.h"
#include "python/VideoDecoderBinding.h"

namespace zembrak_python {

void BindH265Decoder(pybind11::module_& m) {
    BindVideoDecoder<zembrak::CameraAPI::H265Decoder>(m, "H265Decoder", doc::decoders::kH265Class);
}

}  // namespace zembrak_python
