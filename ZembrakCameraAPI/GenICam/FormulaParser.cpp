/*
 * Splits formula text into tokens and computes the result while parsing them by recursive descent.
 * Tokenize must succeed before ParseConditional is called. Each operator level reads its operands
 * from the next tighter one, from conditional down to primary, folds its operators left to right,
 * and pushes back the first token it does not own for its caller. A division by zero sets
 * errorCode, and from then on each level returns 0 on entry without reading a token; a syntax
 * error throws instead. Bitwise, shift and remainder operators truncate their operands to integers
 * first.
 */
#include "ZembrakCameraAPI/GenICam/FormulaParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

using Kind = FormulaToken::Kind;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNumberChar(char c) {
    return IsDigit(c) || c == '.';
}

bool IsAllowed(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128) {
        return false;
    }
    if (IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        return true;
    }
    // strchr also finds the terminating null, hence the separate test for it.
    return c != '\0' && std::strchr(" !%&()*+-./:<=>?^x|", c) != nullptr;
}

struct TwoCharOperator {
    char first;
    char second;
    Kind kind;
};

// Tried in this order; the first match wins.
constexpr TwoCharOperator kTwoCharOperators[] = {
    {'&', '&', Kind::LogicalAnd}, {'|', '|', Kind::LogicalOr},    {'>', '>', Kind::ShiftRight},
    {'<', '<', Kind::ShiftLeft},  {'>', '=', Kind::GreaterEqual}, {'<', '=', Kind::LessEqual},
    {'!', '=', Kind::NotEqual},   {'<', '>', Kind::NotEqual},     {'=', '=', Kind::Equal},
};

// Plus and minus never arrive here, as Tokenize handles them itself. A single "=" is equality,
// just like "==".
Kind SingleCharKind(char c) {
    switch (c) {
        case '(':
            return Kind::Open;
        case ')':
            return Kind::Close;
        case '*':
            return Kind::Multiply;
        case '/':
            return Kind::Divide;
        case '%':
            return Kind::Remainder;
        case '<':
            return Kind::Less;
        case '>':
            return Kind::Greater;
        case '=':
            return Kind::Equal;
        case '&':
            return Kind::BitAnd;
        case '^':
            return Kind::BitXor;
        case '|':
            return Kind::BitOr;
        case '?':
            return Kind::Question;
        case ':':
            return Kind::Colon;
        // "!" alone, the hex letters (a lone "e" included) and "x" belong to no level.
        default:
            return Kind::Other;
    }
}

// Only the low 32 bits of the truncated value count: 0.5 and 4294967296 are false, -1 is true.
bool IsTrue(double x) {
    return (static_cast<uint64_t>(TruncateToInt64(x)) & 0xFFFFFFFFu) != 0;
}

// Products and quotients are rounded to twelve decimals so that, for example,
// 0.1*3 compares equal to 0.3. A value whose scaled magnitude reaches 2^63 has
// no digits left at that scale and is kept as it is.
double RoundToTwelveDecimals(double x) {
    // 0.1*3 gives 0.30000000000000004; scaled and rounded it is 300000000000, and the division
    // returns 0.3. A result below 5e-13 in magnitude becomes 0.
    const double scaled = x * 1e12;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775808.0) {
        return x;
    }
    return std::round(scaled) / 1e12;
}

[[noreturn]] void ThrowSyntaxError(const char* message) {
    throw std::runtime_error(message);
}

}  // namespace

