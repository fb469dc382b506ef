#include "ZembrakCameraAPI/internal/Camera_impl.h"

#include "ZembrakCameraAPI/Image.h"
#include "gentl/core/EventData.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "platform/ByteOrder.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

Error Camera_impl::SetImageCallback(ImageCallback callback, void* user) {
    const platform::MutexLock guard(callbackLock_);
    // Also refused while a Stop on another thread is ending the image-callback thread: until it is
    // joined, the thread may still begin a call with the old pair. A thread that a callback stopped from
    // inside itself begins none after that callback, which alone may still use the old user pointer.
    if (Started(0) || endingDeliveries_ > 0) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    imageCallback_ = callback;
    imageUser_ = user;
    return ZBK_OK;
}

void Camera_impl::ImageCallbackLoop(const CallbackWorker::State& state, uint64_t stream, uint64_t event,
                                    ImageCallback callback, void* user, platform::Mutex& delivery) {
    // The thread's own image: it lives on this stack, so it outlives a callback that deletes the camera.
    Image image;
    FrameBlock spare;
    // No time-out: a Stop tells the thread to end and wakes the wait (EventWake), and a Stop, Disconnect or
    // the loss of the camera ends it (the event is closed, killed or shut down). The end is asked for
    // under the event's lock before every sleep, so a Stop that comes between two frames is never missed.
    const auto keepWaiting = [&state] { return state.running.load(); };
    while (state.running.load()) {
        uint8_t item[EventData::kNewBufferSize] = {};
        uint64_t size = sizeof item;
        const int32_t rc = EventGetDataWhile(event, item, &size, GENTL_INFINITE, keepWaiting);
        if (rc == GC_ERR_ABORT) {
            // Told to end, killed by a stop, or shut down with a lost camera: no frame will come.
            return;
        }
        if (rc != GC_ERR_SUCCESS || size < sizeof item) {
            continue;
        }
        const uint64_t buffer = platform::LoadLE64(item);
        bool incomplete = true;
        {
            // A revoked buffer's handle no longer resolves: nothing of it is read then.
            const platform::MutexLock guard(delivery);
            incomplete = !FillImage(stream, buffer, image, false, spare);
            DSQueueBuffer(stream, buffer);
        }
        if (!incomplete) {
            callback(&image, user);
        }
    }
}

}  // namespace zembrak::CameraAPI
