/*
 * Ends a thread handle's ownership, so that destroying the handle afterwards does not call
 * std::terminate.
 */
#include "platform/OwnedThread.h"

namespace zembrak::platform {

void JoinOrDetach(std::thread& thread) noexcept {
    if (!thread.joinable()) {
        return;
    }
    // A self-join would throw, and noexcept would turn that into std::terminate.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace zembrak::platform
