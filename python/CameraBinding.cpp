// Camera: each method converts its arguments with the interpreter lock held and lets the lock go only
// around the library call that can block on the device or on one of the camera's threads. Library
// failures come back as Error values; only argument checks raise.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/Statistics.h"
#include "python/BufferRequest.h"
#include "python/Docstrings.h"
#include "python/ImageGuard.h"
#include "python/ImageViews.h"
#include "python/PyCamera.h"
#include "python/Registration.h"
#include "python/TypedObject.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;
using api::Error;

// Texts of the ValueErrors that CheckedByteCount raises for the memory and firmware calls.
constexpr const char* kNotContiguous = "Buffer must be C-contiguous";
constexpr const char* kBadItemSize = "Buffer item size must be greater than zero";
constexpr const char* kMemoryTooLarge = "Buffer size must be less than or equal to unsigned int max";
constexpr const char* kFirmwareTooLarge = "Firmware data size must be less than or equal to int max";

// What the two setters take; PyCamera checks that a callback is callable or None.
using ImageCallbackArgument =
    TypedObject<"Optional[Callable[[ZembrakCameraAPI._native.Image, object], object]]">;
using DeviceEventCallbackArgument = TypedObject<
    "Optional[Callable[[ZembrakCameraAPI._native.SeverityLevel, ZembrakCameraAPI._native.DeviceEvent, "
    "Optional[str], object], object]]">;

// Checked byte count of a buffer argument: contiguous, and at most `limit` bytes.
uint64_t CheckedByteCount(const BufferRequest& request, uint64_t limit, const char* tooLarge) {
    // Must pass before the bytes are used as one flat block: with gaps between items, the item
    // count times the item size would not describe the memory that the buffer really covers.
    request.RequireCContiguous(kNotContiguous);
    // `tooLarge` doubles as the overflow text, so a size beyond 64 bits and one merely above
    // `limit` raise the same message.
    const uint64_t count = request.ByteCount(kBadItemSize, tooLarge);
    // The callers narrow the count to the library's own size type, so `limit` must not exceed that
    // type's maximum. For the memory calls 4,294,967,295 bytes still pass and 4,294,967,296 raise.
    if (count > limit) {
        throw py::value_error(tooLarge);
    }
    return count;
}

// Has the library write straight into the caller's buffer, with no copy in between; the request
// keeps that memory in place while other Python threads run.
Error ReadMemory(PyCamera& self, unsigned address, const py::buffer& value) {
    const BufferRequest request(value);
    // BufferRequest asks only for read access, so a read-only exporter such as bytes gets this far
    // and has to be turned away here.
    if (request.ReadOnly()) {
        throw py::type_error("Buffer must be writable");
    }
    const uint64_t count = CheckedByteCount(request, std::numeric_limits<uint32_t>::max(), kMemoryTooLarge);
    const auto bytes = request.WritableBytes(count);
    // Declared after `request`, so it is destroyed first: the interpreter lock is back before the
    // buffer is released, which needs it.
    py::gil_scoped_release unlocked;
    return self.camera.ReadMemory(address, bytes.data(), static_cast<unsigned>(count));
}

Error WriteMemory(PyCamera& self, unsigned address, const py::buffer& value) {
    const BufferRequest request(value);
    const uint64_t count = CheckedByteCount(request, std::numeric_limits<uint32_t>::max(), kMemoryTooLarge);
    // The library takes a mutable pointer but only reads through it.
    auto* bytes = const_cast<unsigned char*>(request.Bytes(count).data());
    // Here too the lock must return before `request` ends, hence the order of the declarations.
    py::gil_scoped_release unlocked;
    return self.camera.WriteMemory(address, bytes, static_cast<unsigned>(count));
}

Error UpdateFirmware(PyCamera& self, const py::buffer& data) {
    const BufferRequest request(data);
    // The library takes this size as an int, so the limit is 2,147,483,647 bytes, half that of the
    // memory calls.
    const uint64_t count = CheckedByteCount(request, std::numeric_limits<int32_t>::max(), kFirmwareTooLarge);
    auto* bytes = const_cast<unsigned char*>(request.Bytes(count).data());
    py::gil_scoped_release unlocked;
    return self.camera.UpdateFirmware(bytes, static_cast<int>(count));
}

