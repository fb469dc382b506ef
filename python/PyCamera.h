#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/Error.h"
#include "python/CallbackHolder.h"

namespace zembrak_python {

// The record behind a Python Camera: the library camera and the holders whose addresses the library
// keeps as user pointers of its two callbacks. A holder is freed only after the library has accepted
// its replacement or removal, so no library thread can reach a freed one.
class PyCamera {
public:
    PyCamera() = default;
    // Entered with the interpreter lock held: lets it go while the library joins its callback and event
    // threads (whose trampolines may be waiting for that lock), then frees the holders.
    ~PyCamera();

    PyCamera(const PyCamera&) = delete;
    PyCamera& operator=(const PyCamera&) = delete;

    // Both run with the interpreter lock held on entry. The image-callback setter keeps it throughout
    // (the library only stores the pair or refuses); the device-event setter lets it go around the
    // library call, which joins the event thread.
    zembrak::CameraAPI::Error SetImageCallback(const pybind11::object& callback,
                                               const pybind11::object& param);
    zembrak::CameraAPI::Error SetDeviceEventCallback(const pybind11::object& callback,
                                                     const pybind11::object& param);

    // First member: GenICam.CameraInterface works on its address.
    zembrak::CameraAPI::Camera camera;

private:
    CallbackHolderPtr imageCallback_;
    CallbackHolderPtr deviceEventCallback_;
    // Two threads in the device-event setter each let the interpreter lock go; this keeps the stored
    // holder the one the library holds. Taken only without the interpreter lock.
    std::mutex deviceEventSetter_;
};

}  // namespace zembrak_python
