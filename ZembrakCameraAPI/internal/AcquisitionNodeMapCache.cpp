#include "ZembrakCameraAPI/internal/AcquisitionNodeMapCache.h"

#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

std::shared_ptr<AcquisitionNodeMap> AcquisitionNodeMapCache::Current() {
    const platform::MutexLock guard(lock_);
    // Read before the description is: a change after this point makes the next call build again.
    const uint64_t generation = generation_.load();
    if (!map_ || builtFrom_ != generation) {
        // The old document goes first; a load that fails leaves no map behind.
        map_.reset();
        map_ = std::make_shared<AcquisitionNodeMap>(camera_);
        builtFrom_ = generation;
    }
    return map_;
}

void AcquisitionNodeMapCache::Release() {
    Forget();
    std::shared_ptr<AcquisitionNodeMap> dropped;
    {
        const platform::MutexLock guard(lock_);
        dropped = std::move(map_);
    }
}

}  // namespace zembrak::CameraAPI
