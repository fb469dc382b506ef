/*
 * Posts to a camera's "/setup/" page over HTTPS with a Digest login. Challenge sends a request
 * without credentials and parses the 401 answer into state_; Post then signs its request with
 * state_ and the stored credentials. Challenge has to succeed before the first Post, and again
 * when the camera stops accepting the nonce, because Post reports a 401 without retrying. The
 * nonce count in counter_ grows with each computed response and starts over with a new challenge
 * or a Reset.
 */
#include "gentl/https/DigestHTTPClient.h"

#include <cctype>
#include <cstdio>

#include "gentl/https/DiagnosticLine.h"
#include "gentl/https/DigestAuth.h"
#include "platform/SecureWipe.h"
#include "platform/WipeOnExit.h"

namespace zembrak::GenTL {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";
constexpr std::string_view kChallengeHeader = "www-authenticate";

// Returns a view into s, so it is valid only as long as the text behind s. For "  ab " the first
// non-blank is at 2 and the last at 3, which gives substr(2, 2).
std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for negative values, which a plain
        // char above 127 can have.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    // Adding to i instead of subtracting the sizes keeps the unsigned bound from wrapping when
    // part is longer than text.
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (EqualNoCase(text.substr(i, part.size()), part)) {
            return true;
        }
    }
    return false;
}

// The line without a leading "WWW-Authenticate:" header name and "Digest" scheme word.
std::string_view ChallengeParameters(std::string_view line) {
    line = Trim(line);
    // Only a matching name before the first colon is cut off, so a colon inside a parameter value
    // leaves a bare parameter list whole.
    if (const size_t colon = line.find(':');
        colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), kChallengeHeader)) {
        line = Trim(line.substr(colon + 1));
    }
    // The size check makes line[6] valid, and the blank required there keeps a longer word that
    // merely begins with "Digest" from being cut.
    if (line.size() > 6 && EqualNoCase(line.substr(0, 6), "Digest") &&
        kBlanks.find(line[6]) != std::string_view::npos) {
        line = Trim(line.substr(7));
    }
    return line;
}

// `prefix` and the Authorization value, built in one allocation: a reallocation would leave a partial copy
// of the text in freed memory.
std::string AuthorizationText(std::string_view prefix, const DigestAuthState& s, const std::string& user) {
    // The values in quotes must have passed IsSafeValue: ParseChallenge checks those from the
    // camera and Post checks the user ID. Algorithm, qop and nc go out without quotes, as Digest
    // prescribes.
    const std::string_view pieces[] = {prefix,      "Digest username=\"",
                                       user,        "\", realm=\"",
                                       s.realm,     "\", nonce=\"",
                                       s.nonce,     "\", uri=\"",
                                       s.uri,       "\", algorithm=",
                                       s.algorithm, ", response=\"",
                                       s.response,  "\", opaque=\"",
                                       s.opaque,    "\", qop=",
                                       s.qop,       ", nc=",
                                       s.nc,        ", cnonce=\"",
                                       s.cnonce,    "\""};
    size_t length = 0;
    for (const std::string_view piece : pieces) {
        length += piece.size();
    }
    std::string text;
    text.reserve(length);
    for (const std::string_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

}  // namespace

DigestHTTPClient::~DigestHTTPClient() {
    // The response is wiped along with the password because it is derived from it.
    platform::SecureWipe::Text(password_);
    platform::SecureWipe::Text(state_.response);
}

void DigestHTTPClient::SetCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    // Wiped before the assignment, which could otherwise free the old buffer unwiped or leave the
    // tail of a longer old password behind a shorter new one.
    platform::SecureWipe::Text(password_);
    password_ = password;
}

// Forgets the challenge but keeps the credentials, so a new Challenge is enough before the next
// Post.
void DigestHTTPClient::Reset() {
    counter_ = kFirstNonceCount;
    platform::SecureWipe::Text(state_.response);
    state_ = DigestAuthState{};
}

// Returns the first WWW-Authenticate line that mentions "SHA", passing over offers such as MD5
// alone, or an empty view when there is none. The view points into headers, which must outlive it;
// a trailing CR stays on the line.
std::string_view DigestHTTPClient::ChallengeLine(std::string_view headers) {
    while (!headers.empty()) {
        const size_t end = headers.find('\n');
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), kChallengeHeader) &&
            ContainsNoCase(line.substr(colon + 1), "SHA")) {
            return line;
        }
    }
    return {};
}