// A frame type no fill ever leaves behind: a stand-in that still has it was not filled (a camera with
// an image callback answers ZBK_OK without touching the image).
constexpr auto kNotFilled = static_cast<api::FrameType>(0x7A5A5A5A);

// Gives ImageViews::Refill two functions: the first fills whichever image it is handed, the second
// judges from the result and the frame type whether a frame really arrived. The guard is taken
// first and lasts until the refill is over.
Error GetImage(PyCamera& self, api::Image& image, unsigned timeout) {
    const ImageGuard guard("Camera.get_image", {{&image, ImageGuard::Use::Write, "image"}});
    // Views taken before the call keep the bytes they show.
    return ImageViews::Refill(
        image,
        [&](api::Image& target) {
            // Only an image other than the caller's gets the mark, so a call that fills nothing
            // does not leave kNotFilled in the caller's own image.
            if (&target != &image) {
                target.frame_type = kNotFilled;
            }
            // Let go only now, so the mark above is written with the lock held, and taken again as
            // soon as the library call returns.
            py::gil_scoped_release unlocked;
            return self.camera.GetImage(&target, timeout);
        },
        [](Error& result, const api::Image& target) {
            // An incomplete frame counts as filled as well. The result alone is not enough, since
            // ZBK_OK can come back with the mark still in place.
            const int type = result.GetType();
            return (type == api::ZBK_OK || type == api::ZBK_ERROR_INCOMPLETE_IMAGE) &&
                   target.frame_type != kNotFilled;
        });
}

// Takes its own copy of the text without the interpreter lock, then builds the Python str with the
// lock held.
OptionalStr GetXML(PyCamera& self, bool forceUpdate) {
    std::optional<std::string> text;
    {
        // The inner block ends the release before any Python object is made below.
        py::gil_scoped_release unlocked;
        text = self.CopyXML(forceUpdate);
    }
    // No text becomes None, while an empty text still decodes to an empty str.
    if (!text) {
        return OptionalStr(py::none());
    }
    // The new reference is taken over without another increment. Strict decoding returns null on
    // malformed UTF-8 and leaves a Python error set, which the check below throws on.
    auto decoded = py::reinterpret_steal<OptionalStr>(
        PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "strict"));
    if (!decoded) {
        throw py::error_already_set();
    }
    return decoded;
}

// The binding's own copy of a password (the argument converted from str) is wiped before pybind11 frees
// it. The Python str object itself is immutable and stays the caller's.
void WipeText(std::string& text) {
    ::explicit_bzero(text.data(), text.capacity());
    // Comes after the overwrite because clear() alone only sets the length to zero and leaves the
    // characters in memory.
    text.clear();
}

}  // namespace

