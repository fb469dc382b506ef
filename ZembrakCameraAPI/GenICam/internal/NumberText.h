#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zembrak::CameraAPI::GenICam {

// Reads a decimal integer prefix the way C's atoi does (leading white space, an
// optional sign, then digits up to the first other character; no digits give
// 0), but without atoi's undefined overflow: values beyond the int32 range are
// clamped to it.
int32_t ParseDecimalPrefix32(std::string_view text);

// Truncation toward zero; NaN and values outside the int64 range give its most
// negative value instead of undefined behaviour.
int64_t TruncateToInt64(double x);

// A HexOrDecimal_t (or PositiveHexOrDecimal_t) literal of a description, read
// in 64 bits as GenApi reads every such value (addresses, values, limits,
// offsets): after leading white space, "0x" (lower-case x) and hex digits are
// a 64-bit pattern (0xFFFFFFFFFFFFFFFF is -1; more than sixteen digits
// saturate to it); otherwise a decimal number with an optional sign, saturated
// to the int64 range. No digits give 0.
int64_t ParseHexOrDecimal(const std::string& text);

// The longest decimal floating-point prefix after leading white space; 0.0
// when there is none.
double ParseFloatPrefix(const std::string& text);

}  // namespace zembrak::CameraAPI::GenICam
