#include "ZembrakCameraAPI/internal/CallbackWorker.h"

#include <system_error>
#include <utility>

#include "platform/SecureWipe.h"

namespace zembrak::CameraAPI {

void JoinOrDetach(std::thread& thread) noexcept {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

namespace {

thread_local bool callbackThread = false;

}  // namespace

void MarkCallbackThread() noexcept {
    callbackThread = true;
}

bool OnCallbackThread() noexcept {
    return callbackThread;
}

CallbackWorker::~CallbackWorker() {
    End();
}

CallbackWorker::CallbackWorker(CallbackWorker&& other) noexcept
    : thread_(std::move(other.thread_)), state_(std::move(other.state_)) {}

CallbackWorker& CallbackWorker::operator=(CallbackWorker&& other) noexcept {
    if (this != &other) {
        End();
        thread_ = std::move(other.thread_);
        state_ = std::move(other.state_);
    }
    return *this;
}

bool CallbackWorker::Start(std::function<void(const State&)> loop) {
    End();
    auto state = std::make_shared<State>();
    try {
        // The thread holds the state and the loop itself: neither may live in the owner, which may be
        // gone by the time the loop returns.
        thread_ = std::thread([state, loop = std::move(loop)] {
            MarkCallbackThread();
            loop(*state);
            // An application callback may have reached a camera whose requests carry its session.
            platform::SecureWipe::ThreadStack();
            state->finished.store(true);
        });
    } catch (const std::system_error&) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

void CallbackWorker::RequestEnd() noexcept {
    if (state_) {
        state_->running.store(false);
    }
}

void CallbackWorker::End() noexcept {
    RequestEnd();
    JoinOrDetach(thread_);
}

}  // namespace zembrak::CameraAPI
