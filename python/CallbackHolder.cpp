#include "python/CallbackHolder.h"

#include <exception>

#include "ZembrakCameraAPI/Image.h"
#include "python/ImageViews.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;

void ReportUnraisable(PyObject* type, const char* text, const py::object& context) {
    PyErr_SetString(type, text);
    PyErr_WriteUnraisable(context.ptr());
}

// Runs `call` under the interpreter lock on any thread; nothing it raises leaves this function.
template <typename Call>
void CallGuarded(const CallbackHolder& holder, const char* unknownText, Call&& call) {
    try {
        call();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable(holder.callback);
    } catch (const std::exception& e) {
        ReportUnraisable(PyExc_RuntimeError, e.what(), holder.callback);
    } catch (...) {
        ReportUnraisable(PyExc_RuntimeError, unknownText, holder.callback);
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

void ImageCallbackTrampoline(api::Image* image, void* user) {
    if (user == nullptr) {
        return;
    }
    const auto& holder = *static_cast<const CallbackHolder*>(user);
    py::gil_scoped_acquire locked;
    CallGuarded(holder, "Unknown exception in image callback", [&] {
        py::object wrapped = py::cast(image, py::return_value_policy::reference);
        holder.callback(wrapped, holder.param);
    });
    if (image != nullptr) {
        // The library reuses (and at the end frees) this image. A NumPy view the callable kept beyond
        // the call keeps this frame's buffers; the library goes on with a copy of them.
        try {
            ImageViews::DetachViewedBuffers(*image);
        } catch (const std::exception& e) {
            ReportUnraisable(PyExc_RuntimeError, e.what(), holder.callback);
        }
    }
}

void DeviceEventCallbackTrampoline(api::SeverityLevel severity, api::DeviceEvent event, char* message,
                                   void* user) {
    if (user == nullptr) {
        return;
    }
    const auto& holder = *static_cast<const CallbackHolder*>(user);
    py::gil_scoped_acquire locked;
    CallGuarded(holder, "Unknown exception in device event callback", [&] {
        py::object text = py::none();
        if (message != nullptr) {
            text = py::reinterpret_steal<py::object>(PyUnicode_FromString(message));
            if (!text) {
                throw py::error_already_set();
            }
        }
        holder.callback(py::cast(severity), py::cast(event), text, holder.param);
    });
}

}  // namespace zembrak_python
