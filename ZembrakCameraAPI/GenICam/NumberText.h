#pragma once

#include <cstdint>
#include <string_view>

namespace zembrak::CameraAPI::GenICam {

// Reads a decimal integer prefix the way C's atoi does (leading white space, an
// optional sign, then digits up to the first other character; no digits give
// 0), but without atoi's undefined overflow: values beyond the int32 range are
// clamped to it.
int32_t ParseDecimalPrefix32(std::string_view text);

}  // namespace zembrak::CameraAPI::GenICam
