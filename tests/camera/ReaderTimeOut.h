#pragma once

#include <chrono>
#include <functional>

#include "ZembrakCameraAPI/Camera.h"

namespace zembrak::test {

// What GetImage calls beside another thread's pending GetImage took, and how long the ending call (a Stop
// or a Disconnect) took to end them all.
struct ReaderTimes {
    std::chrono::microseconds immediate{0};  // GetImage(0)
    std::chrono::microseconds brief{0};      // GetImage(10)
    std::chrono::microseconds timed{0};      // GetImage(kTimedWait)
    std::chrono::microseconds ended{0};
};

// Every GetImage keeps its own time-out, whatever another thread waits for. With `camera` started and no
// frame coming for longer than the whole check, one thread waits in GetImage with a long time-out
// (`pending` answers true once it does), and beside it GetImage(0), GetImage(10) and
// GetImage(kTimedWait) each answer `noFrame` within their own time-out (plus room for a busy machine),
// never waiting the pending call out. Then threads queue up behind the pending call with long time-outs,
// and `end` (a Stop or a Disconnect) ends them all promptly.
ReaderTimes ExpectReadersKeepTheirTimeOuts(CameraAPI::Camera& camera, CameraAPI::ErrorType noFrame,
                                           const std::function<bool()>& pending,
                                           const std::function<CameraAPI::Error()>& end);

inline constexpr std::chrono::milliseconds kTimedWait{300};

}  // namespace zembrak::test
