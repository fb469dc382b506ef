#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ZembrakCameraAPI/Image.h"

namespace zembrak_python {

// NumPy views of an Image's pixel and chunk buffers, and the bookkeeping that keeps them safe.
//
// A view points straight into the image's buffer and keeps the Python Image alive. Library operations
// free or reallocate buffers without knowing about views, so before any call that may do so, the
// binding hands the current buffers over to the views that still exist (DetachViewedBuffers) and gives
// the image fresh copies of them. An old view therefore never reaches freed memory: it keeps showing
// the bytes the image had when the buffer was replaced.
//
// Everything here runs with the interpreter lock held.
class ImageViews {
public:
    // A one-dimensional writable uint8 array over data_size (chunk_size) bytes of the buffer, never
    // longer than the allocation; a new empty array when there is no buffer or nothing in it.
    static pybind11::array DataView(const pybind11::object& image);
    static pybind11::array ChunkView(const pybind11::object& image);

    // To be called, with the interpreter lock held, before every library call that may free or
    // reallocate the buffers of `image` (creation, copying with new geometry, release, loading, and
    // being the destination of a conversion, copy, decode, colour map or camera fill). Does nothing
    // when no view of the image exists.
    static void DetachViewedBuffers(zembrak::CameraAPI::Image& image);
};

}  // namespace zembrak_python
