// DeviceManager: camera discovery, handles, information records and ForceIP. Library failures come back
// as Error objects; only wrong argument types and texts with NUL characters raise. Calls that wait on the
// network (discovery, handle lookups, information queries, ForceIP) release the interpreter lock around
// the library call.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>

#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/GEVCameraInfo.h"
#include "ZembrakCameraAPI/HXSCameraInfo.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/HostControllerInfo.h"
#include "ZembrakCameraAPI/JWDCameraInfo.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/U3VCameraInfo.h"
#include "ZembrakCameraAPI/ZU3CameraInfo.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"
#include "python/Docstrings.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using namespace zembrak::CameraAPI;
using OptionalText = std::optional<std::string>;

// Update rebuilds the camera list that every other operation reads, and it runs without the interpreter
// lock, so another Python thread could reach the same manager meanwhile. The library leaves keeping such
// calls apart to its caller; this lock does it per Python object. It is never waited for while the
// interpreter lock is held, so a thread inside the library can always take the interpreter lock back.
class SerializedDeviceManager {
public:
    // The order of the two locals matters. The interpreter lock is dropped before waiting for
    // mutex_, and on return mutex_ is unlocked before the interpreter lock is taken back, because
    // destructors run in reverse. Swapping them would hold mutex_ while waiting for the
    // interpreter. The callable runs without the interpreter lock and must not touch Python
    // objects.
    template <typename Call>
    Error Released(Call&& call) {
        py::gil_scoped_release release;
        const zembrak::platform::MutexLock guard(mutex_);
        return call(manager_);
    }

    // For short library calls that do not wait on the network: the callable runs with the
    // interpreter lock held, which avoids a release and reacquire when mutex_ is free.
    template <typename Call>
    Error Held(Call&& call) {
        // A free mutex is taken at once. If another thread is inside the library, for example in a
        // discovery of about a second, the interpreter lock is released for the wait, so that
        // thread can finish and other Python threads keep running.
        if (!mutex_.try_lock()) {
            py::gil_scoped_release release;
            mutex_.lock();
        }
        // Both paths arrive here owning mutex_, so the guard adopts it instead of locking again.
        // It unlocks on return and also when the call throws.
        const zembrak::platform::MutexLock guard(mutex_, std::adopt_lock);
        return call(manager_);
    }

private:
    zembrak::platform::Mutex mutex_{zembrak::platform::LockLevel::PythonDeviceManager};
    // Declared after mutex_, so it is destroyed first, while the mutex still exists. It is reached
    // through Released and Held, which pass it to the callable with mutex_ held.
    DeviceManager manager_ ZBK_GUARDED_BY(mutex_);
};

// The library reads NUL-terminated texts: one with a NUL inside would silently stand for its first part
// (an address "198.18.0.7\0..." for 198.18.0.7, a password for its beginning).
const char* Text(const std::string& text, const char* name) {
    // A Python str may hold NUL characters and std::string keeps them with its full length, so
    // find sees one that c_str() readers would stop at. The argument name in the message tells the
    // caller which text was refused.
    if (text.find('\0') != std::string::npos) {
        throw py::value_error(std::string(name) + " must not contain NUL characters");
    }
    // The pointer refers to the caller's string and is valid as long as that string is. In the
    // bindings below, pybind11 keeps the converted argument until the lambda returns, which covers
    // the library call.
    return text.c_str();
}

// None becomes a null pointer, which lets the library choose the value. An empty str is not None:
// it is passed on as a text of length 0.
const char* TextOrNull(const OptionalText& text, const char* name) {
    return text ? Text(*text, name) : nullptr;
}

// get_gev/jwd/hxs_camera_info: one library routine per record type, the adapter record optional.
template <typename Record>
Error NetworkCameraInfo(SerializedDeviceManager& self, unsigned index, Record& info,
                        NetworkAdapterInfo* adapter) {
    // The type of the info pointer selects the GetCameraInfo overload. The adapter is a pointer so
    // that None arrives as null, while the record is a reference, for which pybind11 refuses None
    // with TypeError.
    return self.Released([&](DeviceManager& dm) { return dm.GetCameraInfo(index, &info, adapter); });
}

}  // namespace

