#include "python/PyCamera.h"

#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;

// Guarded by the interpreter lock.
std::unordered_set<PyCamera*>& LiveCameras() {
    static auto* cameras = new std::unordered_set<PyCamera*>();
    return *cameras;
}

CallbackHolderPtr NewHolder(const py::object& callback, const py::object& param, const void* owner) {
    if (!PyCallable_Check(callback.ptr())) {
        throw py::type_error("callback must be a Python function or None");
    }
    return CallbackHolderPtr(new CallbackHolder{callback, param, owner});
}

}  // namespace

PyCamera::PyCamera() {
    LiveCameras().insert(this);
}

PyCamera::~PyCamera() {
    LiveCameras().erase(this);
    if (!UnregisterCallbacks()) {
        // Leaked on purpose: a small, bounded loss instead of a library thread calling freed memory.
        static_cast<void>(imageCallback_.release());
        static_cast<void>(deviceEventCallback_.release());
        return;
    }
    RetireImageCallbackHolder(std::move(imageCallback_));
    deviceEventCallback_.reset();
    // The library camera goes with this record, with the interpreter lock held: whatever thread it still
    // has to end must not be left waiting for that lock. This may run on the camera's own callback or
    // event thread (the callable dropped the last reference); the library ends that thread without
    // joining it.
    py::gil_scoped_release unlocked;
    camera.Disconnect();
}

bool PyCamera::UnregisterCallbacks() {
    const bool withImageCallback = imageCallback_ != nullptr;
    bool unregistered = true;
    py::gil_scoped_release unlocked;
    const zembrak::platform::MutexLock serial(deviceEventSetter_);
    // Results are of no use here. An exception means the library could not join one of its threads
    // (this runs on the camera's own callback or event thread): that thread may still call through
    // the holders.
    const auto ignoring = [&unregistered](auto&& call) {
        try {
            call();
        } catch (...) {
            unregistered = false;
        }
    };
    ignoring([&] {
        if (withImageCallback && camera.IsConnected()) {
            camera.Stop();
        }
    });
    ignoring([&] { camera.SetImageCallback(nullptr, nullptr); });
    ignoring([&] { camera.SetDeviceEventCallback(nullptr, nullptr); });
    return unregistered;
}

void PyCamera::QuiesceAll() {
    // Each camera's Python object is held for the loop, which lets the interpreter lock go: another
    // thread dropping the last reference meanwhile must not destroy a camera still in use here.
    std::vector<std::pair<PyCamera*, py::object>> cameras;
    for (PyCamera* camera : LiveCameras()) {
        const py::handle registered =
            py::detail::get_object_handle(camera, py::detail::get_type_info(typeid(PyCamera)));
        cameras.emplace_back(camera, py::reinterpret_borrow<py::object>(registered));
    }
    for (auto& [camera, keeper] : cameras) {
        camera->UnregisterCallbacks();
    }
}

api::Error PyCamera::SetImageCallback(const py::object& callback, const py::object& param) {
    if (callback.is_none()) {
        api::Error result = camera.SetImageCallback(nullptr, nullptr);
        if (result.GetType() == api::ZBK_OK) {
            RetireImageCallbackHolder(std::move(imageCallback_));
        }
        return result;
    }
    CallbackHolderPtr holder = NewHolder(callback, param, this);
    api::Error result = camera.SetImageCallback(&ImageCallbackTrampoline, holder.get());
    if (result.GetType() == api::ZBK_OK) {
        // The library let the old one go; a trampoline that began with it may still be reading it.
        std::swap(imageCallback_, holder);
        RetireImageCallbackHolder(std::move(holder));
    }
    return result;
}

std::optional<std::string> PyCamera::CopyXML(bool reload) {
    {
        const zembrak::platform::MutexLock guard(xmlLock_);
        if (connectionChanges_ > 0) {
            return std::nullopt;
        }
        ++xmlCopies_;
    }
    std::optional<std::string> text;
    {
        const zembrak::platform::MutexLock copying(xmlCopy_);
        if (const char* held = camera.GetXML(reload); held != nullptr) {
            text.emplace(held);
        }
    }
    const zembrak::platform::MutexLock guard(xmlLock_);
    if (--xmlCopies_ == 0) {
        xmlIdle_.notify_all();
    }
    return text;
}

api::Error PyCamera::SetDeviceEventCallback(const py::object& callback, const py::object& param) {
    CallbackHolderPtr holder;
    if (!callback.is_none()) {
        holder = NewHolder(callback, param, this);
    }
    // Called from inside this camera's own device-event callback, the setter must not wait for another
    // thread's setter call: that call is joining the very thread this one runs on.
    const bool onOwnEventThread = DeliveringDeviceEventFor() == this;
    api::Error result;
    {
        py::gil_scoped_release unlocked;
        if (onOwnEventThread) {
            if (!deviceEventSetter_.try_lock()) {
                // The other call replaces the callback and ends this thread's deliveries anyway.
                return api::ZBK_ERROR_INVALID_OPERATION;
            }
        } else {
            deviceEventSetter_.lock();
        }
        const zembrak::platform::MutexLock serial(deviceEventSetter_, std::adopt_lock);
        result = holder ? camera.SetDeviceEventCallback(&DeviceEventCallbackTrampoline, holder.get())
                        : camera.SetDeviceEventCallback(nullptr, nullptr);
        if (result.GetType() == api::ZBK_OK) {
            // Swapped under the setter's lock; the holders themselves are freed with the interpreter
            // lock, after this block.
            std::swap(deviceEventCallback_, holder);
        }
    }
    return result;
}

}  // namespace zembrak_python
