#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/Variant.h"

namespace zembrak::CameraAPI::GenICam {

// Longest formula text that variable substitution may produce. Each variable
// can multiply the text's length, so a description with many variables of long
// values could otherwise grow it without bound.
inline constexpr std::size_t kMaxFormulaLength = 64 * 1024;

// A number as the formula evaluator reads it back exactly: integers in decimal,
// floating values in the shortest plain decimal form that round-trips (never an
// exponent, which the formula syntax would take for other tokens).
std::string FormulaNumberText(int64_t value);
std::string FormulaNumberText(double value);

// Substitutes a node's number (integer or floating) for a variable; false when
// the text would grow too long. Throws "bad variant access" for a text value.
bool SubstituteVariableValue(std::string& formula, const char* name, const Variant& value);

// Replaces every occurrence of name in text by value, from left to right,
// continuing after each inserted value (so inserted text is never searched
// again). Only whole names count: an occurrence with a letter, digit or "_"
// right before or after it is part of another name or literal. An empty name
// matches nothing. Returns false, leaving text unchanged, when the
// result would be longer than maxLength.
bool SubstituteVariable(std::string& text, std::string_view name, std::string_view value,
                        std::size_t maxLength = kMaxFormulaLength);

}  // namespace zembrak::CameraAPI::GenICam
