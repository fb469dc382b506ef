#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Register values of the JWD cameras as hexadecimal text.
namespace zembrak::GenTL {

// Reads the text two digits per byte into at most out.size() bytes, leaving the rest of `out` as it was.
// False, with nothing promised about `out`, when the text has an odd number of characters (a lone digit
// is half a byte, whichever end it was meant for) or a pair read is not made of hexadecimal digits only:
// a bad value is never taken in part.
bool HexToBytes(std::string_view text, std::span<uint8_t> out);

// Two lower-case hexadecimal digits per byte, no separators.
std::string BytesToHex(std::span<const uint8_t> bytes);

}  // namespace zembrak::GenTL
