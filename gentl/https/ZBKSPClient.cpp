/*
 * Connects to a camera, gets its stream accepted and then hands out one frame per GetImage call.
 * Start drops any earlier connection, opens a new one and repeats CommandPlay, which leaves the
 * parsed challenge in challenge_ for the next attempt to answer. Bytes read past a reply are kept:
 * after a challenge they go to replyLeftover_ for the next ReadReply, after an acceptance to the
 * frame reader as the start of the stream. GetImage holds lock_ while it waits for the camera, so
 * a stop request goes around the lock, through an atomic flag and the connection's wake event.
 */
#include "gentl/https/ZBKSPClient.h"

#include <algorithm>

#include "gentl/https/DiagnosticLine.h"
#include "gentl/https/DigestAuth.h"
#include "platform/Clock.h"
#include "platform/MutexLock.h"
#include "platform/SecureWipe.h"
#include "platform/WipeOnExit.h"

namespace zembrak::GenTL {
namespace {

using Status = TLSConnection::Status;

}  // namespace

ZBKSPClient::ZBKSPClient() : trust_(CameraTLS::TrustFromSettings()) {}

ZBKSPClient::~ZBKSPClient() {
    Close();
    // Freeing a string does not clear it, so the password is overwritten while its memory still
    // belongs to the client.
    platform::SecureWipe::Text(password_);
}

void ZBKSPClient::SetCredentials(const std::string& userId, const std::string& password) {
    user_ = userId;
    // Wiped before the assignment: a longer password may make the string reallocate and free the
    // old buffer with the old text still in it.
    platform::SecureWipe::Text(password_);
    password_ = password;
}

void ZBKSPClient::SetMaxFrameSize(uint64_t bytes) {
    const platform::MutexLock guard(lock_);
    reader_.SetMaxFrameSize(bytes);
}

// Takes no lock, because GetImage keeps lock_ for a whole frame and this call would wait behind
// the very read it has to end. The flag is set before the wake, so a reader that wakes up already
// finds it set.
void ZBKSPClient::RequestStop() {
    stop_.store(true);
    connection_.Wake();
}

// Undoes both halves of RequestStop. Start does not do this itself, so after a stop the owner
// calls this first; otherwise the wake event still ends the connect.
void ZBKSPClient::Reopen() {
    stop_.store(false);
    connection_.ClearWake();
}

bool ZBKSPClient::IsOpen() {
    const platform::MutexLock guard(lock_);
    return connection_.IsOpen();
}

void ZBKSPClient::Close() {
    const platform::MutexLock guard(lock_);
    CloseHeld();
}

// The challenge, the leftover reply bytes and the reader's pending bytes all belong to the old
// connection. Kept, they would be taken for the beginning of the next one; with the challenge
// emptied, the next request goes out without an Authorization line.
void ZBKSPClient::CloseHeld() {
    challenge_ = ZBKSPCodec::Challenge{};
    replyLeftover_.clear();
    connection_.Close();
    reader_.Reset();
}

// The usual course is two requests: the first carries no Authorization and draws a 401, the second
// answers it. Credentials, trust and port are read along the way, so they are set before this
// call.
int ZBKSPClient::Start(const std::string& host) {
    host_ = host;
    Close();
    if (SSLConnect() != kSuccess) {
        return kConnectFailed;
    }
    for (int attempt = 1;; ++attempt) {
        const int rc = CommandPlay(std::string(ZBKSPCodec::kCommand));
        if (rc == kSuccess) {
            return kSuccess;
        }
        // Only another challenge is worth a new request. Three 401 replies in a row end here at
        // attempt 3 with kStillChallenged; a refusal or transfer failure ends at once.
        if (rc != kStillChallenged || attempt == kMaxRequests) {
            Close();
            return rc;
        }
    }
}

int ZBKSPClient::SSLConnect() {
    const platform::MutexLock guard(lock_);
    if (connection_.IsOpen()) {
        ErrorLine("Connection is already established");
        return kConnectFailed;
    }
    std::string error;
    const CameraTLS::Peer peer{trust_, host_};
    if (!connection_.Open(peer, portOverride_ != 0 ? portOverride_ : ZBKSPCodec::kPort, kConnectTimeout,
                          kConnectTimeout, error)) {
        ErrorLine("SSLConnect exception: " + error);
        // CloseHeld and not Close, since lock_ is already held here.
        CloseHeld();
        return kConnectFailed;
    }
    return kSuccess;
}

// Each pass drops what is left of an earlier reply, scans what remains and reads more only if the
// end is not yet certain. False means that no usable reply came; true may still carry an empty or
// cut-off text, which CommandPlay then classifies as a refusal.
bool ZBKSPClient::ReadReply(std::string& reply, std::vector<uint8_t>& streamBytes) {
    // One deadline spans all reads of the reply, instead of a new time-out for each.
    const platform::Deadline deadline(kReceiveTimeout);
    std::vector<uint8_t> buffer(ZBKSPCodec::kMaxReplyBytes);
    // Bytes that came after the previous reply (a challenge's late lines) come first.
    size_t received = std::min(replyLeftover_.size(), buffer.size());
    std::copy_n(replyLeftover_.begin(), received, buffer.begin());
    replyLeftover_.clear();
    // Splits the buffer at `end`: with 300 bytes received and a reply of 120, the other 180 go to
    // `streamBytes`.
    const auto finish = [&](size_t end) {
        const std::string_view text(reinterpret_cast<const char*>(buffer.data()), received);
        reply.assign(text.substr(0, end));
        streamBytes.assign(buffer.begin() + static_cast<std::ptrdiff_t>(end),
                           buffer.begin() + static_cast<std::ptrdiff_t>(received));
        return true;
    };
    for (;;) {
        std::string_view text(reinterpret_cast<const char*>(buffer.data()), received);
        // Checked on every pass, as a late line may be complete only after a further read. Once a
        // status line stands at the front, nothing more is dropped.
        if (const size_t stale = ZBKSPCodec::LeftoverEnd(text); stale > 0) {
            replySkipped_ += stale;
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(stale),
                      buffer.begin() + static_cast<std::ptrdiff_t>(received), buffer.begin());
            received -= stale;
            text = text.substr(0, received);
        }
        const ZBKSPCodec::ReplyScan scan = ZBKSPCodec::ScanReply(text);
        if (scan.state == ZBKSPCodec::ReplyScan::State::Ended) {
            return finish(scan.end);
        }
        // The length to settle for if no more bytes come or fit: the scan's own end, or just the
        // complete lines while a needed line is missing.
        const size_t settledEnd = scan.state == ZBKSPCodec::ReplyScan::State::Unsettled
                                      ? scan.end
                                      : ZBKSPCodec::CompleteLinesEnd(text);
        if (received == buffer.size()) {
            return finish(settledEnd);
        }
        // Once the lines the reply needs are in, it only takes what is already pending.
        const auto wait = received > 0 && scan.state == ZBKSPCodec::ReplyScan::State::Unsettled
                              ? std::chrono::milliseconds(0)
                              : deadline.Remaining();
        const auto got = connection_.Read(std::span(buffer).subspan(received), wait);
        if (got.status != Status::Ok) {
            // Silence after some text counts as the end of the reply, because cameras may omit the
            // empty line. A closed, woken or failed connection does not, even with text in hand.
            if (received > 0 && got.status == Status::Timeout) {
                return finish(settledEnd);
            }
            return false;
        }
        received += got.bytes;
    }
}

