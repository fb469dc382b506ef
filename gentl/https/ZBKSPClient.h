#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/core/StreamFrameHeader.h"
#include "gentl/https/CameraTLS.h"
#include "gentl/https/TLSConnection.h"
#include "gentl/https/ZBKSPCodec.h"
#include "gentl/https/ZBKSPFrameReader.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// The client side of ZBKSP/1.0, over which HXS and JWD cameras stream their compressed frames: TLS to the
// camera's port 4902 (camera TLS rules), the command "ZBKSPLAY", the camera's Digest challenge (SHA-256,
// HA2 over "ZBKSPLAY:<ip>:4902") answered with the connection's user ID and password, at most three
// requests, then frames read one at a time by the owner's stream thread. No thread of its own.
//
// RequestStop() (any thread) makes a waiting GetImage, a pending connect or handshake give up at once,
// and every later one until Reopen(): a stop that lands while a reconnect begins is not lost.
class ZBKSPClient {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kConnectFailed = -1;
    static constexpr int kTransferFailed = -3;
    // GetImage: a frame larger than the largest buffer was read and dropped; its header is filled in.
    static constexpr int kFrameDiscarded = -4;
    static constexpr int kStillChallenged = -5;
    static constexpr int kUnexpectedReply = -6;

    static constexpr int kMaxRequests = 3;
    static constexpr auto kConnectTimeout = std::chrono::milliseconds(3000);
    static constexpr auto kReceiveTimeout = std::chrono::milliseconds(1000);

    ZBKSPClient();
    ~ZBKSPClient();
    ZBKSPClient(const ZBKSPClient&) = delete;
    ZBKSPClient& operator=(const ZBKSPClient&) = delete;

    void SetCredentials(const std::string& userId, const std::string& password);

    int Start(const std::string& host);
    // Ends the connection and forgets the challenge; takes the client's lock.
    void Close();
    // Reads one frame (header and payload + chunk bytes). Holds the lock for the whole frame.
    int GetImage(std::array<uint8_t, StreamFrameHeader::kSize>& header, std::vector<uint8_t>& payload);

    void RequestStop();
    // Clears a stop request, for the owner that starts streaming again.
    void Reopen();
    bool StopRequested() const { return stop_.load(); }
    bool IsOpen();

    // The largest frame the owner's buffers can take; larger frames are dropped (kFrameDiscarded).
    void SetMaxFrameSize(uint64_t bytes);
    const ZBKSPCodec::Challenge& LastChallenge() const { return challenge_; }
    // Bytes read past: stream data before a frame's magic, and what was left of an earlier reply.
    uint64_t SkippedBytes() const { return reader_.SkippedBytes() + replySkipped_; }

    void SetTrust(CameraTLS::Trust trust) { trust_ = std::move(trust); }
    // Test seam: cameras stream on port 4902; tests reach a simulator on another local port. The request
    // and the digest still name 4902.
    void SetPortOverride(uint16_t port) { portOverride_ = port; }

private:
    int SSLConnect();
    int CommandPlay(const std::string& command);
    // The reply (ZBKSPCodec::ScanReply), within kMaxReplyBytes and the receive time-out; what follows it
    // goes to `streamBytes`.
    bool ReadReply(std::string& reply, std::vector<uint8_t>& streamBytes);
    void CloseHeld() ZBK_REQUIRES(lock_);

    platform::Mutex lock_{platform::LockLevel::ZBKSPClient};
    std::atomic<bool> stop_{false};
    TLSConnection connection_;
    ZBKSPFrameReader reader_;
    std::string user_;
    std::string password_;
    std::string host_;
    ZBKSPCodec::Challenge challenge_;
    std::vector<uint8_t> replyLeftover_;
    uint64_t replySkipped_ = 0;
    CameraTLS::Trust trust_;
    uint16_t portOverride_ = 0;
};

}  // namespace zembrak::GenTL
