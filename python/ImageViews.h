#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <utility>

#include "ZembrakCameraAPI/Image.h"

namespace zembrak_python {

// NumPy views of an Image's pixel and chunk buffers, and the bookkeeping that keeps them safe.
//
// A view points straight into the image's buffer and keeps the Python Image alive. Library operations
// free or reallocate buffers without knowing about views, so while views exist such an operation never
// works on the viewed buffers:
//  - An operation that refills the whole image (a camera fill, a conversion, a decode, a colour map,
//    loading, copying into it, a creation with new geometry) runs on a stand-in instead
//    (Refill): the image's fields with the buffers of an earlier generation that no view shows any
//    more (its spare). When it succeeds, the stand-in becomes the image and the viewed buffers stay with
//    their views, uncopied; when it fails, the image is left exactly as it was. A frame loop that keeps a
//    view of the last frame thus alternates between two sets of buffers and copies nothing.
//  - An operation whose result keeps part of the old contents (the size-based creations, which keep a
//    buffer that is large enough) first gives the views the current buffers and the image a deep copy
//    of them (DetachViewedBuffers).
// Either way an old view keeps showing the bytes the image had when it was taken.
//
// Everything here runs with the interpreter lock held, except the library call inside Refill, which
// lets it go itself.
class ImageViews {
public:
    // A one-dimensional writable uint8 array over data_size (chunk_size) bytes of the buffer, never
    // longer than the allocation; a new empty array when there is no buffer or nothing in it.
    static pybind11::array DataView(const pybind11::object& image);
    static pybind11::array ChunkView(const pybind11::object& image);

    // Before a library call that may free or reallocate the buffers of `image` but keeps part of their
    // contents: the views keep the current buffers, the image goes on with an equal deep copy. Does
    // nothing when no view of the image exists.
    static void DetachViewedBuffers(zembrak::CameraAPI::Image& image);

    // Runs call(target) for a library operation that refills `image` as a whole: target is the image
    // itself when no view of it exists, else a stand-in (see above). refilled(result, target) tells
    // whether the call filled the target; only then does a stand-in replace the image. An exception
    // from the call leaves the image as it was and passes on.
    template <typename Call, typename Refilled>
    static auto Refill(zembrak::CameraAPI::Image& image, Call&& call, Refilled&& refilled) {
        if (!Viewed(image)) {
            return call(image);
        }
        zembrak::CameraAPI::Image standIn = TakeStandIn(image);
        try {
            auto result = call(standIn);
            if (refilled(result, standIn)) {
                Commit(image, std::move(standIn));
            } else {
                ReturnStandIn(image, std::move(standIn));
            }
            return result;
        } catch (...) {
            ReturnStandIn(image, std::move(standIn));
            throw;
        }
    }

    // Image.release(): frees the buffers, or leaves them to the views that show them, and keeps no spare,
    // neither now nor when views of earlier buffers go.
    static void Release(zembrak::CameraAPI::Image& image);
    // Forgets whatever is kept for an image that is being destroyed.
    static void Forget(const zembrak::CameraAPI::Image* image);

    // Looks NumPy up for the views while the module is imported (see the definition).
    static void PrepareNumPy();

private:
    static bool Viewed(const zembrak::CameraAPI::Image& image);
    static zembrak::CameraAPI::Image TakeStandIn(const zembrak::CameraAPI::Image& image);
    static void Commit(zembrak::CameraAPI::Image& image, zembrak::CameraAPI::Image&& standIn);
    static void ReturnStandIn(const zembrak::CameraAPI::Image& image, zembrak::CameraAPI::Image&& standIn);
};

// The holder's deleter of every Python-owned Image: the image's bookkeeping goes with it.
struct ImageDeleter {
    void operator()(zembrak::CameraAPI::Image* image) const;
};

}  // namespace zembrak_python
