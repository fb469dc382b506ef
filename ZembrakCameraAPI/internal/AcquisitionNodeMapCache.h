#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI {

// The acquisition node map of the description a camera holds, shared by its Starts and Stops: built by the
// first that needs it and again after the description has changed, so that neither parses the description
// each time (a camera's description runs to a megabyte).
//
// The camera calls Forget after each change of its description (a reload, a new connection), Release when
// it lets it go. A change that comes while a map is being built makes the next Current build again, so a
// map never outlives the text it was built from by more than the calls that already hold it: a Start keeps
// the map it read its settings from until it has sent its command, as it would keep one of its own.
class AcquisitionNodeMapCache {
public:
    explicit AcquisitionNodeMapCache(Camera_impl_base& camera) : camera_(camera) {}
    AcquisitionNodeMapCache(const AcquisitionNodeMapCache&) = delete;
    AcquisitionNodeMapCache& operator=(const AcquisitionNodeMapCache&) = delete;

    // The map of the held description. Throws Exception as AcquisitionNodeMap's constructor does when the
    // description does not load; a failure is not kept, so the next call tries again.
    std::shared_ptr<AcquisitionNodeMap> Current() ZBK_EXCLUDES(lock_);
    // The held description changed. Takes no lock: a map being built may read the description anew (one
    // that had none), which calls this.
    void Forget() { generation_.fetch_add(1); }
    // The description is gone: forgets it and frees the map, which holds the whole parsed document.
    void Release() ZBK_EXCLUDES(lock_);

private:
    Camera_impl_base& camera_;
    // Counts the changes of the held description.
    std::atomic<uint64_t> generation_{1};
    // Held while a map is built (and the description read for it), so that two Starts build one map.
    platform::Mutex lock_{platform::LockLevel::AcquisitionNodeMapCache};
    std::shared_ptr<AcquisitionNodeMap> map_ ZBK_GUARDED_BY(lock_);
    // The generation map_ was built from.
    uint64_t builtFrom_ ZBK_GUARDED_BY(lock_) = 0;
};

}  // namespace zembrak::CameraAPI
