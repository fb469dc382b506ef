/*
 * Computes the SHA-256 answer to an HTTP Digest challenge, with helpers for checking values and
 * making a client nonce.
 */
#include "gentl/network/DigestAuth.h"

#include "gentl/network/CameraCrypto.h"

namespace zembrak::GenTL::DigestAuth {

std::string Response(const Input& in) {
    std::string a1;
    a1.append(in.user).append(":").append(in.realm).append(":").append(in.password);
    const std::string ha1 = CameraCrypto::Sha256Hex(a1);
    // Holds the password in clear text, so it is wiped once hashed.
    CameraCrypto::Cleanse(a1);
    std::string a2;
    a2.append(in.method).append(":").append(in.uri);
    const std::string ha2 = CameraCrypto::Sha256Hex(a2);
    std::string all;
    all.append(ha1).append(":").append(in.nonce).append(":").append(in.nc).append(":").append(in.cnonce);
    all.append(":").append(in.qop).append(":").append(ha2);
    return CameraCrypto::Sha256Hex(all);
}

// These characters could end a quoted header value or start a new line.
bool IsSafeValue(std::string_view value) {
    return value.find_first_of("\"\\\r\n") == std::string_view::npos;
}

// Empty when no random value was obtained.
std::string NewClientNonce() {
    return CameraCrypto::RandomHex(8).value_or(std::string());
}

}  // namespace zembrak::GenTL::DigestAuth
