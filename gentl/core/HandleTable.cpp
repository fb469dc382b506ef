#include "gentl/core/HandleTable.h"

#include <cstdio>

#include "gentl/core/Base.h"
#include "gentl/core/Event.h"
#include "gentl/core/ModuleTypeTag.h"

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
    const platform::MutexLock guard(lock_);
    const auto count = static_cast<int32_t>(objects_.size());
    for (int32_t i = 0; i < count; ++i) {
        if (objects_[static_cast<std::size_t>(i)] != object) {
            continue;
        }
        std::fputs("check handle\n", stdout);
        for (int32_t h = 1; h < kSlots; ++h) {
            if (map_[static_cast<std::size_t>(h)] == i) {
                return h;
            }
        }
    }
    for (int32_t h = 1; h < kSlots; ++h) {
        if (map_[static_cast<std::size_t>(h)] == -1 && references_[static_cast<std::size_t>(h)] == 0) {
            objects_.push_back(object);
            map_[static_cast<std::size_t>(h)] = count;
            return h;
        }
    }
    return -1;
}

uint64_t HandleTable::EraseIndexLocked(int32_t index) {
    objects_.erase(objects_.begin() + index);
    uint64_t handle = 0;
    for (std::size_t h = 0; h < map_.size(); ++h) {
        int32_t& entry = map_[h];
        if (entry == index) {
            entry = -1;
            handle = h;
        } else if (entry > index) {
            --entry;
        }
    }
    return handle;
}

void HandleTable::WaitUntilReleased(platform::MutexLock& lock, uint64_t handle, const Base* object) const {
    if (!InRange(handle)) {
        return;
    }
    // An event is closed before the references are waited for: its waiters hold none across their
    // wait, and a wait that begins after this still ends at once. Only a live event is closed; once
    // its own destructor has left it is no event any more.
    auto* event = object->Tag() == TAG_EVENT ? dynamic_cast<Event*>(const_cast<Base*>(object)) : nullptr;
    if (event != nullptr) {
        // Given up through the mutex itself, which the analysis follows; `lock` owns it again after.
        lock_.unlock();
        event->Close();
        lock_.lock();
    }
    lock.Wait(released_, [&]() ZBK_REQUIRES(lock_) { return references_[handle] == 0; });
}

void HandleTable::Remove(const Base* object) {
    platform::MutexLock lock(lock_);
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i] == object) {
            const uint64_t handle = EraseIndexLocked(static_cast<int32_t>(i));
            WaitUntilReleased(lock, handle, object);
            return;
        }
    }
}

void HandleTable::Close(uint64_t handle) {
    Base* object = nullptr;
    {
        platform::MutexLock lock(lock_);
        if (!InRange(handle)) {
            return;
        }
        const int32_t index = map_[handle];
        if (index < 0) {
            return;
        }
        object = objects_[static_cast<std::size_t>(index)];
        EraseIndexLocked(index);
        WaitUntilReleased(lock, handle, object);
    }
    // The destructor may join threads that look handles up, so it runs without the lock.
    if (object != nullptr && IsDeletedOnClose(object->Tag())) {
        std::unique_ptr<Base> owned(object);
    }
}

ModuleRef HandleTable::Lookup(uint64_t handle) const {
    const platform::MutexLock guard(lock_);
    if (!InRange(handle)) {
        return {};
    }
    const int32_t index = map_[handle];
    if (index < 0) {
        return {};
    }
    ++references_[handle];
    return ModuleRef(this, handle, objects_[static_cast<std::size_t>(index)]);
}

void HandleTable::Release(uint64_t handle) const {
    const platform::MutexLock guard(lock_);
    if (InRange(handle) && references_[handle] > 0 && --references_[handle] == 0) {
        released_.notify_all();
    }
}

void HandleTable::ReplaceTransportLayer(std::unique_ptr<Base> fresh) {
    {
        const platform::MutexLock guard(lock_);
        processTransportLayer_.swap(fresh);
    }
    // fresh now holds the previous transport layer; it dies here, outside the lock.
}

const Base* HandleTable::ProcessTransportLayer() const {
    const platform::MutexLock guard(lock_);
    return processTransportLayer_.get();
}

std::size_t HandleTable::RegisteredCount() const {
    const platform::MutexLock guard(lock_);
    return objects_.size();
}

}  // namespace zembrak::GenTL
