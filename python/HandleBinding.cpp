// Handle: filled in place by the DeviceManager lookups and read by Camera.connect. Python sees only the
// device ID (as raw bytes) and the camera family; a handle cannot be copied from Python.

#include <pybind11/pybind11.h>

#include <cstring>

#include "ZembrakCameraAPI/Handle.h"
#include "python/Docstrings.h"
#include "python/Registration.h"
#include "python/TypedObject.h"

namespace py = pybind11;

namespace zembrak_python {

void BindHandle(py::module_& m) {
    using zembrak::CameraAPI::Handle;
    py::class_<Handle>(m, "Handle", doc::handle::kClass)
        .def(py::init<>(), doc::handle::kInit)
        .def(
            "get_descriptor",
            [](const Handle& handle) -> OptionalBytes {
                const auto* descriptor = static_cast<const char*>(handle.GetDescriptor());
                if (descriptor == nullptr) {
                    return OptionalBytes(py::none());
                }
                // The descriptor buffer has a fixed size; never read past it, terminated or not.
                return OptionalBytes(py::bytes(descriptor, strnlen(descriptor, Handle::kDescriptorSize)));
            },
            doc::handle::kGetDescriptor)
        .def("get_interface_type", &Handle::GetInterfaceType, doc::handle::kGetInterfaceType);
}

}  // namespace zembrak_python
