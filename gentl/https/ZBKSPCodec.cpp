/*
 * Builds the request text and takes the camera's reply apart, keeping no state between calls.
 * ScanReply, LeftoverEnd and CompleteLinesEnd all walk the received bytes with LineAt, which
 * separates text lines from stream data. For an authenticated request, AuthenticateLine finds the
 * challenge, ParseAuthenticate stores it, IncrementNonceCount raises its count and
 * AuthorizationParameters turns it into the text that BuildRequest inserts. The count has to be
 * raised before the parameters are made, because the response hash covers it.
 */
#include "gentl/https/ZBKSPCodec.h"

#include <cstdio>

#include "gentl/https/DigestAuth.h"
#include "platform/WipeOnExit.h"

namespace zembrak::GenTL::ZBKSPCodec {
namespace {

bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Text of a reply line: printable ASCII, tab, CR and any byte of a multi-byte encoding. A frame header
// always holds control bytes right after its magic, so stream data never passes for a line.
bool IsLineByte(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison with
    // 0x20 without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || u == '\r' || (u >= 0x20 && u != 0x7F);
}

// Partial means the bytes ran out before an LF, so more input may complete the line; NotText means
// a byte that no line can hold came first, so more input changes nothing.
enum class LineKind { Complete, Partial, NotText };

struct Line {
    LineKind kind = LineKind::Partial;
    size_t end = 0;  // Complete: just past the LF
    bool empty = false;
};

// Looks for the first LF or non-text byte from `from` on. "ab\r\n" gives Complete with end 4, "ab"
// gives Partial with end 0. For Partial and NotText, `end` stays at `from`, so nothing counts as
// consumed; a `from` at the end of the text gives Partial.
Line LineAt(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\n') {
            const std::string_view body = text.substr(from, i - from);
            return {LineKind::Complete, i + 1, body.empty() || body == "\r"};
        }
        if (!IsLineByte(text[i])) {
            return {LineKind::NotText, from, false};
        }
    }
    return {LineKind::Partial, from, false};
}

// The name needs at least one character and a colon right after it. "ZBKSP/1.0 200 OK" stops at
// the slash and is no header line, which keeps LeftoverEnd from swallowing the reply that follows.
bool IsHeaderLine(std::string_view line) {
    size_t name = 0;
    while (name < line.size() && (IsWordCharacter(line[name]) || line[name] == '-')) {
        ++name;
    }
    return name > 0 && name < line.size() && line[name] == ':';
}

}  // namespace

std::string BuildRequest(std::string_view command, std::string_view host, std::string_view authorization) {
    std::string request;
    // One allocation: a reallocation would leave a copy of the Authorization text in freed memory.
    request.reserve(command.size() + host.size() + authorization.size() + 64);
    // The fixed parts come to 42 characters with an Authorization line, within the 64 reserved for
    // them.
    request.append(command).append(" ").append(host).append(":4902 ZBKSP/1.0\r\n");
    if (!authorization.empty()) {
        request.append("Authorization: Digest ").append(authorization).append("\r\n");
    }
    return request;
}

ReplyKind ClassifyReply(std::string_view reply) {
    if (reply.starts_with("ZBKSP/1.0 401 ")) {
        return ReplyKind::Challenge;
    }
    if (reply.starts_with("ZBKSP/1.0 200 ")) {
        return ReplyKind::Accepted;
    }
    return ReplyKind::Refused;
}

