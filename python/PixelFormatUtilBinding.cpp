/*
 * Exposes the library's pixel format queries to Python as static methods of one class, all bound
 * through a shared helper that gives them the same keyword argument.
 */
#include "ZembrakCameraAPI/PixelFormatUtil.h"
#include "python/Docstrings.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using zembrak::CameraAPI::PixelFormat;
using zembrak::CameraAPI::PixelFormatUtil;

// Result is deduced from the function pointer, so the helper fits whatever a query returns, but
// the query must take exactly one PixelFormat by value.
template <typename Result>
void DefQuery(py::class_<PixelFormatUtil>& cls, const char* name, Result (*query)(PixelFormat),
              const char* doc) {
    // Without a call guard, the query runs with the interpreter lock held.
    cls.def_static(name, query, py::arg("pixel_format"), doc);
}

}  // namespace

void BindPixelFormatUtil(py::module_& m) {
    // Only static queries: no constructor, so the class cannot be instantiated from Python.
    py::class_<PixelFormatUtil> cls(m, "PixelFormatUtil", doc::utilities::kPixelFormatUtil);
    DefQuery(cls, "get_bits_per_pixel", &PixelFormatUtil::GetBitsPerPixel, doc::utilities::kGetBitsPerPixel);
    DefQuery(cls, "get_bytes_per_pixel", &PixelFormatUtil::GetBytesPerPixel,
             doc::utilities::kGetBytesPerPixel);
    DefQuery(cls, "get_pixel_format_name", &PixelFormatUtil::GetPixelFormatName,
             doc::utilities::kGetPixelFormatName);
    DefQuery(cls, "get_pixel_format_description", &PixelFormatUtil::GetPixelFormatDescription,
             doc::utilities::kGetPixelFormatDescription);
    // Python can call this as PixelFormatUtil.is_3d_format(f) or with pixel_format=f.
    DefQuery(cls, "is_3d_format", &PixelFormatUtil::Is3DFormat, doc::utilities::kIs3dFormat);
}

}  // namespace zembrak_python
