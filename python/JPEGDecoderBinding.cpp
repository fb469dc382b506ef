#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"
#include "python/Docstrings.h"
#include "python/ImageGuard.h"
#include "python/ImageViews.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;
using api::JPEGDecoder;

api::Error Decode(JPEGDecoder& decoder, api::Image& src, api::Image& dst, api::PixelFormat format,
                  api::JpegScale scale) {
    const ImageGuard guard("JPEGDecoder.decode", {{&src, ImageGuard::Use::Read, "src image"},
                                                  {&dst, ImageGuard::Use::Write, "dst image"}});
    // Also when src is dst: with views the decode reads the image and fills a stand-in.
    return ImageViews::Refill(
        dst,
        [&](api::Image& target) {
            py::gil_scoped_release unlocked;
            return decoder.Decode(&src, &target, format, scale);
        },
        [](api::Error& result, const api::Image&) { return result.GetType() == api::ZBK_OK; });
}

}  // namespace

void BindJPEGDecoder(py::module_& m) {
    // The decoder's own lock guards every operation, so each of them may wait for a decode running on
    // another thread: none keeps the interpreter lock while calling the library.
    using Release = py::call_guard<py::gil_scoped_release>;
    py::class_<JPEGDecoder>(m, "JPEGDecoder", doc::decoders::kJPEGClass)
        .def(py::init<>(), doc::decoders::kInit)
        .def("initialize", &JPEGDecoder::Initialize, Release(), doc::decoders::kInitialize)
        .def("release", &JPEGDecoder::Release, Release(), doc::decoders::kRelease)
        .def("decode", &Decode, py::arg("src"), py::arg("dst"), py::arg("pixel_format"),
             py::arg("jpeg_scale") = api::Scale1_1, doc::decoders::kJPEGDecode)
        .def("is_initialized", &JPEGDecoder::IsInitialized, Release(), doc::decoders::kIsInitialized);
}

}  // namespace zembrak_python
