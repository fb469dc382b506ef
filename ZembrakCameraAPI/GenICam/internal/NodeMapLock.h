#pragma once

#include "platform/Mutex.h"
#include "platform/SharedMutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI::GenICam {

// The lock of one node map. Loading and closing a description take it alone;
// every other call shares it with the others, so a call never sees a document,
// feature list or tree that is being replaced. Calls that compute values also
// take a second, exclusive level: the document keeps per-access state (the
// reference budget, the schema type cache, literal values written back into the
// text) and the value caches, so two such calls never run at once, while
// lookups (names, types, the tree, dependency lists) go on beside them.
//
// A hold is re-entrant per thread: a call made while the same thread already
// holds the lock at that level or above takes nothing more, so public
// operations may call each other.
class NodeMapLock {
public:
    enum class Level {
        // Names, types, navigation and dependency lists.
        Lookup = 1,
        // Anything that reads or writes the document, a value cache or a handle's lists.
        Evaluate = 2,
        // Load, close, rebinding to another camera.
        Reload = 3,
    };

    NodeMapLock() = default;
    NodeMapLock(const NodeMapLock&) = delete;
    NodeMapLock& operator=(const NodeMapLock&) = delete;

    // Holds `lock` at `level` for its own lifetime; a null lock holds nothing.
    // Asking to reload while the thread holds the lock at a lower level would
    // wait for itself, so it throws Exception ZBK_ERROR_INVALID_OPERATION instead.
    // The levels a thread holds are known only at run time, so the analysis does not follow a Hold.
    class Hold {
    public:
        Hold(NodeMapLock* lock, Level level) ZBK_NO_THREAD_SAFETY_ANALYSIS;
        ~Hold() ZBK_NO_THREAD_SAFETY_ANALYSIS;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        NodeMapLock* lock_ = nullptr;
        bool shared_ = false;
        bool exclusive_ = false;
        bool evaluation_ = false;
    };

private:
    // Lock order: platform/LockOrder.def.
    platform::SharedMutex structure_ ZBK_ACQUIRED_BEFORE(evaluation_){platform::LockLevel::NodeMapStructure};
    platform::Mutex evaluation_{platform::LockLevel::NodeMapEvaluation};
};

}  // namespace zembrak::CameraAPI::GenICam
