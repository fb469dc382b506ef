// The model that the random-call stress holds a camera against: which call sequences leave the camera
// connected, started or acquiring for sure, which leave it not, and which leave it open. A model that
// claims too much fails good cameras at random; one that claims too little lets a camera that lies pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "tests/camera/CameraStressModel.h"

namespace zembrak::testing {
namespace {

using CameraAPI::ZBK_ERROR_FAILED;
using CameraAPI::ZBK_ERROR_FAILED_TO_START;
using CameraAPI::ZBK_ERROR_INVALID_OPERATION;
using CameraAPI::ZBK_OK;
using Kind = CameraStressModel::Kind;
using Verdict = CameraStressModel::Verdict;

// The arguments put the result before the times, and the stream and command time last: `1, 5, 0,
// 2` is a call from 1 to 5 on stream 0, commanded at 2. Times in the tables start at 1 because the
// model gives its baseline time 0.
CameraStressModel::Call Make(Kind kind, int result, uint64_t begin, uint64_t end, unsigned stream = 0,
                             uint64_t commanded = 0) {
    CameraStressModel::Call call;
    call.kind = kind;
    call.result = result;
    call.begin = begin;
    call.end = end;
    call.stream = stream;
    call.commanded = commanded;
    return call;
}

// One row: the state of stream 0 at the last quiet point, the calls since, and the two verdicts
// they must lead to.
struct StreamCase {
    const char* name;
    bool startedBefore;
    std::vector<CameraStressModel::Call> calls;
    Verdict started;
    // For the whole camera, so it can differ from `started`: a Stop 3..4 inside a Start 1..5
    // commanded at 2 proves the stream stopped, yet the two calls overlap and acquisition stays
    // kUnknown.
    Verdict acquiring;
};

// Goes from no calls over single calls to ordered and overlapping pairs. The pairs with a refused
// and a failed Connect differ only in the answer: the refused one leaves both verdicts open, the
// failed one proves kNo for both.
TEST(CameraStressModelTest, StreamStateFollowsTheOrderTheAnswersProve) {
    const StreamCase cases[] = {
        {"nothing happened", false, {}, Verdict::kNo, Verdict::kUnknown},
        {"started before, nothing since", true, {}, Verdict::kYes, Verdict::kYes},
        {"a Start", false, {Make(Kind::kStart, ZBK_OK, 1, 2)}, Verdict::kYes, Verdict::kYes},
        {"a failed Start",
         false,
         {Make(Kind::kStart, ZBK_ERROR_FAILED_TO_START, 1, 2)},
         Verdict::kNo,
         Verdict::kUnknown},
        {"Start then Stop",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 2), Make(Kind::kStop, ZBK_OK, 3, 4)},
         Verdict::kNo,
         Verdict::kNo},
        {"Stop then Start",
         false,
         {Make(Kind::kStop, ZBK_OK, 1, 2), Make(Kind::kStart, ZBK_OK, 3, 4)},
         Verdict::kYes,
         Verdict::kYes},
        // The camera goes on for the stream that still runs.
        {"a Stop of the other stream",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 2), Make(Kind::kStop, ZBK_OK, 3, 4, 1)},
         Verdict::kYes,
         Verdict::kYes},
        {"started before, then stopped", true, {Make(Kind::kStop, ZBK_OK, 1, 2)}, Verdict::kNo, Verdict::kNo},
        {"started before, then disconnected",
         true,
         {Make(Kind::kDisconnect, ZBK_OK, 1, 2)},
         Verdict::kNo,
         Verdict::kNo},
        // The Stop may have run before the Start began.
        {"a Stop overlapping a Start",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 4), Make(Kind::kStop, ZBK_OK, 2, 3)},
         Verdict::kUnknown,
         Verdict::kUnknown},
        // Once the Start reached the camera, a Stop that begins wins.
        {"a Stop after the start command",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 5, 0, 2), Make(Kind::kStop, ZBK_OK, 3, 4)},
         Verdict::kNo,
         Verdict::kUnknown},
        {"a Stop before the start command",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 5, 0, 3), Make(Kind::kStop, ZBK_OK, 2, 4)},
         Verdict::kUnknown,
         Verdict::kUnknown},
        {"a Connect after the Start",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 2), Make(Kind::kConnect, ZBK_OK, 3, 4)},
         Verdict::kNo,
         Verdict::kNo},
        {"a refused Connect after the Start",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 2), Make(Kind::kConnect, ZBK_ERROR_INVALID_OPERATION, 3, 4)},
         Verdict::kUnknown,
         Verdict::kUnknown},
        {"a failed Connect after the Start",
         false,
         {Make(Kind::kStart, ZBK_OK, 1, 2), Make(Kind::kConnect, ZBK_ERROR_FAILED, 3, 4)},
         Verdict::kNo,
         Verdict::kNo},
    };
    for (const StreamCase& c : cases) {
        // Names the row in a failure message, since all rows share the same two expectations.
        SCOPED_TRACE(c.name);
        // Two streams, so that a Stop of stream 1 can be held against a running stream 0. A fresh
        // model per row keeps calls from leaking into the next.
        CameraStressModel model(true, 2);
        // The constructor can only begin with stopped streams, so a stream that was already
        // started has to come in through Settle. It must run before Add, because it clears the
        // calls.
        model.Settle(true, {c.startedBefore, false});
        for (const auto& call : c.calls) {
            model.Add(call);
        }
        // Only stream 0 is asked directly. Stream 1 is never started in these rows, so its verdict
        // is kNo and it cannot hold back a kNo from Acquiring.
        EXPECT_EQ(model.Started(0), c.started);
        EXPECT_EQ(model.Acquiring(), c.acquiring);
    }
}

