#include "ZembrakCameraAPI/H264Decoder.h"
#include "python/Registration.h"
#include "python/VideoDecoderBinding.h"

namespace zembrak_python {

void BindH264Decoder(pybind11::module_& m) {
    BindVideoDecoder<zembrak::CameraAPI::H264Decoder>(m, "H264Decoder");
}

}  // namespace zembrak_python
