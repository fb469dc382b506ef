/*
 * Maps small integer handles to object pointers in two steps: map_ gives an index for a handle, or
 * -1 when it is free, and objects_ gives the pointer at that index. Add, Remove, Close and Lookup
 * work on both under lock_, while objects are destroyed only after it is released.
 */
#include "gentl/impl/HandleTable.h"

#include <cstdio>

#include "gentl/impl/Base.h"
#include "gentl/impl/ModuleTypeTag.h"

namespace zembrak::GenTL {

HandleTable& HandleTable::Instance() {
    // Deliberately never freed: a worker thread that looks a handle up during exit must not find the
    // table gone.
    static HandleTable* const table = new HandleTable();
    return *table;
}

HandleTable::HandleTable() {
    map_.fill(-1);
}

HandleTable::~HandleTable() = default;

int32_t HandleTable::Add(Base* object) {
    std::lock_guard guard(lock_);
    const auto count = static_cast<int32_t>(objects_.size());
    for (int32_t i = 0; i < count; ++i) {
        if (objects_[static_cast<std::size_t>(i)] != object) {
            continue;
        }
        std::fputs("check handle\n", stdout);
        // The list position is not the handle, so the map is searched for the handle that points
        // at it.
        for (int32_t h = 1; h < kSlots; ++h) {
            if (map_[static_cast<std::size_t>(h)] == i) {
                return h;
            }
        }
    }
    for (int32_t h = 1; h < kSlots; ++h) {
        if (map_[static_cast<std::size_t>(h)] == -1) {
            // count is the size before the push, so it is the new object's index. Nothing is
            // pushed when no slot is free.
            objects_.push_back(object);
            map_[static_cast<std::size_t>(h)] = count;
            return h;
        }
    }
    return -1;
}

void HandleTable::EraseIndexLocked(int32_t index) {
    objects_.erase(objects_.begin() + index);
    // Indices behind the erased one move down by one. With handles 1, 2, 3 at indices 0, 1, 2,
    // erasing index 1 frees handle 2 and leaves handle 3 at index 1.
    for (auto& entry : map_) {
        if (entry == index) {
            entry = -1;
        } else if (entry > index) {
            --entry;
        }
    }
}

void HandleTable::Remove(const Base* object) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i] == object) {
            EraseIndexLocked(static_cast<int32_t>(i));
            return;
        }
    }
}

void HandleTable::Close(uint64_t handle) {
    Base* object = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!InRange(handle)) {
            return;
        }
        const int32_t index = map_[handle];
        if (index < 0) {
            return;
        }
        object = objects_[static_cast<std::size_t>(index)];
        // Unregistering comes before deletion, so no new lookup can find the object while it is
        // being destroyed.
        EraseIndexLocked(index);
    }
    // The destructor may join threads that look handles up, so it runs without the lock.
    if (object != nullptr && IsDeletedOnClose(object->Tag())) {
        std::unique_ptr<Base> owned(object);
    }
}

Base* HandleTable::Lookup(uint64_t handle) const {
    std::lock_guard guard(lock_);
    if (!InRange(handle)) {
        return nullptr;
    }
    const int32_t index = map_[handle];
    return index < 0 ? nullptr : objects_[static_cast<std::size_t>(index)];
}

void HandleTable::ReplaceTransportLayer(std::unique_ptr<Base> fresh) {
    {
        std::lock_guard guard(lock_);
        processTransportLayer_.swap(fresh);
    }
    // fresh now holds the previous transport layer; it dies here, outside the lock.
}

// The table keeps ownership; the pointer is good only until the next ReplaceTransportLayer.
const Base* HandleTable::ProcessTransportLayer() const {
    std::lock_guard guard(lock_);
    return processTransportLayer_.get();
}

std::size_t HandleTable::RegisteredCount() const {
    std::lock_guard guard(lock_);
    return objects_.size();
}

}  // namespace zembrak::GenTL