// Registers the Python methods of Camera. Where Release() is given, pybind11 converts the
// arguments before the lock is dropped and the result after it is back, so those lambdas must not
// touch Python objects. Methods that handle buffers, callables or Python strings do without it
// and, where they need to, drop the lock themselves.
void BindCamera(py::module_& m) {
    using Release = py::call_guard<py::gil_scoped_release>;
    py::class_<PyCamera>(m, "Camera", doc::camera::kClass)
        .def(py::init<>(), doc::camera::kInit)
        .def(
            "connect",
            [](PyCamera& self, api::Handle& handle, api::AccessMode mode) {
                // pybind11 tries overloads in the order of their definition: connect(handle) lands
                // here with AM_CONTROL, and a call with a user and a password falls through to the
                // next one.
                return self.ChangeConnection(
                    [&](api::Camera& camera) { return camera.Connect(&handle, mode); });
            },
            py::arg("handle"), py::arg("access_mode") = api::AM_CONTROL, Release(), doc::camera::kConnect)
        .def(
            "connect",
            [](PyCamera& self, api::Handle& handle, const std::string& user, std::string& password) {
                const api::Error result = self.ChangeConnection([&](api::Camera& camera) {
                    return camera.Connect(&handle, user.c_str(), password.c_str());
                });
                // Wiped only once the connect has returned, since the library is given a pointer
                // into this string. The non-const reference parameter lets the wipe reach the
                // converted argument itself instead of a further copy.
                WipeText(password);
                return result;
            },
            py::arg("handle"), py::arg("user_id"), py::arg("user_pw"), Release(),
            doc::camera::kConnectWithCredentials)
        .def(
            "disconnect",
            [](PyCamera& self) {
                // Takes the same route through ChangeConnection as both connect overloads, whereas
                // start and stop call the library camera directly.
                return self.ChangeConnection([](api::Camera& camera) { return camera.Disconnect(); });
            },
            Release(), doc::camera::kDisconnect)
        .def(
            "is_connected", [](PyCamera& self) { return self.camera.IsConnected(); },
            doc::camera::kIsConnected)
        .def(
            "get_interface_type", [](PyCamera& self) { return self.camera.GetInterfaceType(); },
            doc::camera::kGetInterfaceType)
        .def(
            "start", [](PyCamera& self) { return self.camera.Start(); }, Release(), doc::camera::kStart)
        .def(
            "stop", [](PyCamera& self) { return self.camera.Stop(); }, Release(), doc::camera::kStop)
        .def("get_image", &GetImage, py::arg("image"), py::arg("timeout") = 500u, doc::camera::kGetImage)
        .def(
            "set_image_callback",
            [](PyCamera& self, const ImageCallbackArgument& callback, const py::object& param) {
                // Bound without Release(), because handling the callable and `param` touches
                // Python reference counts.
                return self.SetImageCallback(callback, param);
            },
            py::arg("callback"), py::arg("param") = py::none(), doc::camera::kSetImageCallback)
        .def("get_xml", &GetXML, py::arg("force_update") = false, doc::camera::kGetXML)
        .def(
            "read_register",
            [](PyCamera& self, unsigned address) {
                // Starts at 0 so that the returned tuple holds a defined number even when the read
                // fails without storing one; the caller has to look at the Error first.
                unsigned value = 0;
                Error error;
                {
                    py::gil_scoped_release unlocked;
                    error = self.camera.ReadRegister(address, &value);
                }
                return std::tuple<Error, unsigned>(std::move(error), value);
            },
            py::arg("address"), doc::camera::kReadRegister)
        .def(
            "write_register",
            [](PyCamera& self, unsigned address, unsigned value) {
                return self.camera.WriteRegister(address, value);
            },
            py::arg("address"), py::arg("value"), Release(), doc::camera::kWriteRegister)
        .def("read_memory", &ReadMemory, py::arg("address"), py::arg("value"), doc::camera::kReadMemory)
        .def("write_memory", &WriteMemory, py::arg("address"), py::arg("value"), doc::camera::kWriteMemory)
        .def(
            "set_device_event_callback",
            [](PyCamera& self, const DeviceEventCallbackArgument& callback, const py::object& param) {
                // Runs with the lock held for the same reason as set_image_callback.
                return self.SetDeviceEventCallback(callback, param);
            },
            py::arg("callback"), py::arg("param") = py::none(), doc::camera::kSetDeviceEventCallback)
        .def(
            "set_buffer_mode",
            [](PyCamera& self, api::BufferMode mode, int count) {
                return self.camera.SetBufferMode(mode, count);
            },
            py::arg("buffer_mode"), py::arg("num_buffers"), Release(), doc::camera::kSetBufferMode)
        .def(
            "get_buffer_mode",
            [](PyCamera& self) {
                // Both outputs get defined values first, as they are returned beside the Error
                // whether or not the call succeeded.
                auto mode = static_cast<api::BufferMode>(0);
                int count = 0;
                Error error = self.camera.GetBufferMode(mode, count);
                return std::tuple<Error, api::BufferMode, int>(std::move(error), mode, count);
            },
            doc::camera::kGetBufferMode)
        .def("update_firmware", &UpdateFirmware, py::arg("data"), doc::camera::kUpdateFirmware)
        .def(
            "get_statistics",
            [](PyCamera& self, api::Statistics& statistics) { return self.camera.GetStatistics(statistics); },
            py::arg("statistics"), Release(), doc::camera::kGetStatistics);
    // Before finalization, while the camera threads can still deliver into Python and be joined.
    py::module_::import("atexit").attr("register")(py::cpp_function(&PyCamera::QuiesceAll));
}

}  // namespace zembrak_python