// Fills the token list and resets the whole parse state, so one parser can be used again. Returns
// false on a character outside the alphabet, a tab for example. Spaces are removed before
// scanning, so "> =" reads as ">=".
bool FormulaParser::Tokenize(std::string text) {
    tokens_.clear();
    position_ = 0;
    hasPushedBack_ = false;
    nesting_ = 0;

    // The formula is a C string for the purposes of evaluation.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
    ConvertHexLiterals(text);
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    for (const char c : text) {
        if (!IsAllowed(c)) {
            return false;
        }
    }

    // A sign in operand position forms no token: it stays in the text between
    // the last token and the next number and becomes part of that literal.
    std::size_t literalStart = 0;
    bool inNumber = false;
    // Runs one step past the end, where the null stands in for a character and flushes a number
    // that ends the text.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (IsNumberChar(c)) {
            inNumber = true;
            continue;
        }
        // A decimal exponent continues a number literal, as in GenApi formulas ("RAW / 1e2"); an
        // "e" without digits after it is a token of its own.
        if (inNumber && (c == 'e' || c == 'E')) {
            std::size_t digits = i + 1;
            if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
                ++digits;
            }
            if (digits < text.size() && IsDigit(text[digits])) {
                while (digits + 1 < text.size() && IsDigit(text[digits + 1])) {
                    ++digits;
                }
                // For "1e+2" this leaves i on the 2, and the loop increment moves past it while
                // the number is still open.
                i = digits;
                continue;
            }
        }
        if (inNumber) {
            AddNumberLiteral(text, literalStart, i);
            literalStart = i;
            inNumber = false;
        }
        if (c == '\0') {
            break;
        }
        if (c == '+' || c == '-') {
            // A sign is an operator only right after a number or a closing parenthesis. In "2--3"
            // the first minus becomes a token; the second stays in the text, so the literal is
            // "-3" and the result 5.
            const bool infix = !tokens_.empty() &&
                               (tokens_.back().kind == Kind::Number || tokens_.back().kind == Kind::Close);
            if (infix) {
                tokens_.push_back({c == '+' ? Kind::Plus : Kind::Minus, 0.0});
                literalStart = i + 1;
            }
            continue;
        }
        if (c == '(') {
            // A parenthesis cannot take a sign into its text as a literal does, so an odd number
            // of minus signs becomes a Negate token: "-(3)" gets one, "--(3)" none.
            const std::string_view signs(text.data() + literalStart, i - literalStart);
            const auto minusCount = std::count(signs.begin(), signs.end(), '-');
            if (minusCount % 2 == 1) {
                tokens_.push_back({Kind::Negate, 0.0});
            }
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        Kind kind = SingleCharKind(c);
        for (const auto& op : kTwoCharOperators) {
            if (op.first == c && op.second == next) {
                kind = op.kind;
                ++i;
                break;
            }
        }
        tokens_.push_back({kind, 0.0});
        literalStart = i + 1;
    }
    return true;
}

void FormulaParser::AddNumberLiteral(const std::string& text, std::size_t begin, std::size_t end) {
    // The literal is any signs written in operand position, then a run of digits
    // and points that is read up to the first character that cannot continue a
    // number (1.2.3 reads as 1.2).
    bool negative = false;
    std::size_t i = begin;
    for (; i < end && (text[i] == '+' || text[i] == '-'); ++i) {
        // Each minus flips the sign, so "-+-5" is 5. The signs are taken off by hand because
        // from_chars accepts no leading plus.
        negative = negative != (text[i] == '-');
    }
    const char* first = text.data() + i;
    const char* last = text.data() + end;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument || ptr == first) {
        // A lone "." ends up here; ParsePrimary rejects the token where an operand is expected.
        tokens_.push_back({Kind::Other, 0.0});
        return;
    }
    if (ec == std::errc::result_out_of_range) {
        // Too large, or a fraction too small for a double.
        const char* exponent = std::find_if(first, ptr, [](char c) { return c == 'e' || c == 'E'; });
        // from_chars leaves value untouched when out of range, so the text decides: "1e999" has no
        // minus after its exponent mark and becomes infinity, "1e-999" becomes 0. Without an
        // exponent, a nonzero digit before the point means too large.
        const char* point = std::find(first, exponent, '.');
        const bool large = exponent != ptr
                               ? (exponent + 1 == ptr || exponent[1] != '-')
                               : std::any_of(first, point, [](char c) { return c >= '1' && c <= '9'; });
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    tokens_.push_back({Kind::Number, negative ? -value : value});
}

