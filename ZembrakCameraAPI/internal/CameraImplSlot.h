#pragma once

#include <condition_variable>
#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/Error.h"

namespace zembrak::CameraAPI {

class Camera_impl_base;

// The implementation behind one Camera and the calls inside it, so that any thread may call the camera
// while another connects or disconnects it.
//
// A call enters the implementation in place (Enter) and holds it until it returns; without one it gets an
// empty Use and answers as on a camera that is not connected. A disconnect takes the implementation out
// first, so later calls find none, then ends the waits of the calls still inside
// (Camera_impl_base::Interrupt), waits until they have left, and only then disconnects and frees it.
// On a camera's own callback thread the disconnect cannot wait (a call inside may be joining that very
// thread): the last call to leave finishes it instead.
//
// Connect and Disconnect exclude each other. A Connect while another Connect or a Disconnect is under way
// is refused; a Disconnect during a Connect makes that Connect give up (it fails and leaves nothing in
// place); a Disconnect during another Disconnect returns at once. A connecting implementation is not in
// place until its connect has ended, so nothing else reaches it meanwhile.
class CameraImplSlot {
public:
    // A call inside the implementation; the implementation stays alive until it is destroyed.
    class Use {
    public:
        Use() = default;
        ~Use();
        Use(Use&& other) noexcept;
        Use& operator=(Use&& other) = delete;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        explicit operator bool() const { return impl_ != nullptr; }
        Camera_impl_base* operator->() const { return impl_; }
        Camera_impl_base& operator*() const { return *impl_; }

    private:
        friend class CameraImplSlot;
        Use(CameraImplSlot* slot, Camera_impl_base* impl) : slot_(slot), impl_(impl) {}

        CameraImplSlot* slot_ = nullptr;
        Camera_impl_base* impl_ = nullptr;
    };

    CameraImplSlot();
    // Disconnects and frees the implementation in place. No call may be inside any more: destroying the
    // camera is its owner's business.
    ~CameraImplSlot();
    CameraImplSlot(const CameraImplSlot&) = delete;
    CameraImplSlot& operator=(const CameraImplSlot&) = delete;

    Use Enter();

    // Begins a Connect: false when another Connect or a Disconnect is under way. Otherwise the
    // implementation in place, if any, has been disconnected and freed, and the caller must end with
    // EndConnect.
    bool BeginConnect();
    // A Disconnect asked the running Connect to give up.
    bool ConnectCancelled() const;
    // Puts the new implementation in place (none is fine). False when a Disconnect cancelled the connect
    // meanwhile: the implementation is then disconnected and freed instead.
    bool EndConnect(std::unique_ptr<Camera_impl_base> impl);
    // The result of the implementation's Disconnect, ZBK_OK when there was none to disconnect.
    Error Disconnect();

    InterfaceType Type() const;
    void SetType(InterfaceType type);

private:
    enum class Lifecycle { kIdle, kConnecting, kDisconnecting };

    void Leave() ZBK_EXCLUDES(lock_);
    // Ends the calls inside the taken-out implementation, waits for them to leave, then disconnects and
    // frees it (on a callback thread with calls inside: leaves that to the last of them).
    Error Retire(std::unique_ptr<Camera_impl_base> impl) ZBK_EXCLUDES(lock_);
    // Disconnects and frees an implementation that no call is inside any more.
    static Error Finish(std::unique_ptr<Camera_impl_base> impl);

    // Held only briefly: never while an implementation connects, disconnects or is interrupted.
    mutable platform::Mutex lock_{platform::LockLevel::CameraSlot};
    std::condition_variable changed_;
    std::unique_ptr<Camera_impl_base> impl_ ZBK_GUARDED_BY(lock_);
    // Calls inside an implementation (the one in place, or the one being retired).
    int inside_ ZBK_GUARDED_BY(lock_) = 0;
    Lifecycle lifecycle_ ZBK_GUARDED_BY(lock_) = Lifecycle::kIdle;
    bool cancelConnect_ ZBK_GUARDED_BY(lock_) = false;
    // Taken out by a disconnect on a callback thread; the last call to leave finishes them.
    std::vector<std::unique_ptr<Camera_impl_base>> retiring_ ZBK_GUARDED_BY(lock_);
    InterfaceType type_ ZBK_GUARDED_BY(lock_) = IF_UNDEFINED;
};

}  // namespace zembrak::CameraAPI
