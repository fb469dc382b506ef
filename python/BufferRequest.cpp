/*
 * Holds a Python buffer view from acquisition to release and works out its size and layout with
 * overflow checks. Callers check contiguity and obtain the byte count first, then ask for a span
 * of that many bytes. The spans point straight into the exporter's memory, so they must not be
 * used after the object is gone.
 */
#include "python/BufferRequest.h"

#include <limits>

namespace py = pybind11;

namespace zembrak_python {

BufferRequest::BufferRequest(const py::handle& source) : view_{} {
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_RECORDS_RO) != 0) {
        // Throwing here means the destructor does not run, so a view that was never obtained is
        // not released.
        throw py::error_already_set();
    }
}

BufferRequest::~BufferRequest() {
    PyBuffer_Release(&view_);
}

uint64_t BufferRequest::ItemCount() const {
    // A shape product that would not fit is reported as the largest count, which the overflow check
    // then refuses for any item size above one.
    uint64_t count = 1;
    // Without dimensions the loop is skipped and the count stays 1: a single item.
    for (int i = 0; i < view_.ndim; ++i) {
        const auto extent = static_cast<uint64_t>(view_.shape[i]);
        if (extent != 0 && count > std::numeric_limits<uint64_t>::max() / extent) {
            return std::numeric_limits<uint64_t>::max();
        }
        count *= extent;
    }
    return count;
}

void BufferRequest::RequireCContiguous(const char* message) const {
    if (view_.ndim == 0 || ItemCount() == 0 || view_.strides == nullptr) {
        return;
    }
    Py_ssize_t expected = view_.itemsize;
    // Goes from the last dimension, which must step by one item, to the first: shape 2 x 3 with
    // 4-byte items needs strides of 12 and 4.
    for (int i = view_.ndim - 1; i >= 0; --i) {
        if (view_.shape[i] > 1 && view_.strides[i] != expected) {
            throw py::value_error(message);
        }
        if (__builtin_mul_overflow(expected, view_.shape[i], &expected)) {
            // No stride can equal an expected stride this large, so only extents of 0 or 1 remain valid.
            for (int j = i - 1; j >= 0; --j) {
                if (view_.shape[j] > 1) {
                    throw py::value_error(message);
                }
            }
            return;
        }
    }
}

uint64_t BufferRequest::ByteCount(const char* itemSizeMessage, const char* overflowMessage) const {
    if (view_.itemsize <= 0) {
        throw py::value_error(itemSizeMessage);
    }
    const auto itemSize = static_cast<uint64_t>(view_.itemsize);
    const uint64_t count = ItemCount();
    // Divides instead of multiplying, so the test itself cannot overflow.
    if (count > std::numeric_limits<uint64_t>::max() / itemSize) {
        throw py::value_error(overflowMessage);
    }
    return itemSize * count;
}

std::span<const unsigned char> BufferRequest::Bytes(uint64_t count) const {
    return {static_cast<const unsigned char*>(view_.buf), static_cast<std::size_t>(count)};
}

std::span<unsigned char> BufferRequest::WritableBytes(uint64_t count) const {
    return {static_cast<unsigned char*>(view_.buf), static_cast<std::size_t>(count)};
}

}  // namespace zembrak_python
