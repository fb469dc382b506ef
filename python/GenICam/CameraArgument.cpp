#include "python/GenICam/CameraArgument.h"

#include <string>

#include "ZembrakCameraAPI/Camera.h"

namespace py = pybind11;

namespace zembrak_python::GenICam {

zembrak::CameraAPI::Camera* LibraryCameraOf(py::handle native, py::handle camera) {
    using zembrak::CameraAPI::Camera;
    // Looked up per call: the Python Camera class is registered after this binding's module step
    // and is found through the module rather than through its C++ type.
    py::object cameraClass = py::getattr(native, "Camera", py::none());
    if (cameraClass.is_none() || !py::isinstance<py::type>(cameraClass) ||
        !py::isinstance(camera, cameraClass)) {
        throw py::type_error(
            "CameraInterface(): incompatible constructor arguments; camera must be a Camera, not " +
            std::string(py::str(py::type::handle_of(camera).attr("__name__"))));
    }
    // A class registered over the library Camera, or over a class derived from it, converts with
    // pybind11's own pointer adjustment.
    try {
        if (Camera* direct = camera.cast<Camera*>()) {
            return direct;
        }
    } catch (const py::cast_error&) {
    }
    // Otherwise the registered value is the module's camera record, whose first member is the
    // library Camera: its address is the record's address.
    auto* typeInfo = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cameraClass.ptr()));
    auto* instance = reinterpret_cast<py::detail::instance*>(camera.ptr());
    if (typeInfo == nullptr) {
        throw py::type_error("CameraInterface(): the Camera class is not a bound class");
    }
    auto valueAndHolder = instance->get_value_and_holder(typeInfo, false);
    if (!valueAndHolder || !valueAndHolder.holder_constructed() || valueAndHolder.value_ptr() == nullptr) {
        throw py::type_error("CameraInterface(): the Camera object is not initialised");
    }
    return static_cast<Camera*>(valueAndHolder.value_ptr());
}

}  // namespace zembrak_python::GenICam
