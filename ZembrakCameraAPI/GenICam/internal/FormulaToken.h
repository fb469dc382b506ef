#pragma once

#include <cstdint>

namespace zembrak::CameraAPI::GenICam {

// The functions a GenApi formula may call.
enum class FormulaFunction {
    None,
    Sgn,
    Neg,
    Abs,
    Trunc,
    Floor,
    Ceil,
    Round,
    Sqrt,
    Exp,
    Ln,
    Lg,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
};

struct FormulaToken {
    enum class Kind {
        End,
        Number,
        Open,
        Close,
        Comma,
        Multiply,
        Divide,
        Remainder,
        Power,
        Plus,
        Minus,
        BitNot,
        ShiftLeft,
        ShiftRight,
        Less,
        Greater,
        LessEqual,
        GreaterEqual,
        Equal,
        NotEqual,
        BitAnd,
        BitXor,
        BitOr,
        LogicalAnd,
        LogicalOr,
        Question,
        Colon,
        // A function name written right before "(".
        Function,
        // A named term of the formula's node (a variable, constant or expression).
        Symbol,
        // A character or name that belongs to no grammar level (a lone "!", a
        // name that is neither a function nor a constant) or a number literal
        // without digits: a syntax error where an operand is expected, the end
        // of the expression after a complete operand.
        Other,
    };

    Kind kind = Kind::End;
    // A number's value as a floating formula reads it.
    double value = 0.0;
    // The same number as an integer formula reads it: integer literals as 64-bit
    // patterns (so 18446744073709551615, the text of hex 0xFFFFFFFFFFFFFFFF, is
    // -1), fractions truncated toward zero.
    int64_t integer = 0;
    FormulaFunction function = FormulaFunction::None;
    // The term's index in the formula's symbols.
    int symbol = -1;
};

}  // namespace zembrak::CameraAPI::GenICam
