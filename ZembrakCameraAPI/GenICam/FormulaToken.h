#pragma once

namespace zembrak::CameraAPI::GenICam {

struct FormulaToken {
    enum class Kind {
        End,
        Number,
        Open,
        Close,
        Multiply,
        Divide,
        Remainder,
        Plus,
        Minus,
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
        // A sign written in front of "(": negates the parenthesised value.
        Negate,
        // A character that belongs to no grammar level (a letter, a lone "!")
        // or a number literal without digits: a syntax error where an operand
        // is expected, the end of the expression after a complete operand.
        Other,
    };

    Kind kind = Kind::End;
    double value = 0.0;
};

}  // namespace zembrak::CameraAPI::GenICam
