/*
 * Exposes the library's H264Decoder to Python by instantiating the shared BindVideoDecoder
 * template with its docstring.
 */
#include "ZembrakCameraAPI/H264Decoder.h"
#include "python/Docstrings.h"
#include "python/Registration.h"
#include "python/VideoDecoderBinding.h"

namespace zembrak_python {

void BindH264Decoder(pybind11::module_& m) {
    BindVideoDecoder<zembrak::CameraAPI::H264Decoder>(m, "H264Decoder", doc::decoders::kH264Class);
}

}  // namespace zembrak_python
