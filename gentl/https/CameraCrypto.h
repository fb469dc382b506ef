#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Cryptographic helpers of the network camera clients, over OpenSSL's EVP interface.
namespace zembrak::GenTL::CameraCrypto {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string SHA256Hex(std::string_view bytes);

// `bytes` random bytes from OpenSSL's generator as 2 * bytes lower-case hexadecimal digits; nothing when
// the generator fails.
std::optional<std::string> RandomHex(size_t bytes);

// Encrypts `plain` with the PEM SubjectPublicKeyInfo key. Only RSA keys of at least kMinRSABits with an
// odd public exponent of at least 3 are taken, always with PKCS #1 v1.5 padding, set explicitly rather
// than left to the key type's default.
// Empty on failure, with `error` holding the failing step's text.
inline constexpr int kMinRSABits = 1024;
std::vector<uint8_t> RSAEncrypt(std::string_view publicKeyPEM, std::span<const uint8_t> plain,
                                std::string& error);

}  // namespace zembrak::GenTL::CameraCrypto
