#include "ZembrakCameraAPI/internal/CallbackWorker.h"

#include <utility>

namespace zembrak::CameraAPI {

namespace {

thread_local bool callbackThread = false;

}  // namespace

void MarkCallbackThread() noexcept {
    callbackThread = true;
}

bool OnCallbackThread() noexcept {
    return callbackThread;
}

bool CallbackWorker::Start(std::function<void(const State&)> loop) {
    // An application callback may have reached a camera whose requests carry its session: the stack is
    // wiped as the thread ends.
    return thread_.Start(
        [loop = std::move(loop)](State& state) {
            MarkCallbackThread();
            loop(state);
            state.finished.store(true);
        },
        platform::ThreadStack::kWipe);
}

void CallbackWorker::RequestEnd() noexcept {
    thread_.RequestStop();
}

void CallbackWorker::End() noexcept {
    thread_.Stop();
}

}  // namespace zembrak::CameraAPI
