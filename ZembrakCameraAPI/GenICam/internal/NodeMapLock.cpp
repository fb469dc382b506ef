/*
 * Opens and closes scoped holds on a node map's two locks. A per-thread list of holds tells each
 * new one what the thread already has, and the hold's flags mark only the locks it took itself, so
 * a nested hold never releases one its outer hold relies on. The structure lock is taken before
 * the evaluation lock and given back after it.
 */
#include "ZembrakCameraAPI/GenICam/internal/NodeMapLock.h"

#include <algorithm>
#include <vector>

#include "ZembrakCameraAPI/Exception.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

struct Held {
    const NodeMapLock* lock;
    NodeMapLock::Level level;
};

// The holds of this thread, innermost last. Holds live on the stack, so they
// end in the reverse order of their start.
thread_local std::vector<Held> held;

int LevelHeld(const NodeMapLock* lock) {
    int level = 0;
    for (const Held& entry : held) {
        if (entry.lock == lock) {
            level = std::max(level, static_cast<int>(entry.level));
        }
    }
    return level;
}

}  // namespace

NodeMapLock::Hold::Hold(NodeMapLock* lock, Level level) : lock_(lock) {
    if (lock_ == nullptr) {
        return;
    }
    const int already = LevelHeld(lock_);
    const int wanted = static_cast<int>(level);
    // Inside a Reload, already is 3 and a further Reload passes without taking anything.
    if (level == Level::Reload && already != 0 && already < wanted) {
        throw Exception(ZBK_ERROR_INVALID_OPERATION,
                        "the node map cannot be reloaded from inside one of its calls");
    }
    // Recorded before locking, so a failed allocation leaves no lock taken.
    held.push_back({lock_, static_cast<Level>(std::max(already, wanted))});
    try {
        if (level == Level::Reload && already == 0) {
            lock_->structure_.lock();
            exclusive_ = true;
        } else if (already == 0) {
            lock_->structure_.lock_shared();
            shared_ = true;
        }
        // From Lookup (1) to Evaluate (2) only this lock is added; the outer hold already shares
        // the structure.
        if (level == Level::Evaluate && already < wanted) {
            lock_->evaluation_.lock();
            evaluation_ = true;
        }
    } catch (...) {
        held.pop_back();
        if (shared_) {
            lock_->structure_.unlock_shared();
        }
        throw;
    }
}

NodeMapLock::Hold::~Hold() {
    if (lock_ == nullptr) {
        return;
    }
    if (evaluation_) {
        lock_->evaluation_.unlock();
    }
    if (shared_) {
        lock_->structure_.unlock_shared();
    }
    if (exclusive_) {
        lock_->structure_.unlock();
    }
    held.pop_back();
}

}  // namespace zembrak::CameraAPI::GenICam