// Splits the parameters at commas and copies the five known ones into state; unknown keys are
// ignored and a repeated key keeps its last value. With qop="auth,auth-int" the first piece has no
// closing quote and yields auth, while the second has no '=' and matches no field. Values are
// stored as they are found, so state may be partly changed when the result is kUnusable.
int DigestHTTPClient::ParseChallenge(std::string_view line, DigestAuthState& state) {
    std::string_view rest = ChallengeParameters(line);
    bool safe = true;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        const size_t eq = piece.find('=');
        const std::string_view key = Trim(piece.substr(0, eq));
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = piece.substr(eq + 1);
            if (!value.empty() && value.front() == '"') {
                // For "abc" in quotes the closing quote is at index 4, so 4 - 1 = 3 characters are
                // taken from index 1.
                value =
                    value.substr(1, value.find('"', 1) == std::string_view::npos ? std::string_view::npos
                                                                                 : value.find('"', 1) - 1);
            }
            value = Trim(value);
        }
        std::string* field = EqualNoCase(key, "realm")       ? &state.realm
                             : EqualNoCase(key, "nonce")     ? &state.nonce
                             : EqualNoCase(key, "opaque")    ? &state.opaque
                             : EqualNoCase(key, "qop")       ? &state.qop
                             : EqualNoCase(key, "algorithm") ? &state.algorithm
                                                             : nullptr;
        if (field != nullptr) {
            *field = std::string(value);
            // One unsafe value spoils the whole challenge, since these values are later sent back
            // inside the Authorization header.
            safe = safe && DigestAuth::IsSafeValue(value);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    // All five are required because AuthorizationText writes each of them into the header.
    if (!safe || state.nonce.empty() || state.opaque.empty() || state.realm.empty() || state.qop.empty() ||
        state.algorithm.empty()) {
        ErrorLine("Error: Parsed string is empty or missing required fields.");
        return kUnusable;
    }
    return kSuccess;
}

int DigestHTTPClient::Challenge(const std::string& scheme, const std::string& host) {
    if (!transfer_.Valid()) {
        ErrorLine("cURL is not initialized.");
        return kTransferFailed;
    }
    // libcurl is limited to https; a camera is never reached in the clear.
    if (scheme != "https") {
        return kTransferFailed;
    }
    HTTPSTransfer::Request request;
    request.url = scheme + "://" + host + "/setup/";
    request.address = host;
    request.timeout = kChallengeTimeout;
    request.collectHeaders = true;
    const HTTPSTransfer::Response answer = transfer_.Perform(request);
    if (!answer.Completed()) {
        return kTransferFailed;
    }
    lastHTTPVersion_ = answer.httpVersion;
    // A 401 is the wanted answer here, as it carries the challenge; even a 200 counts as a
    // failure.
    if (answer.status != 401) {
        return kHTTPStatus;
    }
    // The line is a view into answer.headers, so answer has to stay alive until it is parsed.
    const std::string_view line = ChallengeLine(answer.headers);
    if (line.empty() || ParseChallenge(line, state_) != kSuccess) {
        return kUnusable;
    }
    // The count belongs to one nonce, so a new nonce starts it again.
    counter_ = kFirstNonceCount;
    return kSuccess;
}

// Uses up one nonce count per call and leaves nc, cnonce and response in state, so that the header
// carries exactly what was hashed. The count is hexadecimal without padding: 10 becomes "a". A
// failed random generator leaves cnonce empty, which the caller must check before sending.
const std::string& DigestHTTPClient::ComputeResponse(DigestAuthState& state, const std::string& user,
                                                     const std::string& password) {
    char nc[16];
    std::snprintf(nc, sizeof nc, "%x", counter_);
    state.nc = nc;
    ++counter_;
    state.cnonce = DigestAuth::NewClientNonce();
    platform::SecureWipe::Text(state.response);
    state.response = DigestAuth::Response(
        {user, state.realm, password, "POST", state.uri, state.nonce, state.nc, state.cnonce, state.qop});
    return state.response;
}

std::string DigestHTTPClient::AuthorizationValue(const DigestAuthState& s, const std::string& user) {
    return AuthorizationText({}, s, user);
}

// Sends body once and sets reply only on a 200; every other outcome leaves reply as it was.
int DigestHTTPClient::Post(const std::string& scheme, const std::string& host, const std::string& body,
                           std::string& reply) {
    if (!transfer_.Valid()) {
        ErrorLine("cURL is not initialized.");
        return kTransferFailed;
    }
    ComputeResponse(state_, user_, password_);
    // A quote, backslash or line break in the user ID would break out of its quoted parameter, and
    // an empty cnonce means that no random bytes were available. The nonce count is already used
    // up by then.
    if (!DigestAuth::IsSafeValue(user_) || state_.cnonce.empty()) {
        ErrorLine("cURL request failed: the Authorization header cannot be built");
        return kUnusable;
    }
    if (scheme != "https") {
        return kTransferFailed;
    }
    HTTPSTransfer::Request request;
    // The path is part of the hash as well, so it has to agree with state_.uri.
    request.url = scheme + "://" + host + "/setup/";
    request.address = host;
    request.timeout = kPostTimeout;
    request.method = HTTPSTransfer::Method::Post;
    request.body = body;
    request.headers.push_back(AuthorizationText("Authorization: ", state_, user_));
    // This points at the string inside the vector, so no header may be added after it: a
    // reallocation would move the string away.
    const platform::WipeOnExit wipe{&request.headers.back()};
    HTTPSTransfer::Response answer = transfer_.Perform(request);
    if (!answer.Completed()) {
        ErrorLine(std::string("cURL request failed: ") + curl_easy_strerror(answer.result));
        return kTransferFailed;
    }
    lastHTTPVersion_ = answer.httpVersion;
    // Kept apart from other statuses so that the caller can tell a refused login from a different
    // failure.
    if (answer.status == 401) {
        ErrorLine("cURL request failed: Unauthorized (401)");
        return kUnauthorised;
    }
    if (answer.status != 200) {
        ErrorLine("cURL request failed: Unexpected response (" + std::to_string(answer.status) + ")");
        return kHTTPStatus;
    }
    reply = std::move(answer.body);
    return kSuccess;
}

}  // namespace zembrak::GenTL
