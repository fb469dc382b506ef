#include "ZembrakCameraAPI/PixelFormatUtil.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using zembrak::CameraAPI::PixelFormat;
using zembrak::CameraAPI::PixelFormatUtil;

template <typename Result>
void DefQuery(py::class_<PixelFormatUtil>& cls, const char* name, Result (*query)(PixelFormat)) {
    cls.def_static(name, query, py::arg("pixel_format"));
}

}  // namespace

void BindPixelFormatUtil(py::module_& m) {
    // Only static queries: no constructor, so the class cannot be instantiated from Python.
    py::class_<PixelFormatUtil> cls(m, "PixelFormatUtil");
    DefQuery(cls, "get_bits_per_pixel", &PixelFormatUtil::GetBitsPerPixel);
    DefQuery(cls, "get_bytes_per_pixel", &PixelFormatUtil::GetBytesPerPixel);
    DefQuery(cls, "get_pixel_format_name", &PixelFormatUtil::GetPixelFormatName);
    DefQuery(cls, "get_pixel_format_description", &PixelFormatUtil::GetPixelFormatDescription);
    DefQuery(cls, "is_3d_format", &PixelFormatUtil::Is3DFormat);
}

}  // namespace zembrak_python
