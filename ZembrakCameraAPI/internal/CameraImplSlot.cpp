/*
 * Holds the current camera implementation and lets calls use it while another thread connects or
 * disconnects. Enter counts a caller in and the Use it returns counts it out again. Removal first
 * moves the implementation out of impl_, so nobody new can enter it, then Retire waits for the
 * count to reach zero before Finish disconnects and destroys it. On a callback thread Retire parks
 * it in retiring_ instead, and the last Leave finishes it.
 */
#include "ZembrakCameraAPI/internal/CameraImplSlot.h"

#include <utility>

#include "ZembrakCameraAPI/internal/CallbackWorker.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"

namespace zembrak::CameraAPI {

CameraImplSlot::Use::~Use() {
    if (slot_ != nullptr) {
        slot_->Leave();
    }
}

// Empties the source, so one Enter is matched by exactly one Leave.
CameraImplSlot::Use::Use(Use&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), impl_(std::exchange(other.impl_, nullptr)) {}

CameraImplSlot::CameraImplSlot() = default;

CameraImplSlot::~CameraImplSlot() {
    std::unique_ptr<Camera_impl_base> impl;
    {
        const platform::MutexLock guard(lock_);
        impl = std::move(impl_);
    }
    Retire(std::move(impl));
    std::vector<std::unique_ptr<Camera_impl_base>> retiring;
    {
        platform::MutexLock lock(lock_);
        // Retire may have parked an implementation rather than waited, so the count is awaited
        // here before the rest of retiring_ is finished.
        lock.Wait(changed_, [this]() ZBK_REQUIRES(lock_) { return inside_ == 0; });
        retiring = std::move(retiring_);
    }
    for (auto& left : retiring) {
        Finish(std::move(left));
    }
}

CameraImplSlot::Use CameraImplSlot::Enter() {
    const platform::MutexLock guard(lock_);
    if (!impl_) {
        return {};
    }
    ++inside_;
    return Use(this, impl_.get());
}

void CameraImplSlot::Leave() {
    std::vector<std::unique_ptr<Camera_impl_base>> retiring;
    {
        const platform::MutexLock guard(lock_);
        // inside_ does not tell implementations apart: a parked one also waits for calls inside
        // its successor. The list is moved out under the lock and finished after it is released.
        if (--inside_ == 0) {
            retiring = std::move(retiring_);
            changed_.notify_all();
        }
    }
    for (auto& left : retiring) {
        Finish(std::move(left));
    }
}

Error CameraImplSlot::Finish(std::unique_ptr<Camera_impl_base> impl) {
    if (!impl) {
        return ZBK_OK;
    }
    const Error result = impl->Disconnect();
    impl.reset();
    return result;
}

// The caller must have moved impl out of impl_ and must not hold lock_, which is taken here.
Error CameraImplSlot::Retire(std::unique_ptr<Camera_impl_base> impl) {
    if (!impl) {
        return ZBK_OK;
    }
    impl->Interrupt();
    {
        platform::MutexLock lock(lock_);
        if (inside_ > 0 && OnCallbackThread()) {
            // A call inside may be joining this very thread; waiting for it would never end.
            retiring_.push_back(std::move(impl));
            // Disconnect has not run yet, so its result never reaches this caller.
            return ZBK_OK;
        }
        lock.Wait(changed_, [this]() ZBK_REQUIRES(lock_) { return inside_ == 0; });
    }
    return Finish(std::move(impl));
}

// After true the caller must call EndConnect, or lifecycle_ stays at kConnecting and later
// attempts are refused.
bool CameraImplSlot::BeginConnect() {
    std::unique_ptr<Camera_impl_base> previous;
    {
        const platform::MutexLock guard(lock_);
        if (lifecycle_ != Lifecycle::kIdle) {
            return false;
        }
        lifecycle_ = Lifecycle::kConnecting;
        cancelConnect_ = false;
        previous = std::move(impl_);
    }
    Retire(std::move(previous));
    return true;
}

bool CameraImplSlot::ConnectCancelled() const {
    const platform::MutexLock guard(lock_);
    return cancelConnect_;
}

bool CameraImplSlot::EndConnect(std::unique_ptr<Camera_impl_base> impl) {
    {
        const platform::MutexLock guard(lock_);
        // Checking the flag and installing impl under one lock means a Disconnect either cancels
        // this connect or finds impl_ in place.
        if (!cancelConnect_) {
            impl_ = std::move(impl);
            lifecycle_ = Lifecycle::kIdle;
            return true;
        }
    }
    // Nobody has reached it: it was never in place.
    Finish(std::move(impl));
    // The state stays kConnecting until the cancelled implementation is gone, so no new connect
    // overlaps its teardown.
    const platform::MutexLock guard(lock_);
    lifecycle_ = Lifecycle::kIdle;
    return false;
}

Error CameraImplSlot::Disconnect() {
    std::unique_ptr<Camera_impl_base> impl;
    {
        const platform::MutexLock guard(lock_);
        switch (lifecycle_) {
            case Lifecycle::kConnecting:
                // Only leaves a request; EndConnect acts on it.
                cancelConnect_ = true;
                return ZBK_OK;
            case Lifecycle::kDisconnecting:
                return ZBK_OK;
            case Lifecycle::kIdle:
                break;
        }
        if (!impl_) {
            return ZBK_OK;
        }
        // Retire runs without lock_, so this state turns away a BeginConnect and lets a second
        // Disconnect return at once.
        lifecycle_ = Lifecycle::kDisconnecting;
        impl = std::move(impl_);
    }
    const Error result = Retire(std::move(impl));
    const platform::MutexLock guard(lock_);
    lifecycle_ = Lifecycle::kIdle;
    return result;
}

InterfaceType CameraImplSlot::Type() const {
    const platform::MutexLock guard(lock_);
    return type_;
}

void CameraImplSlot::SetType(InterfaceType type) {
    const platform::MutexLock guard(lock_);
    type_ = type;
}

}  // namespace zembrak::CameraAPI
