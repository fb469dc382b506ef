#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gentl/core/ModuleRef.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

class Base;

// Process-wide registry of the module objects a caller may address by a small integer handle, together
// with the initialised flag and the process transport layer: the library context.
//
// The table refers to objects; it owns none of them, except that Close deletes transport layers,
// interfaces and devices (they belong to whoever holds their handle). Valid handles are 1 to 10239 and
// the lowest free handle is always given out first, except that a handle whose former object is still
// referenced (see Lookup) is skipped until it is let go.
//
// A lookup hands out a reference, counted per handle: Remove and Close unregister at once (no new
// lookup finds the object) and then wait until every reference taken before has been let go, so an
// object is never deleted, nor given up by its owner, while another thread is inside it. An event that
// is being removed is closed (Event::Close): its waits end, also those that begin later, so that
// removing it never waits out a waiter's time-out.
class HandleTable {
public:
    static constexpr int32_t kSlots = 10240;

    // The library context, created on first use. It is never destroyed: worker threads may still look
    // handles up while the process exits.
    static HandleTable& Instance();

    HandleTable();
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Handle of the object, or -1 when the table is full. An object that is already registered keeps
    // its handle.
    int32_t Add(Base* object);
    // Unregisters the object without deleting it, once nobody holds a reference to it any more;
    // unknown objects are ignored.
    void Remove(const Base* object);
    // Unregisters the object under the handle and, once nobody holds a reference to it any more,
    // deletes it when its kind is owned by its handle.
    void Close(uint64_t handle);
    // The object under the handle, held until the reference is let go; empty for a free handle.
    ModuleRef Lookup(uint64_t handle) const;

    bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

    // Installs a fresh process transport layer. The new object is built by the caller, swapped in under
    // the lock, and the old one is deleted after the lock is released, so concurrent callers never see
    // the context uninitialised or a half-deleted object.
    void ReplaceTransportLayer(std::unique_ptr<Base> fresh);
    const Base* ProcessTransportLayer() const;

    std::size_t RegisteredCount() const;

private:
    friend class ModuleRef;
    // Lets go of one reference taken by Lookup.
    void Release(uint64_t handle) const;
    // With the lock held (through `lock`, a guard of lock_): waits until the references to `object`, which
    // was under `handle`, are gone.
    void WaitUntilReleased(platform::MutexLock& lock, uint64_t handle, const Base* object) const
        ZBK_REQUIRES(lock_);
    static bool InRange(uint64_t handle) { return handle >= 1 && handle < static_cast<uint64_t>(kSlots); }
    // Drops object index i from the list and the map and returns the handle it had (0: none); the lock
    // must be held.
    uint64_t EraseIndexLocked(int32_t index) ZBK_REQUIRES(lock_);

    mutable platform::Mutex lock_{platform::LockLevel::HandleTable};
    mutable std::condition_variable released_;
    std::vector<Base*> objects_ ZBK_GUARDED_BY(lock_);
    std::array<int32_t, kSlots> map_ ZBK_GUARDED_BY(lock_);
    // References handed out per handle and not let go yet.
    mutable std::array<uint32_t, kSlots> references_ ZBK_GUARDED_BY(lock_){};
    std::atomic<bool> initialised_{true};
    std::unique_ptr<Base> processTransportLayer_ ZBK_GUARDED_BY(lock_);
};

}  // namespace zembrak::GenTL