struct ConnectionCase {
    const char* name;
    // Goes straight to the constructor, which takes the connection state; no Settle is needed
    // here.
    bool connectedBefore;
    std::vector<CameraStressModel::Call> calls;
    Verdict connected;
};

TEST(CameraStressModelTest, ConnectionFollowsTheOrderTheAnswersProve) {
    const ConnectionCase cases[] = {
        {"connected, nothing since", true, {}, Verdict::kYes},
        {"never connected", false, {}, Verdict::kNo},
        {"a Connect", false, {Make(Kind::kConnect, ZBK_OK, 1, 2)}, Verdict::kYes},
        {"a failed Connect", true, {Make(Kind::kConnect, ZBK_ERROR_FAILED, 1, 2)}, Verdict::kNo},
        {"a Connect refused while another ran",
         true,
         {Make(Kind::kConnect, ZBK_ERROR_INVALID_OPERATION, 1, 2)},
         Verdict::kYes},
        {"Disconnect then Connect",
         true,
         {Make(Kind::kDisconnect, ZBK_OK, 1, 2), Make(Kind::kConnect, ZBK_OK, 3, 4)},
         Verdict::kYes},
        {"Connect then Disconnect",
         false,
         {Make(Kind::kConnect, ZBK_OK, 1, 2), Make(Kind::kDisconnect, ZBK_OK, 3, 4)},
         Verdict::kNo},
        {"a Connect and a Disconnect overlapping",
         false,
         {Make(Kind::kConnect, ZBK_OK, 1, 4), Make(Kind::kDisconnect, ZBK_OK, 2, 3)},
         Verdict::kUnknown},
        {"a Connect, then a failed one",
         false,
         {Make(Kind::kConnect, ZBK_OK, 1, 2), Make(Kind::kConnect, ZBK_ERROR_FAILED, 3, 4)},
         Verdict::kNo},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream count has no bearing here, as Connected looks only at the connection baseline
        // and the calls.
        CameraStressModel model(c.connectedBefore, 1);
        for (const auto& call : c.calls) {
            model.Add(call);
        }
        EXPECT_EQ(model.Connected(), c.connected);
    }
}

}  // namespace
}  // namespace zembrak::testing