// Past the end this keeps returning End, so a level can always look for one more token.
FormulaToken FormulaParser::NextToken() {
    if (hasPushedBack_) {
        hasPushedBack_ = false;
        return pushedBack_;
    }
    if (position_ < tokens_.size()) {
        return tokens_[position_++];
    }
    return {Kind::End, 0.0};
}

// One slot is enough: whoever pushes a token back returns, and the next call of NextToken takes it
// out before another can be pushed.
void FormulaParser::PushBack(const FormulaToken& token) {
    pushedBack_ = token;
    hasPushedBack_ = true;
}

// Both branches are parsed and computed, and the condition only picks the value. "0?1:2" first
// becomes the failure value with the else-part pending, and the colon then replaces it by 2. In
// "1?5:6" nothing is pending, so the 6 is read and dropped.
double FormulaParser::ParseConditional(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParseLogical(errorCode);
    bool elsePending = false;
    for (;;) {
        const FormulaToken token = NextToken();
        if (token.kind == Kind::Question) {
            const double then = ParseLogical(errorCode);
            if (value != 0.0) {
                value = then;
                elsePending = false;
            } else {
                value = kFormulaFailureValue;
                elsePending = true;
            }
        } else if (token.kind == Kind::Colon) {
            const double otherwise = ParseLogical(errorCode);
            if (elsePending) {
                value = otherwise;
                elsePending = false;
            }
        } else {
            PushBack(token);
            return value;
        }
    }
}

// "&&" and "||" share one level and are taken left to right, so "1||0&&0" is (1||0)&&0, which is
// 0.
double FormulaParser::ParseLogical(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParseBitwise(errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        if (token.kind != Kind::LogicalAnd && token.kind != Kind::LogicalOr) {
            PushBack(token);
            return value;
        }
        // Both operands are always evaluated: no short circuit.
        const double right = ParseBitwise(errorCode);
        const bool result = token.kind == Kind::LogicalAnd ? (IsTrue(value) && IsTrue(right))
                                                           : (IsTrue(value) || IsTrue(right));
        value = result ? 1.0 : 0.0;
    }
}

// The three operators have equal rank: "1|2&4" is (1|2)&4 = 0. Comparisons bind tighter, so
// "5&3==3" is 5&1 = 1.
double FormulaParser::ParseBitwise(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParseRelational(errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        if (token.kind != Kind::BitAnd && token.kind != Kind::BitXor && token.kind != Kind::BitOr) {
            PushBack(token);
            return value;
        }
        const int64_t left = TruncateToInt64(value);
        const int64_t right = TruncateToInt64(ParseRelational(errorCode));
        const int64_t result = token.kind == Kind::BitAnd   ? (left & right)
                               : token.kind == Kind::BitXor ? (left ^ right)
                                                            : (left | right);
        value = static_cast<double>(result);
    }
}

// A comparison yields 1 or 0 and can be the left side of the next: "3>2>1" compares 1 with 1 and
// gives 0.
double FormulaParser::ParseRelational(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParseShift(errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        bool result = false;
        switch (token.kind) {
            case Kind::Less:
                result = value < ParseShift(errorCode);
                break;
            case Kind::Greater:
                result = value > ParseShift(errorCode);
                break;
            case Kind::LessEqual:
                result = value <= ParseShift(errorCode);
                break;
            case Kind::GreaterEqual:
                result = value >= ParseShift(errorCode);
                break;
            case Kind::Equal:
                result = value == ParseShift(errorCode);
                break;
            case Kind::NotEqual:
                result = value != ParseShift(errorCode);
                break;
            default:
                PushBack(token);
                return value;
        }
        value = result ? 1.0 : 0.0;
    }
}

