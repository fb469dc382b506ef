#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/PixelFormat.h"
#include "python/Docstrings.h"
#include "python/ImageGuard.h"
#include "python/ImageViews.h"

namespace zembrak_python {

// The common Python surface of the H.264 and H.265 decoders. Initialise, release and decode may wait for
// the decoder's own lock or do long codec work, so they let the interpreter lock go; is_initialized
// only reads a flag and keeps it.
template <typename Decoder>
void BindVideoDecoder(pybind11::module_& m, const char* name, const char* classDoc) {
    namespace py = pybind11;
    namespace api = zembrak::CameraAPI;
    using Release = py::call_guard<py::gil_scoped_release>;
    py::class_<Decoder>(m, name, classDoc)
        .def(py::init<>(), doc::decoders::kInit)
        .def("initialize", &Decoder::Initialize, Release(), doc::decoders::kInitialize)
        .def("release", &Decoder::Release, Release(), doc::decoders::kRelease)
        .def(
            "decode",
            [name](Decoder& decoder, api::Image& src, api::Image& dst, api::PixelFormat format) {
                const ImageGuard guard((std::string(name) + ".decode").c_str(),
                                       {{&src, ImageGuard::Use::Read, "src image"},
                                        {&dst, ImageGuard::Use::Write, "dst image"}});
                // Views of dst taken before the call keep their bytes while the decoder refills it (also
                // when src is dst). Only a result with a picture fills the target.
                return ImageViews::Refill(
                    dst,
                    [&](api::Image& target) {
                        py::gil_scoped_release unlocked;
                        return decoder.Decode(&src, &target, format);
                    },
                    [](api::Error& result, const api::Image&) {
                        const int type = result.GetType();
                        return type == api::ZBK_OK ||
                               type == api::ZBK_WARNING_H264_DECODE_MISSING_REFERENCE ||
                               type == api::ZBK_WARNING_H265_DECODE_MISSING_REFERENCE;
                    });
            },
            py::arg("src"), py::arg("dst"), py::arg("pixel_format"), doc::decoders::kVideoDecode)
        .def("is_initialized", &Decoder::IsInitialized, doc::decoders::kIsInitialized);
}

}  // namespace zembrak_python