void BindDeviceManager(py::module_& m) {
    // Python's DeviceManager is the wrapper, not the library class, so its calls pass through the
    // per-object lock.
    py::class_<SerializedDeviceManager>(m, "DeviceManager", doc::device_manager::kClass)
        .def(py::init<>(), doc::device_manager::kInit)
        .def(
            "update",
            [](SerializedDeviceManager& self) {
                return self.Released([](DeviceManager& dm) { return dm.Update(); });
            },
            doc::device_manager::kUpdate)
        .def(
            "get_number_of_cameras",
            [](SerializedDeviceManager& self) {
                // Starts at 0 so that the tuple holds a defined count even when the call fails
                // without writing one.
                unsigned count = 0;
                Error error = self.Held([&](DeviceManager& dm) { return dm.GetNumberOfCameras(&count); });
                return std::tuple<Error, unsigned>(std::move(error), count);
            },
            doc::device_manager::kGetNumberOfCameras)
        .def(
            "get_camera_handle",
            [](SerializedDeviceManager& self, unsigned index, Handle& handle) {
                // The handle is filled in place, through the reference to the caller's Python
                // object. None cannot bind to that reference, so it raises TypeError before any
                // lock is taken.
                return self.Released([&](DeviceManager& dm) { return dm.GetCameraHandle(index, &handle); });
            },
            py::arg("index"), py::arg("handle"), doc::device_manager::kGetCameraHandle)
        .def(
            "get_camera_handle_by_serial",
            [](SerializedDeviceManager& self, const std::string& serial, Handle& handle) {
                // Checked before Released, so a bad text raises at once and does not first wait
                // for a running discovery.
                const char* text = Text(serial, "serial");
                return self.Released(
                    [&](DeviceManager& dm) { return dm.GetCameraHandleBySerial(text, &handle); });
            },
            py::arg("serial"), py::arg("handle"), doc::device_manager::kGetCameraHandleBySerial)
        .def(
            "get_camera_handle_by_ip_address",
            [](SerializedDeviceManager& self, const std::string& ipAddress, Handle& handle) {
                const char* text = Text(ipAddress, "ip_address");
                return self.Released(
                    [&](DeviceManager& dm) { return dm.GetCameraHandleByIPAddress(text, &handle); });
            },
            py::arg("ip_address"), py::arg("handle"), doc::device_manager::kGetCameraHandleByIPAddress)
        .def(
            "get_camera_info",
            [](SerializedDeviceManager& self, unsigned index, CameraInfo& info) {
                return self.Released([&](DeviceManager& dm) { return dm.GetCameraInfo(index, &info); });
            },
            py::arg("index"), py::arg("camera_info"), doc::device_manager::kGetCameraInfo)
        .def("get_gev_camera_info", &NetworkCameraInfo<GEVCameraInfo>, py::arg("index"),
             py::arg("gev_camera_info"), py::arg("adapter_info"), doc::device_manager::kGetGEVCameraInfo)
        .def(
            "get_u3v_camera_info",
            [](SerializedDeviceManager& self, unsigned index, U3VCameraInfo& info, HostControllerInfo& host) {
                // Uses Held because this call has no network wait: its documented answer is a
                // fixed ZBK_ERROR_NOT_IMPLEMENTED.
                return self.Held([&](DeviceManager& dm) { return dm.GetCameraInfo(index, &info, &host); });
            },
            py::arg("index"), py::arg("u3v_camera_info"), py::arg("host_controller_info"),
            doc::device_manager::kGetU3VCameraInfo)
        .def(
            "get_zu3_camera_info",
            [](SerializedDeviceManager& self, unsigned index, ZU3CameraInfo& info, HostControllerInfo& host) {
                return self.Released(
                    [&](DeviceManager& dm) { return dm.GetCameraInfo(index, &info, &host); });
            },
            py::arg("index"), py::arg("zu3_camera_info"), py::arg("host_controller_info"),
            doc::device_manager::kGetZU3CameraInfo)
        .def("get_jwd_camera_info", &NetworkCameraInfo<JWDCameraInfo>, py::arg("index"),
             py::arg("jwd_camera_info"), py::arg("adapter_info"), doc::device_manager::kGetJWDCameraInfo)
        .def("get_hxs_camera_info", &NetworkCameraInfo<HXSCameraInfo>, py::arg("index"),
             py::arg("hxs_camera_info"), py::arg("adapter_info"), doc::device_manager::kGetHXSCameraInfo)
        .def(
            "send_force_ip",
            [](SerializedDeviceManager& self, unsigned index, const OptionalText& ip,
               const OptionalText& subnetMask, const OptionalText& gateway) {
                // Each text is checked under its Python argument name. A ForceIP with a valid ip
                // and a NUL in the mask therefore reports subnet_mask, and nothing is sent.
                const char* address = TextOrNull(ip, "ip");
                const char* mask = TextOrNull(subnetMask, "subnet_mask");
                const char* route = TextOrNull(gateway, "gateway");
                return self.Released(
                    [&](DeviceManager& dm) { return dm.SendForceIP(index, address, mask, route); });
            },
            py::arg("index"), py::arg("ip") = py::none(), py::arg("subnet_mask") = py::none(),
            py::arg("gateway") = py::none(), doc::device_manager::kSendForceIP)
        .def(
            "send_force_ip",
            [](SerializedDeviceManager& self, const std::string& userId, const std::string& userPw,
               unsigned index, const OptionalText& ip, const OptionalText& subnetMask,
               const OptionalText& gateway) {
                // Both forms share one Python name, and pybind11 tries them in order of
                // definition. A leading str cannot convert to the unsigned index of the first
                // form, so a call such as ("user", "secret", 0) falls through to this one.
                const char* user = Text(userId, "user_id");
                const char* password = Text(userPw, "user_pw");
                const char* address = TextOrNull(ip, "ip");
                const char* mask = TextOrNull(subnetMask, "subnet_mask");
                const char* route = TextOrNull(gateway, "gateway");
                return self.Released([&](DeviceManager& dm) {
                    return dm.SendForceIP(user, password, index, address, mask, route);
                });
            },
            py::arg("user_id"), py::arg("user_pw"), py::arg("index"), py::arg("ip") = py::none(),
            py::arg("subnet_mask") = py::none(), py::arg("gateway") = py::none(),
            doc::device_manager::kSendForceIPWithCredentials);
}

}  // namespace zembrak_python
