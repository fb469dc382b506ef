#pragma once

#include <pybind11/pybind11.h>

namespace zembrak::CameraAPI {
class Camera;
}

namespace zembrak_python::GenICam {

// The library Camera inside a Python Camera object. `native` is the _native module, whose attribute
// "Camera" is the Python class; anything that is not an initialised instance of it (None included)
// raises TypeError.
zembrak::CameraAPI::Camera* LibraryCameraOf(pybind11::handle native, pybind11::handle camera);

}  // namespace zembrak_python::GenICam
