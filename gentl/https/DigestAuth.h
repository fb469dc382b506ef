#pragma once

#include <string>
#include <string_view>

// HTTP Digest authentication with SHA-256 (RFC 7616), as one pure computation shared by the JWD register
// client (method "POST", URI "/setup/") and the ZBKSP stream client (command word and "host:4902").
namespace zembrak::GenTL::DigestAuth {

struct Input {
    std::string_view user;
    std::string_view realm;
    std::string_view password;
    // The request method, or the command word in its place.
    std::string_view method;
    // The request URI, or what stands in its place.
    std::string_view uri;
    std::string_view nonce;
    // The nonce count exactly as the request sends it ("2", "00000001", ...).
    std::string_view nc;
    std::string_view cnonce;
    std::string_view qop;
};

// SHA-256(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2), HA1 = SHA-256(user ":" realm ":" password),
// HA2 = SHA-256(method ":" uri), each as 64 lower-case hexadecimal digits.
std::string Response(const Input& input);

// A value that can stand inside a quoted Digest parameter as it is: no '"', '\', CR or LF, which would end
// the parameter or the header line early.
bool IsSafeValue(std::string_view value);

// 16 lower-case hexadecimal digits from 8 random bytes, new for every request; empty when the
// generator fails.
std::string NewClientNonce();

}  // namespace zembrak::GenTL::DigestAuth