double FormulaParser::ParseShift(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParseAdditive(errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        if (token.kind != Kind::ShiftLeft && token.kind != Kind::ShiftRight) {
            PushBack(token);
            return value;
        }
        const int64_t left = TruncateToInt64(value);
        // The mask keeps the count within 0 to 63, as C++ leaves wider shifts of 64-bit values
        // undefined: "1<<65" shifts by 1 and gives 2.
        const int count = static_cast<int>(TruncateToInt64(ParseAdditive(errorCode)) & 63);
        // Shifted as unsigned to the left so bits leave the top without overflow;
        // ">>" on the signed value keeps the sign.
        const int64_t result = token.kind == Kind::ShiftLeft
                                   ? static_cast<int64_t>(static_cast<uint64_t>(left) << count)
                                   : (left >> count);
        value = static_cast<double>(result);
    }
}

// Only infix signs reach this level, since Tokenize folded the others into literals or Negate
// tokens. "10-4-3" is (10-4)-3 = 3.
double FormulaParser::ParseAdditive(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParseMultiplicative(errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        if (token.kind == Kind::Plus) {
            value += ParseMultiplicative(errorCode);
        } else if (token.kind == Kind::Minus) {
            value -= ParseMultiplicative(errorCode);
        } else {
            PushBack(token);
            return value;
        }
    }
}

// Multiplication, division and remainder rank alike, so "8/4*2" is (8/4)*2 = 4.
double FormulaParser::ParseMultiplicative(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    double value = ParsePrimary(errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        if (token.kind == Kind::Multiply) {
            value = RoundToTwelveDecimals(value * ParsePrimary(errorCode));
        } else if (token.kind == Kind::Divide) {
            const double divisor = ParsePrimary(errorCode);
            // Tested before dividing, because a double division by zero would give infinity or NaN
            // and no error.
            if (divisor == 0.0) {
                errorCode = FormulaRecord::kDivisionByZero;
                return 0.0;
            }
            value = RoundToTwelveDecimals(value / divisor);
        } else if (token.kind == Kind::Remainder) {
            // Both sides are cut to 32-bit integers, so "7.9%4" is 7%4 = 3, and a nonzero result
            // takes the sign of the dividend.
            const int32_t dividend = TruncateToInt32(value);
            const int32_t divisor = TruncateToInt32(ParsePrimary(errorCode));
            if (divisor == 0) {
                errorCode = FormulaRecord::kDivisionByZero;
                return 0.0;
            }
            // INT32_MIN % -1 overflows in C++; its remainder is 0.
            value = divisor == -1 ? 0.0 : static_cast<double>(dividend % divisor);
        } else {
            PushBack(token);
            return value;
        }
    }
}

double FormulaParser::ParsePrimary(int32_t& errorCode) {
    if (errorCode != 0) {
        return 0.0;
    }
    const FormulaToken token = NextToken();
    switch (token.kind) {
        case Kind::Number:
            return token.value;
        case Kind::Open: {
            // The limit bounds the recursion on the stack. Parentheses and Negate tokens both
            // count, so "-(" uses two levels. A throw leaves the counter raised, and the next
            // Tokenize resets it.
            if (nesting_ >= kMaxNesting) {
                ThrowSyntaxError("formula nested too deeply");
            }
            ++nesting_;
            const double value = ParseConditional(errorCode);
            --nesting_;
            if (NextToken().kind != Kind::Close) {
                ThrowSyntaxError("expected ')'");
            }
            return value;
        }
        case Kind::Negate: {
            if (nesting_ >= kMaxNesting) {
                ThrowSyntaxError("formula nested too deeply");
            }
            ++nesting_;
            // Negates only the primary that follows, so "-(2)*3" is (-2)*3.
            const double value = -ParsePrimary(errorCode);
            --nesting_;
            return value;
        }
        default:
            // Reached by an operator, a stray closing parenthesis, an Other token or the end of
            // the text where an operand belongs, as in "2+".
            ThrowSyntaxError("primary expected");
    }
}

}  // namespace zembrak::CameraAPI::GenICam
