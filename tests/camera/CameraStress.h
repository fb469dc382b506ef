#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/Handle.h"

namespace zembrak::testing {

// What the random-call stress needs to know of a simulated camera.
struct CameraStressRig {
    CameraAPI::Handle* handle = nullptr;
    // Streams started and stopped: 0, or 0 and 1.
    unsigned streams = 1;
    // A register any thread may read and write at any time.
    uint32_t scratchRegister = 0;
    // An integer feature read through a node map of the caller's own.
    std::string feature = "PayloadSize";
    int buffers = 4;
    // A connection is kept at least this long, and up to four times as long, before a thread may drop it.
    int64_t keepConnectedMs = 50;
    // How a connect is made (by default Connect(handle, AM_CONTROL)).
    std::function<CameraAPI::Error(CameraAPI::Camera&)> connect;
};

// Runs `threads` threads that call random operations of one camera (GetImage in both forms with short
// and unbounded time-outs, register access, feature reads, Start and Stop of each stream, SetImageCallback,
// Disconnect and Connect, and the quick queries) for `duration`, seeded by `seed`. Then it disconnects the
// camera, which ends every wait, and waits for every thread to return; a thread that has not returned
// within a generous bound is reported as a failure (the process is ended: its stack is in use). The
// callers check the camera afterwards.
void RunCameraStress(CameraAPI::Camera& camera, const CameraStressRig& rig, uint32_t seed,
                     std::chrono::milliseconds duration, int threads);

// Connect, start stream 0, one frame within the wait, stop, disconnect: the camera works after a stress.
void ExpectCameraWorks(CameraAPI::Camera& camera, const CameraStressRig& rig,
                       const std::function<void()>& feed = {});

}  // namespace zembrak::testing
