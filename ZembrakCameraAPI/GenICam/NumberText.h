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

// Truncation toward zero; NaN and values outside the target range give the
// most negative value of the target type instead of undefined behaviour.
int64_t TruncateToInt64(double x);
int32_t TruncateToInt32(double x);

// The 32-bit literal form of a description: "0x" (lower-case x) and hex digits,
// read unsigned; otherwise decimal, sign-extended when the text starts with "-"
// and zero-extended otherwise. Out-of-range text keeps its low 32 bits, so the
// decimal text 4294967295 and -1 stay distinct. No digits give 0.
int64_t ParseHexOrDecimal32(const std::string& text);

// The 64-bit form: second character "x" selects hex, otherwise decimal.
// Values beyond 64 bits saturate. No digits give 0.
int64_t ParseHexOrDecimal64(const std::string& text);

// The longest decimal floating-point prefix after leading white space; 0.0
// when there is none.
double ParseFloatPrefix(const std::string& text);

}  // namespace zembrak::CameraAPI::GenICam
