#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"

namespace zembrak::testing {

// What the random-call stress needs to know of a simulated camera.
struct CameraStressRig {
    CameraAPI::Handle* handle = nullptr;
    // Streams started and stopped: 0, or 0 and 1.
    unsigned streams = 1;
    // The streams (bit s for stream s) whose camera sends frames by itself while started: only on those
    // does a GetImage wait without a time-out, and only there must a started stream deliver.
    unsigned framingStreams = 1;
    // A register any thread may read and write at any time.
    uint32_t scratchRegister = 0;
    // An integer feature read through a node map of the caller's own.
    std::string feature = "PayloadSize";
    int buffers = 4;
    // A connection is kept at least this long, and up to four times as long, before a thread may drop it.
    int64_t keepConnectedMs = 50;
    // How a connect is made (by default Connect(handle, AM_CONTROL)).
    std::function<CameraAPI::Error(CameraAPI::Camera&)> connect;
    // A connect the camera refuses (a wrong password, an absent camera, a description that cannot be
    // read); none when empty.
    std::function<CameraAPI::Error(CameraAPI::Camera&)> failingConnect;
    // What GetImage answers on a connected camera whose stream is stopped.
    CameraAPI::ErrorType stoppedAnswer = CameraAPI::ZBK_ERROR_NOT_STARTED;
    // At a quiet point, whether the camera's side produces the frames of stream s; empty when it cannot
    // tell. Asked once the camera's own answers have shown whether the stream runs.
    std::function<std::optional<bool>(unsigned stream)> producing;
    // At a quiet point, whether the camera runs its own acquisition (the start and stop commands of its
    // description, or what stands for them: its frame channel open, its frames sent); empty when it cannot
    // tell. A camera that shows a change late is asked again until it shows what is expected, for up to
    // a few seconds. Asked also while the camera under test is not connected: it must not acquire then.
    std::function<std::optional<bool>()> acquiring;
    // How often the threads are paused to hold the camera's state against the calls' answers.
    std::chrono::milliseconds quietEvery{500};
};

// Runs `threads` threads that call random operations of one camera (GetImage in both forms with short
// and unbounded time-outs, register access, feature reads, Start and Stop of each stream, a Stop aimed at
// a pending GetImage, SetImageCallback, SetDeviceEventCallback, Disconnect, Connect and failing Connects,
// and the quick queries) for `duration`, seeded by `seed`.
//
// Every `rig.quietEvery` the threads are paused between two calls, and the camera's real state is held
// against what the answers said (CameraStressModel): whether it is connected (else every call answers as
// on a camera that was never connected), and for each stream whether it is started (then a frame comes,
// or the camera answers that it waits for one) or not (GetImage answers `rig.stoppedAnswer`), with what
// the camera's side shows where the rig can tell. A discrepancy is a failure that names the seed, the
// quiet point and the calls since the last one.
//
// Then it disconnects the camera, which ends every wait, and waits for every thread to return; a thread
// that has not returned within a generous bound is reported as a failure (the process is ended: its stack
// is in use). The callers check the camera afterwards.
void RunCameraStress(CameraAPI::Camera& camera, const CameraStressRig& rig, uint32_t seed,
                     std::chrono::milliseconds duration, int threads);

// Rounds of the raced Start/Stop check: `ciRounds`, or as many as ZBK_START_STOP_ROUNDS says.
int StartStopRounds(int ciRounds);

// A Start raced by a Stop, `rounds` times, on a connected camera. The Start is called on a thread of its
// own; on this thread a Stop follows 0 to 30 ms after the Start was called, except in one round in four,
// which has none, and one in eight, which has a Disconnect (and then a new Connect) instead. Afterwards
// frames flow (GetImage) exactly when the answers say the stream is started, and the camera's own state
// (rig.acquiring) agrees; after the Disconnect the camera does not acquire. A Stop and a Start that
// overlap are ordered as the library ordered them (StreamAcquisition's observer): a Stop whose last stop
// request came before the Start took its mark came first, however late it was called. Prints the rounds,
// the Starts that gave up for their Stop, and the Stops called after the Start that still came first.
void RunRacedStartStop(CameraAPI::Camera& camera, const CameraStressRig& rig, int rounds);

// For rigs whose simulated camera sees the start command on the caller's thread: called there when the
// camera is told to start. It marks the Start in progress on this thread as having reached the camera, so
// that a Stop that begins later must win over it even when the two calls overlap.
void MarkStartCommand();

// Runs discovery until the one camera of a test network answers (a camera program needs a moment after
// it starts) and takes its handle.
void DiscoverTheCamera(CameraAPI::DeviceManager& manager, CameraAPI::Handle& handle);

// Connect, start stream 0, one frame within the wait, stop, disconnect: the camera works after a stress.
void ExpectCameraWorks(CameraAPI::Camera& camera, const CameraStressRig& rig,
                       const std::function<void()>& feed = {});

}  // namespace zembrak::testing
