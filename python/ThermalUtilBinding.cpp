#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ThermalUtil.h"
#include "python/Docstrings.h"
#include "python/ImageGuard.h"
#include "python/ImageViews.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;

api::Error ApplyColorMap(api::Image& src, api::Image& dst, api::ThermalColorMap map) {
    const ImageGuard guard("ThermalUtil.apply_color_map", {{&src, ImageGuard::Use::Read, "src image"},
                                                           {&dst, ImageGuard::Use::Write, "dst image"}});
    // The library re-creates dst; views of its current buffers keep them. Into itself, src is read
    // before dst is made, so the stand-in serves that case too.
    return ImageViews::Refill(
        dst,
        [&](api::Image& target) {
            py::gil_scoped_release unlocked;
            return api::ThermalUtil::ApplyColorMap(&src, &target, map);
        },
        [](api::Error& result, const api::Image&) { return result.GetType() == api::ZBK_OK; });
}

}  // namespace

void BindThermalUtil(py::module_& m) {
    py::class_<api::ThermalUtil>(m, "ThermalUtil", doc::utilities::kThermalUtil)
        .def_static("apply_color_map", &ApplyColorMap, py::arg("src"), py::arg("dst"),
                    py::arg("color_map") = api::Rainbow, doc::utilities::kApplyColorMap);
}

}  // namespace zembrak_python
