#pragma once

#include <cstdint>
#include <string_view>

namespace zembrak::CameraAPI::GenICam {

// The named terms a formula may use besides numbers: the variables, constants
// and sub-expressions of its node, and a converter's TO or FROM. Names are
// resolved once, when the formula is split into tokens; a value is asked for
// only where the evaluation takes the term, so a branch of ?: that is not taken
// reads nothing. A value that cannot be had is reported by throwing.
class FormulaSymbols {
public:
    virtual ~FormulaSymbols() = default;

    // The term's index, or -1 when the formula has no term of that name.
    virtual int Find(std::string_view name) const = 0;
    // Its value in the number kind of the formula that uses it.
    virtual double Floating(int index) = 0;
    virtual int64_t Integer(int index) = 0;
};

}  // namespace zembrak::CameraAPI::GenICam
