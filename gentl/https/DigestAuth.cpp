/*
 * Builds the Digest response from the caller's parts with three SHA-256 hashes, and wipes the
 * texts from which the password or its hash could be read. It keeps no state, so the caller must
 * send the same nonce count, client nonce and URI that it passed in.
 */
#include "gentl/https/DigestAuth.h"

#include "gentl/https/CameraCrypto.h"
#include "platform/SecureWipe.h"
#include "platform/WipeOnExit.h"

namespace zembrak::GenTL::DigestAuth {

std::string Response(const Input& in) {
    std::string a1;
    // The 2 is for the two colons: with the full length reserved, a1 never reallocates and leaves
    // part of the password in freed memory.
    a1.reserve(in.user.size() + in.realm.size() + in.password.size() + 2);
    a1.append(in.user).append(":").append(in.realm).append(":").append(in.password);
    std::string ha1 = CameraCrypto::SHA256Hex(a1);
    platform::SecureWipe::Text(a1);
    std::string a2;
    a2.append(in.method).append(":").append(in.uri);
    const std::string ha2 = CameraCrypto::SHA256Hex(a2);
    std::string all;
    // HA1 stands in for the password: its copies are wiped too, and `all` is allocated once.
    const platform::WipeOnExit wipe{&ha1, &all};
    all.reserve(ha1.size() + in.nonce.size() + in.nc.size() + in.cnonce.size() + in.qop.size() + ha2.size() +
                8);
    all.append(ha1).append(":").append(in.nonce).append(":").append(in.nc).append(":").append(in.cnonce);
    all.append(":").append(in.qop).append(":").append(ha2);
    // The result is computed before `wipe` clears ha1 and all.
    return CameraCrypto::SHA256Hex(all);
}

bool IsSafeValue(std::string_view value) {
    return value.find_first_of("\"\\\r\n") == std::string_view::npos;
}

std::string NewClientNonce() {
    return CameraCrypto::RandomHex(8).value_or(std::string());
}

}  // namespace zembrak::GenTL::DigestAuth
