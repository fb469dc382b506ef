#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/Error.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"
#include "python/CallbackHolder.h"

namespace zembrak_python {

// The record behind a Python Camera: the library camera and the holders whose addresses the library
// keeps as user pointers of its two callbacks. A holder is freed only after the library has accepted
// its replacement or removal, and an image-callback holder only once no image trampoline that may have
// begun with it is still running, so no library thread can reach a freed one.
class PyCamera {
public:
    // Both with the interpreter lock held: every live camera is known, for the quiescing at exit.
    PyCamera();
    // Entered with the interpreter lock held: lets it go while the library joins its callback and event
    // threads (whose trampolines may be waiting for that lock), then frees the holders and disconnects.
    // May run on the camera's own callback or event thread, when a callable drops the last reference.
    ~PyCamera();

    PyCamera(const PyCamera&) = delete;
    PyCamera& operator=(const PyCamera&) = delete;

    // Both run with the interpreter lock held on entry. The image-callback setter keeps it throughout
    // (the library only stores the pair or refuses while another thread's stop is ending the callback
    // thread); it is accepted inside, or right after, a callback that stopped its own camera. The
    // device-event setter lets it go around the library call, which joins the event thread.
    // Inside this camera's own device-event callback the device-event setter works too (the library
    // ends the calling thread instead of joining it), but answers ZBK_ERROR_INVALID_OPERATION when
    // another thread is changing the callback at that moment.
    zembrak::CameraAPI::Error SetImageCallback(const pybind11::object& callback,
                                               const pybind11::object& param);
    zembrak::CameraAPI::Error SetDeviceEventCallback(const pybind11::object& callback,
                                                     const pybind11::object& param);

    // The library's description text copied, None when there is none. Entered without the interpreter
    // lock. The text the library hands out dies with a disconnect or a reload on another thread, so
    // copies, reloads and connection changes are kept apart: a copy during a connect or disconnect
    // answers None, as on a camera without a connection.
    std::optional<std::string> CopyXML(bool reload);
    // Runs a Connect or Disconnect of the library camera once no copy of the description is under way.
    // Entered without the interpreter lock.
    template <class Operation>
    zembrak::CameraAPI::Error ChangeConnection(Operation&& operation) {
        {
            zembrak::platform::MutexLock lock(xmlLock_);
            ++connectionChanges_;
            lock.Wait(xmlIdle_, [this]() ZBK_REQUIRES(xmlLock_) { return xmlCopies_ == 0; });
        }
        zembrak::CameraAPI::Error result = operation(camera);
        const zembrak::platform::MutexLock guard(xmlLock_);
        --connectionChanges_;
        return result;
    }

    // Run from an atexit hook, with the interpreter lock held: stops every camera's callback delivery
    // while library threads can still take the interpreter lock. Once the interpreter is finalizing, a
    // library thread that tries to would be ended inside the library. The holders stay stored.
    static void QuiesceAll();

    // First member: GenICam.CameraInterface works on its address.
    zembrak::CameraAPI::Camera camera;

private:
    // Stops acquisition when an image callback is set and unregisters both callbacks; with the
    // interpreter lock released. False when the library threw (it could not join one of its threads).
    bool UnregisterCallbacks();

    CallbackHolderPtr imageCallback_;
    // Two threads in the device-event setter each let the interpreter lock go; this keeps the stored
    // holder the one the library holds. Taken only without the interpreter lock.
    zembrak::platform::Mutex deviceEventSetter_{zembrak::platform::LockLevel::PythonDeviceEvents};
    CallbackHolderPtr deviceEventCallback_ ZBK_GUARDED_BY(deviceEventSetter_);
    // Guards the two counts; both taken only without the interpreter lock. One copy of the description at
    // a time (a reload frees the text another copy would read): xmlCopy_ guards the library call, no field.
    zembrak::platform::Mutex xmlLock_{zembrak::platform::LockLevel::PythonXMLCount};
    std::condition_variable xmlIdle_;
    int xmlCopies_ ZBK_GUARDED_BY(xmlLock_) = 0;
    int connectionChanges_ ZBK_GUARDED_BY(xmlLock_) = 0;
    zembrak::platform::Mutex xmlCopy_{zembrak::platform::LockLevel::PythonXMLCopy};
};

}  // namespace zembrak_python
