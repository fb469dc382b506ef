#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zembrak::GenTL {

class Base;

// Process-wide registry of the module objects a caller may address by a small integer handle, together
// with the initialised flag and the process transport layer: the library context.
//
// The table refers to objects; it owns none of them, except that Close deletes transport layers,
// interfaces and devices (they belong to whoever holds their handle). Valid handles are 1 to 10239 and
// the lowest free handle is always given out first.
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
    // Unregisters the object without deleting it; unknown objects are ignored.
    void Remove(const Base* object);
    // Unregisters the object under the handle and deletes it when its kind is owned by its handle.
    void Close(uint64_t handle);
    // The object under the handle, or null. The object is used after the table's lock is released.
    Base* Lookup(uint64_t handle) const;

    bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

    // Installs a fresh process transport layer. The new object is built by the caller, swapped in under
    // the lock, and the old one is deleted after the lock is released, so concurrent callers never see
    // the context uninitialised or a half-deleted object.
    void ReplaceTransportLayer(std::unique_ptr<Base> fresh);
    const Base* ProcessTransportLayer() const;

    std::size_t RegisteredCount() const;

private:
    static bool InRange(uint64_t handle) { return handle >= 1 && handle < static_cast<uint64_t>(kSlots); }
    // Drops object index i from the list and the map; the lock must be held.
    void EraseIndexLocked(int32_t index);

    mutable std::mutex lock_;
    std::vector<Base*> objects_;
    std::array<int32_t, kSlots> map_;
    std::atomic<bool> initialised_{true};
    std::unique_ptr<Base> processTransportLayer_;
};

}  // namespace zembrak::GenTL
