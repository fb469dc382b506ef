// Statistics: the five counters as plain properties, and the per-frame state history as a NumPy view of
// the record's own bytes (no copy; the view keeps the Python object alive).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>

#include "ZembrakCameraAPI/Statistics.h"
#include "python/BufferRequest.h"
#include "python/Docstrings.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

// Registers the class and its properties. The counters map straight to members, while status_queue
// needs a getter and a setter of its own because it is a raw byte array.
void BindStatistics(py::module_& m) {
    using zembrak::CameraAPI::Statistics;
    constexpr auto kSize = static_cast<py::ssize_t>(Statistics::kStatusQueueSize);
    py::class_<Statistics>(m, "Statistics", doc::statistics::kClass)
        .def(py::init<>(), doc::statistics::kInit)
        .def_readwrite("frame_rate", &Statistics::frame_rate, doc::statistics::kFrameRate)
        .def_readwrite("data_rate", &Statistics::data_rate, doc::statistics::kDataRate)
        .def_readwrite("latest_image_size", &Statistics::latest_image_size, doc::statistics::kLatestImageSize)
        .def_readwrite("grabbed_images", &Statistics::grabbed_images, doc::statistics::kGrabbedImages)
        .def_readwrite("missed_images", &Statistics::missed_images, doc::statistics::kMissedImages)
        .def_property(
            "status_queue",
            [](const py::object& self) {
                // The getter takes the Python object, not a Statistics reference, since that
                // object has to be handed on as the base of the array. Without a base, pybind11
                // would copy the bytes and writes through the array would miss the record.
                auto& record = self.cast<Statistics&>();
                return py::array_t<uint8_t>({kSize}, {py::ssize_t{1}}, record.status_queue, self);
            },
            [](Statistics& self, const py::buffer& value) {
                const BufferRequest request(value);
                // The copy below reads one flat run of bytes, so a buffer with gaps or reordered
                // axes has to be refused first.
                request.RequireCContiguous("status_queue buffer must be C-contiguous");
                const uint64_t count =
                    request.ByteCount("status_queue buffer item size must be greater than zero",
                                      "status_queue buffer size exceeds maximum supported size");
                // Sizes are compared in bytes, so a buffer of 4-byte items needs a quarter as many
                // items.
                if (count != Statistics::kStatusQueueSize) {
                    throw py::value_error(
                        "status_queue buffer size must match the current status queue size");
                }
                const auto bytes = request.Bytes(count);
                // Declared after request, so it is destroyed first and the interpreter lock is
                // held again when request goes away. The checks that throw come before it.
                py::gil_scoped_release unlocked;
                // The source may be this record's own status_queue view, as in s.status_queue =
                // s.status_queue, so the ranges can overlap and memcpy would be undefined.
                std::memmove(self.status_queue, bytes.data(), bytes.size());
            },
            doc::statistics::kStatusQueue);
}

}  // namespace zembrak_python
