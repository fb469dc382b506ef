#include "python/CallbackHolder.h"

#include <exception>
#include <utility>
#include <vector>

#include "ZembrakCameraAPI/Image.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;

void ReportUnraisable(PyObject* type, const char* text, const py::object& context) {
    PyErr_SetString(type, text);
    PyErr_WriteUnraisable(context.ptr());
}

// Only the owner is remembered: the holder itself may be freed by the callback it calls.
thread_local const void* deliveringDeviceEventFor = nullptr;

// Both guarded by the interpreter lock: image trampolines between taking the lock and their end, and the
// replaced holders they keep alive.
int imageDeliveries = 0;

std::vector<CallbackHolderPtr>& RetiredImageHolders() {
    static auto* retired = new std::vector<CallbackHolderPtr>();
    return *retired;
}

// Counts an image trampoline from the moment it holds the interpreter lock; the last one to end frees the
// retired holders, with the lock still held.
class ImageDelivery {
public:
    ImageDelivery() { ++imageDeliveries; }
    ~ImageDelivery() {
        if (--imageDeliveries == 0) {
            std::vector<CallbackHolderPtr> retired = std::move(RetiredImageHolders());
            RetiredImageHolders().clear();
        }
    }
    ImageDelivery(const ImageDelivery&) = delete;
    ImageDelivery& operator=(const ImageDelivery&) = delete;
};

// Runs `call` under the interpreter lock on any thread; nothing it raises leaves this function. Reports
// name `callback`, the reference taken before the call, not the holder, which the call may free.
template <typename Call>
void CallGuarded(const py::object& callback, const char* unknownText, Call&& call) {
    try {
        call();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable(callback);
    } catch (const std::exception& e) {
        ReportUnraisable(PyExc_RuntimeError, e.what(), callback);
    } catch (...) {
        ReportUnraisable(PyExc_RuntimeError, unknownText, callback);
    }
}

}  // namespace

void CallbackHolderDeleter::operator()(CallbackHolder* holder) const {
    if (holder == nullptr) {
        return;
    }
    holder->param = py::object();
    holder->callback = py::object();
    delete holder;
}

const void* DeliveringDeviceEventFor() {
    return deliveringDeviceEventFor;
}

void RetireImageCallbackHolder(CallbackHolderPtr holder) {
    if (!holder) {
        return;
    }
    if (imageDeliveries == 0) {
        return;  // freed here
    }
    RetiredImageHolders().push_back(std::move(holder));
}

void ImageCallbackTrampoline(api::Image* image, void* user) {
    if (user == nullptr) {
        return;
    }
    const auto& holder = *static_cast<const CallbackHolder*>(user);
    py::gil_scoped_acquire locked;
    const ImageDelivery delivery;
    const py::object callback = holder.callback;
    const py::object param = holder.param;
    py::object frame = py::none();
    CallGuarded(callback, "Unknown exception in image callback", [&] {
        if (image != nullptr) {
            // A Python-owned image of this frame: moved, so it costs no copy, and valid for as long as
            // the callable keeps it.
            frame = py::cast(std::move(*image), py::return_value_policy::move);
        }
        callback(frame, param);
    });
    // Kept by nobody but this function (a view would hold it too): the buffers go back for reuse.
    if (image != nullptr && frame.ref_count() == 1) {
        *image = std::move(frame.cast<api::Image&>());
    }
}

void DeviceEventCallbackTrampoline(api::SeverityLevel severity, api::DeviceEvent event, char* message,
                                   void* user) {
    if (user == nullptr) {
        return;
    }
    const auto* holder = static_cast<const CallbackHolder*>(user);
    py::gil_scoped_acquire locked;
    const py::object callback = holder->callback;
    const py::object param = holder->param;
    const void* outer = deliveringDeviceEventFor;
    deliveringDeviceEventFor = holder->owner;
    CallGuarded(callback, "Unknown exception in device event callback", [&] {
        py::object text = py::none();
        if (message != nullptr) {
            text = py::reinterpret_steal<py::object>(PyUnicode_FromString(message));
            if (!text) {
                throw py::error_already_set();
            }
        }
        callback(py::cast(severity), py::cast(event), text, param);
    });
    deliveringDeviceEventFor = outer;
}

}  // namespace zembrak_python
