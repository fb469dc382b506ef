#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Wire format of ZBKSP/1.0, the TLS stream protocol of the HXS and JWD cameras: the request, the
// camera's reply and its Digest challenge. Pure functions; the client, the fuzz harness and the tests
// share them. Frames are the 128-byte StreamFrameHeader and its payload (ZBKSPFrameReader).
namespace zembrak::GenTL::ZBKSPCodec {

inline constexpr uint16_t kPort = 4902;
inline constexpr std::string_view kCommand = "ZBKSPLAY";
// A reply is read until its header block ends, at most this many bytes.
inline constexpr size_t kMaxReplyBytes = 4096;

// What the last challenge said; empty texts and "00000000" when there was none.
struct Challenge {
    std::string realm;
    std::string nonce;
    std::string qop;
    std::string opaque;
    std::string nonceCount = "00000000";
};

// "<command> <host>:4902 ZBKSP/1.0" CR LF, then "Authorization: Digest <parameters>" CR LF when given;
// no empty line after the last.
std::string BuildRequest(std::string_view command, std::string_view host, std::string_view authorization);

enum class ReplyKind { Challenge, Accepted, Refused };
// "ZBKSP/1.0 401 " starts a challenge, "ZBKSP/1.0 200 " an acceptance (the blank after the code
// included); anything else is a refusal.
ReplyKind ClassifyReply(std::string_view reply);

// Where the reply's header block ends (after its empty line, CR LF CR LF or LF LF); nothing while it has
// not ended.
std::optional<size_t> HeaderBlockEnd(std::string_view received);

// How far the camera's reply at the start of `received` reaches. An empty line ends it at once. Cameras
// also leave the empty line out, so without one the reply is its status line plus, for a 401, the line
// with the challenge, plus the complete header lines ("Name: value") after them; it ends before the first
// bytes that cannot belong to a header line (stream data: a frame header holds control bytes) or, once
// nothing more is pending, after its last complete line.
struct ReplyScan {
    enum class State {
        Ended,       // `end` is the reply's length
        Unsettled,   // the reply may go on; `end` is its length if nothing more is pending
        Incomplete,  // the status line or the challenge line is still missing
    };
    State state = State::Incomplete;
    size_t end = 0;
};
ReplyScan ScanReply(std::string_view received);

// The length of the leading complete lines that are empty or header lines: what is left of an earlier
// reply (its late empty line, say) when the next reply is read.
size_t LeftoverEnd(std::string_view received);

// The length of the leading complete text lines; what a reply cut short by the time-out still holds.
size_t CompleteLinesEnd(std::string_view received);

// The first line (lines end at LF) holding "WWW-Authenticate: "; empty when none does.
std::string_view AuthenticateLine(std::string_view reply);

// Every key="value" pair of the line, left to right (the regular expression (\w+)="([^"]*)"): realm,
// nonce, qop and opaque are stored; other keys and unquoted values are skipped; members the line does
// not name keep their values.
void ParseAuthenticate(std::string_view line, Challenge& challenge);

// The count read as hexadecimal, plus one, as 8 lower-case digits.
std::string IncrementNonceCount(std::string_view count);

// The Digest parameters of the Authorization line (without "Digest "): username, realm, nonce,
// uri=host:4902, algorithm=SHA-256, response, opaque, qop, nc, cnonce, with HA2 over
// "<command>:<host>:4902". Nothing when the user ID or a challenge value could break the line.
std::optional<std::string> AuthorizationParameters(const Challenge& challenge, std::string_view command,
                                                   std::string_view host, std::string_view user,
                                                   std::string_view password, std::string_view cnonce);

}  // namespace zembrak::GenTL::ZBKSPCodec