int ZBKSPClient::CommandPlay(const std::string& command) {
    std::string authorization;
    std::string request;
    const platform::WipeOnExit wipe{&authorization, &request};
    // Without both a nonce and a qop there is nothing to answer, and the request goes out bare, as
    // the first one after a Close does.
    if (!challenge_.nonce.empty() && !challenge_.qop.empty()) {
        // Raised before the digest is computed, since the count is part of it: the first answer on
        // a connection carries 00000001.
        challenge_.nonceCount = ZBKSPCodec::IncrementNonceCount(challenge_.nonceCount);
        const std::string cnonce = DigestAuth::NewClientNonce();
        if (cnonce.empty()) {
            ErrorLine("GenerateAuthHeader exception: RAND_bytes failed");
            ErrorLine("Command_ZBKPLAY exception: RAND_bytes failed");
            return kTransferFailed;
        }
        auto parameters =
            ZBKSPCodec::AuthorizationParameters(challenge_, command, host_, user_, password_, cnonce);
        if (!parameters) {
            ErrorLine("GenerateAuthHeader exception: the user ID or the challenge cannot go into the header");
            ErrorLine("Command_ZBKPLAY exception: no Authorization line");
            return kTransferFailed;
        }
        authorization = std::move(*parameters);
    }
    request = ZBKSPCodec::BuildRequest(command, host_, authorization);
    const auto sent = connection_.Write(
        std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()), kReceiveTimeout);
    if (sent.status != Status::Ok) {
        ErrorLine("Command_ZBKPLAY exception: SSL_write failed");
        return kTransferFailed;
    }
    std::string reply;
    std::vector<uint8_t> streamBytes;
    if (!ReadReply(reply, streamBytes)) {
        ErrorLine("Command_ZBKPLAY exception: SSL_read failed");
        return kTransferFailed;
    }
    switch (ZBKSPCodec::ClassifyReply(reply)) {
        case ZBKSPCodec::ReplyKind::Challenge:
            // A 401 without a challenge line leaves challenge_ as it was, so the next request is
            // built from the earlier values, if there were any.
            if (const auto line = ZBKSPCodec::AuthenticateLine(reply); !line.empty()) {
                ZBKSPCodec::ParseAuthenticate(line, challenge_);
            }
            replyLeftover_ = std::move(streamBytes);
            return kStillChallenged;
        case ZBKSPCodec::ReplyKind::Accepted: {
            const platform::MutexLock guard(lock_);
            // These bytes are already off the connection, so the reader must deliver them before
            // it reads any further.
            reader_.SetPending(streamBytes);
            return kSuccess;
        }
        case ZBKSPCodec::ReplyKind::Refused:
            break;
    }
    return kUnexpectedReply;
}

