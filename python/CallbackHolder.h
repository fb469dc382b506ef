#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "ZembrakCameraAPI/CameraTypes.h"

namespace zembrak::CameraAPI {
class Image;
}

namespace zembrak_python {

// A Python callable and the object handed back to it on every call. Its address is the user pointer the
// library stores beside a trampoline, so it must stay put and alive for as long as the library may call
// through it.
struct CallbackHolder {
    pybind11::object callback;
    pybind11::object param;
    // The Python camera that registered it, so that a setter can tell it runs inside this camera's own
    // device-event callback.
    const void* owner = nullptr;
};

// The owner of the device-event callback that the calling thread is running right now, or null.
const void* DeliveringDeviceEventFor();

// Frees a holder with the interpreter lock held: param first, then callback, then the record.
struct CallbackHolderDeleter {
    void operator()(CallbackHolder* holder) const;
};

using CallbackHolderPtr = std::unique_ptr<CallbackHolder, CallbackHolderDeleter>;

// With the interpreter lock held: frees an image-callback holder that the library has let go of, once no
// image trampoline is running any more (at once when none is). A trampoline that began before the
// library accepted the replacement may still be reading it; the last trampoline to end frees it then.
void RetireImageCallbackHolder(CallbackHolderPtr holder);

// The plain functions registered with the library. They run on the library's worker threads, take the
// interpreter lock themselves, and never let anything escape into the library: whatever the callable
// raises is reported through sys.unraisablehook with the callable as context. They take their own
// references to the callable and its param before the call, so a callable that replaces its own
// registration (and so frees the holder) runs on safely.
//
// The image handed to an image callable is a Python Image of its own, holding that frame: the callable
// may keep it, or views of it, for as long as it likes. The frame's buffers are moved to it, not
// copied; when the callable kept nothing, they go back to the library's image for the next frame.
void ImageCallbackTrampoline(zembrak::CameraAPI::Image* image, void* user);
void DeviceEventCallbackTrampoline(zembrak::CameraAPI::SeverityLevel severity,
                                   zembrak::CameraAPI::DeviceEvent event, char* message, void* user);

}  // namespace zembrak_python