// Looks for an LF followed directly by LF or CR LF: "a\r\n\r\n" gives 5. An empty line at the very
// start has no LF before it and is not counted.
std::optional<size_t> HeaderBlockEnd(std::string_view received) {
    for (size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
        if (i + 1 < received.size() && received[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::nullopt;
}

ReplyScan ScanReply(std::string_view received) {
    using State = ReplyScan::State;
    const Line status = LineAt(received, 0);
    // Stream data at the very front: the reply has length 0, and more input could not change that.
    if (status.kind == LineKind::NotText) {
        return {State::Ended, 0};
    }
    if (status.kind == LineKind::Partial) {
        return {State::Incomplete, 0};
    }
    if (status.empty) {
        return {State::Ended, status.end};
    }
    // `required` tells whether the lines the reply cannot do without are in. For a 401 that also
    // takes the challenge line; for other replies the status line is enough.
    bool required = ClassifyReply(received.substr(0, status.end)) != ReplyKind::Challenge;
    size_t at = status.end;
    for (;;) {
        const Line line = LineAt(received, at);
        // A non-text byte ends the reply even if a 401's challenge line never came, since header
        // lines cannot resume after it.
        if (line.kind == LineKind::NotText) {
            return {State::Ended, at};
        }
        // "ZBKSP/1.0 200 OK\r\n" alone is Unsettled with end 18, so ReadReply only collects what
        // is pending. A 401 status line alone is Incomplete, and ReadReply goes on waiting for the
        // challenge.
        if (line.kind == LineKind::Partial) {
            return {required ? State::Unsettled : State::Incomplete, at};
        }
        if (line.empty) {
            return {State::Ended, line.end};
        }
        required = required ||
                   received.substr(at, line.end - at).find("WWW-Authenticate: ") != std::string_view::npos;
        at = line.end;
    }
}

// "Date: x\r\n\r\nZBKSP" gives 11: the header line and the empty line go, while the unfinished
// text stays for a later call.
size_t LeftoverEnd(std::string_view received) {
    size_t at = 0;
    for (;;) {
        const Line line = LineAt(received, at);
        if (line.kind != LineKind::Complete ||
            !(line.empty || IsHeaderLine(received.substr(at, line.end - at)))) {
            return at;
        }
        at = line.end;
    }
}

// Empty lines do not stop the count, only an unfinished line or non-text does: "a\r\nbc" gives 3.
size_t CompleteLinesEnd(std::string_view received) {
    size_t at = 0;
    for (Line line = LineAt(received, 0); line.kind == LineKind::Complete; line = LineAt(received, at)) {
        at = line.end;
    }
    return at;
}

// The result points into `reply` and is valid only as long as that text is. A CR at its end is
// harmless, as ParseAuthenticate skips it.
std::string_view AuthenticateLine(std::string_view reply) {
    while (!reply.empty()) {
        const size_t end = reply.find('\n');
        // Without an LF, `end` is npos and substr takes the whole rest, so an unfinished last line
        // is searched too.
        const std::string_view line = reply.substr(0, end);
        if (line.find("WWW-Authenticate: ") != std::string_view::npos) {
            return line;
        }
        if (end == std::string_view::npos) {
            break;
        }
        reply.remove_prefix(end + 1);
    }
    return {};
}

// In Digest realm="cam", qop="auth" the word Digest has no =" after it and is passed over, then
// realm and qop are stored. Keys must match in lower case, and a repeated key keeps its last
// value.
void ParseAuthenticate(std::string_view line, Challenge& challenge) {
    size_t i = 0;
    while (i < line.size()) {
        if (!IsWordCharacter(line[i])) {
            ++i;
            continue;
        }
        // The longest word run from here; a match needs it followed by =" and a closing quote.
        size_t end = i;
        while (end < line.size() && IsWordCharacter(line[end])) {
            ++end;
        }
        if (end + 1 < line.size() && line[end] == '=' && line[end + 1] == '"') {
            const size_t close = line.find('"', end + 2);
            if (close == std::string_view::npos) {
                return;  // no later match can close either
            }
            const std::string_view key = line.substr(i, end - i);
            const std::string value(line.substr(end + 2, close - end - 2));
            if (key == "realm") {
                challenge.realm = value;
            } else if (key == "nonce") {
                challenge.nonce = value;
            } else if (key == "qop") {
                challenge.qop = value;
            } else if (key == "opaque") {
                challenge.opaque = value;
            }
            // Goes on after the closing quote, so words inside a value are not taken for keys.
            i = close + 1;
        } else {
            // Skips the whole word: a match starting later inside it would end at the same place
            // and fail the same way.
            i = end;
        }
    }
}

// "00000009" becomes "0000000a" and an empty count "00000001". Reading stops at the first
// character that is not a hex digit, and "ffffffff" wraps to "00000000".
std::string IncrementNonceCount(std::string_view count) {
    uint32_t value = 0;
    for (const char c : count) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            break;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    // Eight digits and the terminating NUL; a 32-bit value never needs more.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value + 1);
    return text;
}

std::optional<std::string> AuthorizationParameters(const Challenge& c, std::string_view command,
                                                   std::string_view host, std::string_view user,
                                                   std::string_view password, std::string_view cnonce) {
    // These texts are copied into the line as they are, so each is checked first. The password is
    // not among them because it goes only into the response calculation.
    for (const std::string_view value : {user, std::string_view(c.realm), std::string_view(c.nonce),
                                         std::string_view(c.qop), std::string_view(c.opaque), host}) {
        if (!DigestAuth::IsSafeValue(value)) {
            return std::nullopt;
        }
    }
    // The same text goes into the hash and the uri field; if they differed, the camera's own
    // calculation would not match the response.
    const std::string uri = std::string(host) + ":4902";
    std::string response =
        DigestAuth::Response({user, c.realm, password, command, uri, c.nonce, c.nonceCount, cnonce, c.qop});
    const platform::WipeOnExit wipe{&response};
    std::string out;
    // One allocation, so that no partial copy of the text is left in freed memory.
    out.reserve(user.size() + c.realm.size() + c.nonce.size() + uri.size() + response.size() +
                c.opaque.size() + c.qop.size() + c.nonceCount.size() + cnonce.size() + 128);
    // The fixed text comes to 104 characters, within the 128 reserved for it.
    out.append("username=\"").append(user).append("\", realm=\"").append(c.realm);
    out.append("\", nonce=\"").append(c.nonce).append("\", uri=\"").append(uri);
    out.append("\", algorithm=SHA-256, response=\"")
        .append(response)
        .append("\", opaque=\"")
        .append(c.opaque);
    out.append("\", qop=").append(c.qop).append(", nc=").append(c.nonceCount).append(", cnonce=\"");
    out.append(cnonce).append("\"");
    return out;
}

}  // namespace zembrak::GenTL::ZBKSPCodec
