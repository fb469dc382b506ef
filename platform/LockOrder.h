#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ZBK_CHECK_LOCK_ORDER (set by the builds with the tests or a sanitizer, CMake option of that name) turns
// on the run-time check of the lock order; without it a LockPlace is empty and every call below is empty.
#if defined(ZBK_CHECK_LOCK_ORDER)
#include <execinfo.h>
#include <cstdio>
#include <cstdlib>
// Under AddressSanitizer or ThreadSanitizer the report's stack comes symbolised from the sanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZBK_LOCK_ORDER_SANITIZER_STACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZBK_LOCK_ORDER_SANITIZER_STACK 1
#endif
#endif
#if defined(ZBK_LOCK_ORDER_SANITIZER_STACK)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

namespace zembrak::platform {

// Every lock of the library by its place in the order, outermost first: the list and the reasons are in
// platform/LockOrder.def.
enum class LockLevel : uint8_t {
#define ZBK_LOCK(place, name, owner) name,
#include "platform/LockOrder.def"
#undef ZBK_LOCK
};

namespace lock_order {

// How an entry of the list stands to the one before it.
inline constexpr bool Below = false;
inline constexpr bool Beside = true;

struct Entry {
    bool beside;
    const char* name;
    const char* owner;
};

inline constexpr Entry kEntries[] = {
#define ZBK_LOCK(place, name, owner) {place, #name, owner},
#include "platform/LockOrder.def"
#undef ZBK_LOCK
};
inline constexpr std::size_t kCount = std::size(kEntries);

// Each entry's level, 1 for the outermost; entries beside each other share one.
inline constexpr std::array<uint8_t, kCount> kLevels = [] {
    std::array<uint8_t, kCount> levels{};
    uint8_t level = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        if (i == 0 || !kEntries[i].beside) {
            ++level;
        }
        levels[i] = level;
    }
    return levels;
}();
static_assert(!kEntries[0].beside, "the first entry opens the first level");

constexpr int LevelOf(LockLevel lock) {
    return kLevels[static_cast<std::size_t>(lock)];
}
constexpr const Entry& EntryOf(LockLevel lock) {
    return kEntries[static_cast<std::size_t>(lock)];
}

#if defined(ZBK_CHECK_LOCK_ORDER)

// The locks this thread holds, in the order it took them. Plain data, so that the thread-local needs no
// constructor: it is read on every lock and unlock.
struct HeldLock {
    const void* lock;
    LockLevel level;
};
struct HeldLocks {
    static constexpr std::size_t kMost = 32;
    std::array<HeldLock, kMost> entries;
    std::size_t count;
};
inline thread_local HeldLocks held{};

inline void PrintLock(const char* role, const void* lock, LockLevel level) {
    const Entry& entry = EntryOf(level);
    std::fprintf(stderr, "  %s %s (level %d, %s) at %p\n", role, entry.name, LevelOf(level), entry.owner,
                 lock);
}

// Ends the process: a lock taken against the order is a deadlock that has not happened yet.
[[noreturn, gnu::cold, gnu::noinline]] inline void Refuse(const char* what, const void* lock, LockLevel level,
                                                          const HeldLock* against) {
    std::fprintf(stderr, "lock order: %s\n", what);
    PrintLock("taking", lock, level);
    if (against != nullptr) {
        PrintLock("while holding", against->lock, against->level);
    }
    std::fprintf(stderr, "  the thread holds, first taken first:\n");
    for (std::size_t i = 0; i < held.count; ++i) {
        PrintLock("  ", held.entries[i].lock, held.entries[i].level);
    }
    std::fprintf(stderr, "  the order is platform/LockOrder.def\n");
#if defined(ZBK_LOCK_ORDER_SANITIZER_STACK)
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
#endif
    std::fflush(stderr);
    std::abort();
}

// Before a thread waits for `lock`: every lock it holds must be of a level above.
inline void Taking(const void* lock, LockLevel level) {
    for (std::size_t i = 0; i < held.count; ++i) {
        const HeldLock& other = held.entries[i];
        if (other.lock == lock) {
            Refuse("a lock taken again by the thread that holds it", lock, level, &other);
        }
        if (LevelOf(other.level) >= LevelOf(level)) {
            Refuse(LevelOf(other.level) == LevelOf(level) ? "two locks of one level nested"
                                                          : "a lock taken under a lock below it",
                   lock, level, &other);
        }
    }
}

inline void Took(const void* lock, LockLevel level) {
    if (held.count == HeldLocks::kMost) {
        Refuse("more locks held at once than the check keeps", lock, level, nullptr);
    }
    held.entries[held.count++] = {lock, level};
}

// A try_lock waits for nothing, so it is not held against the order; taking a lock the thread already
// holds is undefined all the same.
inline void TookWithoutWaiting(const void* lock, LockLevel level) {
    for (std::size_t i = 0; i < held.count; ++i) {
        if (held.entries[i].lock == lock) {
            Refuse("a lock tried again by the thread that holds it", lock, level, &held.entries[i]);
        }
    }
    Took(lock, level);
}

// Locks may be let go in any order.
inline void Released(const void* lock, LockLevel level) {
    for (std::size_t i = held.count; i-- > 0;) {
        if (held.entries[i].lock == lock) {
            for (std::size_t j = i + 1; j < held.count; ++j) {
                held.entries[j - 1] = held.entries[j];
            }
            --held.count;
            return;
        }
    }
    Refuse("a lock let go by a thread that does not hold it", lock, level, nullptr);
}

// Before a condition-variable wait under `lock`: the wait gives it up and takes it back with the thread's
// other locks still held, so each of those must be above it, as for a first take. The thread stays
// recorded as holding it: it runs nothing while it waits, and the wait's predicate runs with it held.
inline void Retaking(const void* lock, LockLevel level) {
    for (std::size_t i = 0; i < held.count; ++i) {
        const HeldLock& other = held.entries[i];
        if (other.lock != lock && LevelOf(other.level) >= LevelOf(level)) {
            Refuse("a condition wait that would take its lock back under a lock below it", lock, level,
                   &other);
        }
    }
}

#endif

}  // namespace lock_order

// A lock's place in the order, kept by the lock: each lock primitive reports here before it waits for its
// lock, when it has it, and when it lets it go. Its address names the lock. Empty without the check.
class LockPlace {
public:
    explicit constexpr LockPlace([[maybe_unused]] LockLevel level) noexcept
#if defined(ZBK_CHECK_LOCK_ORDER)
        : level_(level)
#endif
    {
    }
    LockPlace(const LockPlace&) = delete;
    LockPlace& operator=(const LockPlace&) = delete;

    // Takes the lock with `wait` (which returns once the lock is held) in its place in the order.
    template <class Wait>
    void Take(Wait&& wait) const {
        Taking();
        wait();
        Took();
    }

#if defined(ZBK_CHECK_LOCK_ORDER)
    void Taking() const {
        lock_order::Taking(this, level_);
    }
    void Took() const {
        lock_order::Took(this, level_);
    }
    void TookWithoutWaiting() const {
        lock_order::TookWithoutWaiting(this, level_);
    }
    void Released() const {
        lock_order::Released(this, level_);
    }
    void Retaking() const {
        lock_order::Retaking(this, level_);
    }

private:
    LockLevel level_;
#else
    void Taking() const {}
    void Took() const {}
    void TookWithoutWaiting() const {}
    void Released() const {}
    void Retaking() const {}
#endif
};

}  // namespace zembrak::platform
