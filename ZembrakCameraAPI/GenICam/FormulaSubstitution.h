#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zembrak::CameraAPI::GenICam {

// Longest formula text that variable substitution may produce. Each variable
// can multiply the text's length, so a description with many short variable
// names could otherwise grow it without bound.
inline constexpr std::size_t kMaxFormulaLength = 64 * 1024;

// Replaces every occurrence of name in text by value, from left to right,
// continuing after each inserted value (so inserted text is never searched
// again). Occurrences inside longer names or literals are replaced too. An
// empty name matches nothing. Returns false, leaving text unchanged, when the
// result would be longer than maxLength.
bool SubstituteVariable(std::string& text, std::string_view name, std::string_view value,
                        std::size_t maxLength = kMaxFormulaLength);

}  // namespace zembrak::CameraAPI::GenICam
