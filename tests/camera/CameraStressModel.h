#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembrak::testing {

// What the answers of the calls that change a camera (Start, Stop, Connect, Disconnect) say it is at a
// quiet point, when no call is in flight.
//
// Each call is known by when it began and when it ended on one clock (`begin` before the call was made,
// `end` after it returned), so the camera saw it somewhere in between: two calls are ordered only when one
// ended before the other began. Where that leaves the answer open the verdict is kUnknown; the one rule
// beyond it is the camera's own: a Stop that begins once a Start has reached the camera (`commanded`, its
// start command seen on the camera's side) stops what that Start opened or makes it fail.
class CameraStressModel {
public:
    enum class Kind { kStart, kStop, kConnect, kDisconnect };
    enum class Verdict { kYes, kNo, kUnknown };

    struct Call {
        Kind kind = Kind::kStart;
        // Start and Stop: the stream.
        unsigned stream = 0;
        // The ErrorType answered (an exception thrown by Start counts as any answer but ZBK_OK).
        int result = 0;
        uint64_t begin = 0;
        uint64_t end = 0;
        // A Start: when the camera was told to start; 0 when that was not seen.
        uint64_t commanded = 0;
        // For the trace.
        std::string name;
    };

    CameraStressModel(bool connected, unsigned streams);

    void Add(Call call);
    bool Empty() const { return calls_.empty(); }

    // Connected: a Connect answered ZBK_OK and no Disconnect or other Connect that may have dropped it
    // ended after it began. Not connected: every such connection (or the one of the last quiet point) was
    // dropped by a call that began after it ended.
    Verdict Connected() const;
    // Started: a Start answered ZBK_OK and no call that may stop the stream ended after it began. Stopped:
    // every such Start (or the stream started at the last quiet point) was followed by a Stop, Disconnect
    // or Connect that began after it ended, or after it reached the camera.
    Verdict Started(unsigned stream) const;
    // The camera's own acquisition: on while a stream is started (its commands act on all streams, and a
    // Stop of one leaves it on for the others); otherwise as the last call left it when it ran alone,
    // after every other had ended: a Start answered ZBK_OK leaves it on, a Stop answered ZBK_OK off once
    // every stream is stopped, and a Disconnect or a Connect that went ahead off (a connection is let go
    // only after the camera was told to stop).
    Verdict Acquiring() const;

    // Begins the next interval from what the quiet point showed.
    void Settle(bool connected, const std::vector<bool>& started);
    // The calls since the last quiet point, one per line.
    std::string Trace() const;

private:
    bool MayStop(const Call& call, unsigned stream) const;
    bool Stops(const Call& call, unsigned stream) const;

    bool connected_;
    std::vector<bool> started_;
    std::vector<Call> calls_;
};

}  // namespace zembrak::testing
