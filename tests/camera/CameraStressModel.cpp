/*
 * Decides from the times and answers of calls whether a camera must be connected, started or
 * acquiring, or whether that stays open. Add collects calls on top of a baseline set by the
 * constructor or Settle; a baseline state that holds joins the comparisons as a call with all
 * times 0, ahead of calls timed from 1. Connected and Started first look for one making call that
 * nothing can have undone, then for proof that every one was undone. Acquiring builds on Started
 * and on the last call.
 */
#include "tests/camera/CameraStressModel.h"

#include <algorithm>
#include <utility>

#include "ZembrakCameraAPI/Error.h"

namespace zembrak::testing {

namespace {

using CameraAPI::ZBK_ERROR_INVALID_OPERATION;
using CameraAPI::ZBK_OK;

}  // namespace

CameraStressModel::CameraStressModel(bool connected, unsigned streams)
    : connected_(connected), started_(streams, false) {}

// Calls may come in any order: the verdicts compare times, and only Trace shows the order of
// adding.
void CameraStressModel::Add(Call call) {
    calls_.push_back(std::move(call));
}

// Used to prove kNo, so it accepts only calls that surely stop the stream. A Stop or Disconnect
// counts whatever it answered.
bool CameraStressModel::Stops(const Call& call, unsigned stream) const {
    switch (call.kind) {
        case Kind::kStop:
            return call.stream == stream;
        case Kind::kDisconnect:
            return true;
        case Kind::kConnect:
            // Refused because another Connect or a Disconnect was under way, it may have changed nothing.
            return call.result != ZBK_ERROR_INVALID_OPERATION;
        case Kind::kStart:
            return false;
    }
    return false;
}

// Wider than Stops by the refused Connect, which rules out kYes without proving kNo.
bool CameraStressModel::MayStop(const Call& call, unsigned stream) const {
    return Stops(call, stream) || call.kind == Kind::kConnect;
}

CameraStressModel::Verdict CameraStressModel::Connected() const {
    std::vector<Call> makers;
    if (connected_) {
        // With begin 0 this maker is kept only when there are no breakers, since no unsigned end
        // lies below 0.
        makers.push_back(Call{});
    }
    std::vector<const Call*> breakers;
    for (const Call& call : calls_) {
        if (call.kind == Kind::kConnect && call.result == ZBK_OK) {
            makers.push_back(call);
        }
        // A refused Connect that had begun dropped the connection only when a Disconnect cancelled it,
        // and that Disconnect is here too.
        const bool failedConnect = call.kind == Kind::kConnect && call.result != ZBK_OK &&
                                   call.result != ZBK_ERROR_INVALID_OPERATION;
        if (call.kind == Kind::kDisconnect || failedConnect) {
            breakers.push_back(&call);
        }
    }
    // One maker that began after every breaker ended is enough: Disconnect 1..2, then Connect 3..4
    // gives 2 < 3 and kYes.
    const bool kept = std::any_of(makers.begin(), makers.end(), [&](const Call& maker) {
        return std::all_of(breakers.begin(), breakers.end(),
                           [&](const Call* breaker) { return breaker->end < maker.begin; });
    });
    if (kept) {
        return Verdict::kYes;
    }
    // Without makers all_of is true, hence kNo. Connect 1..4 against Disconnect 2..3 fails both
    // tests (3 is not below 1, 2 not above 4) and stays kUnknown.
    const bool dropped = std::all_of(makers.begin(), makers.end(), [&](const Call& maker) {
        return std::any_of(breakers.begin(), breakers.end(),
                           [&](const Call* breaker) { return breaker->begin > maker.end; });
    });
    return dropped ? Verdict::kNo : Verdict::kUnknown;
}

CameraStressModel::Verdict CameraStressModel::Started(unsigned stream) const {
    std::vector<Call> starts;
    if (stream < started_.size() && started_[stream]) {
        starts.push_back(Call{});
    }
    for (const Call& call : calls_) {
        if (call.kind == Kind::kStart && call.stream == stream && call.result == ZBK_OK) {
            starts.push_back(call);
        }
    }
    const bool running = std::any_of(starts.begin(), starts.end(), [&](const Call& start) {
        return std::none_of(calls_.begin(), calls_.end(), [&](const Call& other) {
            return MayStop(other, stream) && other.end > start.begin;
        });
    });
    if (running) {
        return Verdict::kYes;
    }
    const bool stopped = std::all_of(starts.begin(), starts.end(), [&](const Call& start) {
        // A Start 1..5 commanded at 2 is stopped by a Stop 3..4, as 3 > 2; measured from its end,
        // 5, the order would stay open.
        const uint64_t reached = start.commanded != 0 ? start.commanded : start.end;
        return std::any_of(calls_.begin(), calls_.end(),
                           [&](const Call& other) { return Stops(other, stream) && other.begin > reached; });
    });
    return stopped ? Verdict::kNo : Verdict::kUnknown;
}

CameraStressModel::Verdict CameraStressModel::Acquiring() const {
    // The camera's commands act on all its streams, and a Stop of one leaves the camera acquiring while
    // another runs: a started stream means an acquiring camera.
    bool othersStopped = true;
    for (unsigned s = 0; s < started_.size(); ++s) {
        const Verdict started = Started(s);
        if (started == Verdict::kYes) {
            return Verdict::kYes;
        }
        // Covers every stream, the last Stop's own included; a single kUnknown clears it.
        othersStopped = othersStopped && started == Verdict::kNo;
    }
    // Also keeps max_element's result below from being end(), which must not be dereferenced.
    if (calls_.empty()) {
        return Verdict::kUnknown;
    }
    const auto last = std::max_element(calls_.begin(), calls_.end(),
                                       [](const Call& a, const Call& b) { return a.begin < b.begin; });
    // The address comparison keeps the last call from being held against itself. An overlap leaves
    // open which command reached the camera last.
    const bool alone = std::all_of(calls_.begin(), calls_.end(), [&](const Call& other) {
        return &other == &*last || other.end < last->begin;
    });
    if (!alone) {
        return Verdict::kUnknown;
    }
    switch (last->kind) {
        case Kind::kStart:
            return last->result == ZBK_OK ? Verdict::kYes : Verdict::kUnknown;
        case Kind::kStop:
            return last->result == ZBK_OK && othersStopped ? Verdict::kNo : Verdict::kUnknown;
        case Kind::kDisconnect:
            return Verdict::kNo;
        case Kind::kConnect:
            // One that went ahead let the previous connection go first; a refused one changed nothing.
            return last->result == ZBK_ERROR_INVALID_OPERATION ? Verdict::kUnknown : Verdict::kNo;
    }
    return Verdict::kUnknown;
}

// Replaces baseline and calls together: old calls kept beside the new baseline would be counted
// twice.
void CameraStressModel::Settle(bool connected, const std::vector<bool>& started) {
    connected_ = connected;
    started_ = started;
    calls_.clear();
}

std::string CameraStressModel::Trace() const {
    std::string text;
    for (const Call& call : calls_) {
        text += "  " + call.name + " -> " + std::to_string(call.result) + " [" + std::to_string(call.begin) +
                ".." + std::to_string(call.end) + "]";
        if (call.commanded != 0) {
            text += " commanded at " + std::to_string(call.commanded);
        }
        text += "\n";
    }
    return text;
}

}  // namespace zembrak::testing
