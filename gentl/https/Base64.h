#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrak::GenTL {

// Base64 of RFC 4648 (standard alphabet, "=" padding), through OpenSSL. Failures write one line to
// standard error and give an empty result.

// One line without breaks. Zero bytes cannot be written to the BIO and give an empty text.
std::string Base64Encode(std::span<const uint8_t> bytes);
// Empty when the text is not Base64 (or is empty).
std::vector<uint8_t> Base64Decode(std::string_view text);
// As Base64Decode, but a text that is not Base64 gives nothing instead of zero bytes, so a caller can
// tell a bad value from an empty one.
std::optional<std::vector<uint8_t>> Base64DecodeChecked(std::string_view text);

}  // namespace zembrak::GenTL