int ZBKSPClient::GetImage(std::array<uint8_t, StreamFrameHeader::kSize>& header,
                          std::vector<uint8_t>& payload) {
    const platform::MutexLock guard(lock_);
    if (!connection_.IsOpen()) {
        return kTransferFailed;
    }
    bool failed = false;
    // The reader knows only a count or 0, so `failed` records that the 0 came from a read error. A
    // stop or a closed connection thus ends the call without an error line.
    const ZBKSPFrameReader::Source source = [&](std::span<uint8_t> buffer) -> size_t {
        // Waits in receive time-out steps while the camera is silent, until a stop is requested.
        for (;;) {
            if (stop_.load()) {
                return 0;
            }
            const auto got = connection_.Read(buffer, kReceiveTimeout);
            switch (got.status) {
                case Status::Ok:
                    return got.bytes;
                case Status::Timeout:
                    continue;
                case Status::Error:
                    failed = true;
                    return 0;
                default:
                    return 0;
            }
        }
    };
    switch (reader_.Next(source, header, payload)) {
        case ZBKSPFrameReader::Result::Frame:
            return kSuccess;
        case ZBKSPFrameReader::Result::Discarded:
            return kFrameDiscarded;
        case ZBKSPFrameReader::Result::Failed:
            break;
    }
    if (failed) {
        ErrorLine("GetImage exception: SSL_read failed");
    }
    // The connection stays open after a failure; closing or restarting it is up to the caller.
    return kTransferFailed;
}

}  // namespace zembrak::GenTL
