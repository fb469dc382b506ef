#include "ZembrakCameraAPI/GenICam/internal/FormulaParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

using Kind = FormulaToken::Kind;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNumberChar(char c) {
    return IsDigit(c) || c == '.';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Names begin with a letter and go on with letters, digits and "_" (BITRATE_CONTROL, G00).
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\n';
}

int HexDigitValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Whether the name characters at the end of text form a name (as opposed to a number literal such as 1e5).
bool EndsWithName(const std::string& text) {
    std::size_t begin = text.size();
    while (begin > 0 && IsNameChar(text[begin - 1])) {
        --begin;
    }
    return begin < text.size() && IsLetter(text[begin]);
}

// Spaces and line feeds go everywhere (1 2 reads as 12, < = as <=), except that one space stays where it
// keeps a name apart from the name or number next to it: A B are two names, not AB.
std::string CompactBlanks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsBlank(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t next = i;
        while (next < text.size() && IsBlank(text[next])) {
            ++next;
        }
        const bool joinsNames = !out.empty() && IsNameChar(out.back()) && next < text.size() &&
                                IsNameChar(text[next]) && (EndsWithName(out) || IsLetter(text[next]));
        if (joinsNames) {
            out.push_back(' ');
        }
        i = next;
    }
    return out;
}

bool IsAllowed(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128) {
        return false;
    }
    if (IsDigit(c) || IsLetter(c)) {
        return true;
    }
    // "_" is allowed inside names only; the tokenizer refuses it elsewhere.
    return c != '\0' && std::strchr(" !%&()*+,-./:<=>?^|~_", c) != nullptr;
}

struct TwoCharOperator {
    char first;
    char second;
    Kind kind;
};

// Tried in this order; the first match wins.
constexpr TwoCharOperator kTwoCharOperators[] = {
    {'*', '*', Kind::Power},      {'&', '&', Kind::LogicalAnd}, {'|', '|', Kind::LogicalOr},
    {'>', '>', Kind::ShiftRight}, {'<', '<', Kind::ShiftLeft},  {'>', '=', Kind::GreaterEqual},
    {'<', '=', Kind::LessEqual},  {'!', '=', Kind::NotEqual},   {'<', '>', Kind::NotEqual},
    {'=', '=', Kind::Equal},
};

Kind SingleCharKind(char c) {
    switch (c) {
        case '(':
            return Kind::Open;
        case ')':
            return Kind::Close;
        case ',':
            return Kind::Comma;
        case '*':
            return Kind::Multiply;
        case '/':
            return Kind::Divide;
        case '%':
            return Kind::Remainder;
        case '+':
            return Kind::Plus;
        case '-':
            return Kind::Minus;
        case '~':
            return Kind::BitNot;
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
        // "!" alone belongs to no level.
        default:
            return Kind::Other;
    }
}

struct FunctionName {
    const char* name;
    FormulaFunction function;
};

constexpr FunctionName kFunctions[] = {
    {"SGN", FormulaFunction::Sgn},     {"NEG", FormulaFunction::Neg},     {"ABS", FormulaFunction::Abs},
    {"TRUNC", FormulaFunction::Trunc}, {"FLOOR", FormulaFunction::Floor}, {"CEIL", FormulaFunction::Ceil},
    {"ROUND", FormulaFunction::Round}, {"SQRT", FormulaFunction::Sqrt},   {"EXP", FormulaFunction::Exp},
    {"LN", FormulaFunction::Ln},       {"LG", FormulaFunction::Lg},       {"SIN", FormulaFunction::Sin},
    {"COS", FormulaFunction::Cos},     {"TAN", FormulaFunction::Tan},     {"ASIN", FormulaFunction::Asin},
    {"ACOS", FormulaFunction::Acos},   {"ATAN", FormulaFunction::Atan},
};

// Function names are matched without regard to case; the constants PI and E are upper case only (a lower-case
// "e" stays apart from the exponent of a number literal).
FormulaFunction FunctionNamed(std::string_view name) {
    for (const FunctionName& candidate : kFunctions) {
        const std::string_view known = candidate.name;
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(),
                       [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b); })) {
            return candidate.function;
        }
    }
    return FormulaFunction::None;
}

double FloatingFunction(FormulaFunction function, double x, std::optional<double> digits) {
    switch (function) {
        case FormulaFunction::Sgn:
            return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
        case FormulaFunction::Neg:
            return -x;
        case FormulaFunction::Abs:
            return std::fabs(x);
        case FormulaFunction::Trunc:
            return std::trunc(x);
        case FormulaFunction::Floor:
            return std::floor(x);
        case FormulaFunction::Ceil:
            return std::ceil(x);
        case FormulaFunction::Round: {
            // Halves round away from zero; the second argument keeps that many decimals.
            if (!digits) {
                return std::round(x);
            }
            const double places = std::trunc(*digits);
            if (places < 0) {
                const double step = std::pow(10.0, -places);
                return std::round(x / step) * step;
            }
            const double scale = std::pow(10.0, places);
            return std::round(x * scale) / scale;
        }
        case FormulaFunction::Sqrt:
            return std::sqrt(x);
        case FormulaFunction::Exp:
            return std::exp(x);
        case FormulaFunction::Ln:
            return std::log(x);
        case FormulaFunction::Lg:
            return std::log10(x);
        case FormulaFunction::Sin:
            return std::sin(x);
        case FormulaFunction::Cos:
            return std::cos(x);
        case FormulaFunction::Tan:
            return std::tan(x);
        case FormulaFunction::Asin:
            return std::asin(x);
        case FormulaFunction::Acos:
            return std::acos(x);
        case FormulaFunction::Atan:
            return std::atan(x);
        case FormulaFunction::None:
            break;
    }
    return x;
}

// The number kind of one evaluation: what its literals read as and how its operators compute.
template <typename T>
struct Arithmetic;

template <>
struct Arithmetic<double> {
    static double Literal(const FormulaToken& token) { return token.value; }
    static double Symbol(FormulaSymbols& symbols, int index) { return symbols.Floating(index); }
    static int64_t ToInteger(double x) { return TruncateToInt64(x); }
    static double FromInteger(int64_t x) { return static_cast<double>(x); }
    // NaN counts as true.
    static bool Condition(double x) { return x != 0.0; }
    static double Failure() { return kFormulaFailureValue; }
    static double Add(double a, double b) { return a + b; }
    static double Subtract(double a, double b) { return a - b; }
    static double Negate(double a) { return -a; }
    // Full double precision, as GenApi computes: NaN and infinities carry through.
    static double Multiply(double a, double b) { return a * b; }
    // False for a zero divisor (0.0 or -0.0; a NaN divisor is not zero).
    static bool Divide(double a, double b, double& out) {
        if (b == 0.0) {
            return false;
        }
        out = a / b;
        return true;
    }
    static double Power(double a, double b) { return std::pow(a, b); }
    static double Call(FormulaFunction function, double x, std::optional<double> digits) {
        return FloatingFunction(function, x, digits);
    }
};

int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t WrappingMultiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// base to the power exponent in integers; a result outside the 64-bit range (and 0 to a negative power,
// which would divide by zero) gives the most negative integer, as a truncated out-of-range value does.
int64_t IntegerPower(int64_t base, int64_t exponent) {
    constexpr int64_t kOutOfRange = std::numeric_limits<int64_t>::min();
    if (exponent < 0) {
        if (base == 1) {
            return 1;
        }
        if (base == -1) {
            return (exponent & 1) != 0 ? -1 : 1;
        }
        return base == 0 ? kOutOfRange : 0;
    }
    int64_t result = 1;
    auto remaining = static_cast<uint64_t>(exponent);
    while (true) {
        if ((remaining & 1u) != 0 && __builtin_mul_overflow(result, base, &result)) {
            return kOutOfRange;
        }
        remaining >>= 1;
        if (remaining == 0) {
            return result;
        }
        if (__builtin_mul_overflow(base, base, &base)) {
            return kOutOfRange;
        }
    }
}

template <>
struct Arithmetic<int64_t> {
    static int64_t Literal(const FormulaToken& token) { return token.integer; }
    static int64_t Symbol(FormulaSymbols& symbols, int index) { return symbols.Integer(index); }
    static int64_t ToInteger(int64_t x) { return x; }
    static int64_t FromInteger(int64_t x) { return x; }
    static bool Condition(int64_t x) { return x != 0; }
    static int64_t Failure() { return static_cast<int64_t>(kFormulaFailureValue); }
    static int64_t Add(int64_t a, int64_t b) { return WrappingAdd(a, b); }
    static int64_t Subtract(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    }
    static int64_t Negate(int64_t a) { return static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(a)); }
    static int64_t Multiply(int64_t a, int64_t b) { return WrappingMultiply(a, b); }
    // Truncates toward zero; the one quotient that does not fit (the most negative integer by -1) wraps.
    static bool Divide(int64_t a, int64_t b, int64_t& out) {
        if (b == 0) {
            return false;
        }
        out = b == -1 ? Negate(a) : a / b;
        return true;
    }
    static int64_t Power(int64_t a, int64_t b) { return IntegerPower(a, b); }
    static int64_t Call(FormulaFunction function, int64_t x, std::optional<int64_t> digits) {
        switch (function) {
            case FormulaFunction::Sgn:
                return x > 0 ? 1 : (x < 0 ? -1 : 0);
            case FormulaFunction::Neg:
                return Negate(x);
            case FormulaFunction::Abs:
                return x < 0 ? Negate(x) : x;
            case FormulaFunction::Trunc:
            case FormulaFunction::Floor:
            case FormulaFunction::Ceil:
                return x;
            case FormulaFunction::Round:
                if (!digits || *digits >= 0) {
                    return x;
                }
                break;
            default:
                break;
        }
        // The transcendental functions (and rounding to tens and beyond) have no integer form: they are
        // taken in floating point and truncated.
        std::optional<double> places;
        if (digits) {
            places = static_cast<double>(*digits);
        }
        return TruncateToInt64(FloatingFunction(function, static_cast<double>(x), places));
    }
};

// The remainder of the operands truncated to 64-bit integers; its sign follows the dividend. False for a
// zero divisor.
template <typename T>
bool Remainder(T a, T b, T& out) {
    const int64_t dividend = Arithmetic<T>::ToInteger(a);
    const int64_t divisor = Arithmetic<T>::ToInteger(b);
    if (divisor == 0) {
        return false;
    }
    // The most negative integer % -1 overflows in C++; its remainder is 0.
    out = Arithmetic<T>::FromInteger(divisor == -1 ? 0 : dividend % divisor);
    return true;
}

bool InLevel(Kind kind, int level) {
    switch (level) {
        case 0:
            return kind == Kind::LogicalOr;
        case 1:
            return kind == Kind::LogicalAnd;
        case 2:
            return kind == Kind::BitOr;
        case 3:
            return kind == Kind::BitXor;
        case 4:
            return kind == Kind::BitAnd;
        case 5:
            return kind == Kind::Equal || kind == Kind::NotEqual;
        case 6:
            return kind == Kind::Less || kind == Kind::Greater || kind == Kind::LessEqual ||
                   kind == Kind::GreaterEqual;
        case 7:
            return kind == Kind::ShiftLeft || kind == Kind::ShiftRight;
        case 8:
            return kind == Kind::Plus || kind == Kind::Minus;
        case 9:
            return kind == Kind::Multiply || kind == Kind::Divide || kind == Kind::Remainder;
        default:
            return false;
    }
}

// One two-operand operator. False for a division or remainder by zero.
template <typename T>
bool Combine(Kind kind, T left, T right, T& out) {
    using A = Arithmetic<T>;
    const auto flag = [](bool b) { return b ? T{1} : T{0}; };
    switch (kind) {
        case Kind::LogicalOr:
            // Both operands are always evaluated: no short circuit. An operand is true when its value,
            // truncated toward zero to a 64-bit integer, is not 0.
            out = flag(A::ToInteger(left) != 0 || A::ToInteger(right) != 0);
            return true;
        case Kind::LogicalAnd:
            out = flag(A::ToInteger(left) != 0 && A::ToInteger(right) != 0);
            return true;
        case Kind::BitOr:
            out = A::FromInteger(A::ToInteger(left) | A::ToInteger(right));
            return true;
        case Kind::BitXor:
            out = A::FromInteger(A::ToInteger(left) ^ A::ToInteger(right));
            return true;
        case Kind::BitAnd:
            out = A::FromInteger(A::ToInteger(left) & A::ToInteger(right));
            return true;
        case Kind::Equal:
            out = flag(left == right);
            return true;
        case Kind::NotEqual:
            out = flag(left != right);
            return true;
        case Kind::Less:
            out = flag(left < right);
            return true;
        case Kind::Greater:
            out = flag(left > right);
            return true;
        case Kind::LessEqual:
            out = flag(left <= right);
            return true;
        case Kind::GreaterEqual:
            out = flag(left >= right);
            return true;
        case Kind::ShiftLeft:
        case Kind::ShiftRight: {
            const int64_t value = A::ToInteger(left);
            // Only the low six bits of the count; shifted as unsigned to the left so bits leave the top
            // without overflow, ">>" on the signed value keeps the sign.
            const int count = static_cast<int>(A::ToInteger(right) & 63);
            out = A::FromInteger(kind == Kind::ShiftLeft
                                     ? static_cast<int64_t>(static_cast<uint64_t>(value) << count)
                                     : (value >> count));
            return true;
        }
        case Kind::Plus:
            out = A::Add(left, right);
            return true;
        case Kind::Minus:
            out = A::Subtract(left, right);
            return true;
        case Kind::Multiply:
            out = A::Multiply(left, right);
            return true;
        case Kind::Divide:
            return A::Divide(left, right, out);
        case Kind::Remainder:
            return Remainder(left, right, out);
        default:
            out = left;
            return true;
    }
}

[[noreturn]] void ThrowSyntaxError(const char* message) {
    throw std::runtime_error(message);
}

}  // namespace

void ConvertHexLiterals(std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsLetter(text[i])) {
            // A name is copied whole: the 0x inside B0x12 is no literal.
            const std::size_t begin = i;
            while (i < text.size() && IsNameChar(text[i])) {
                ++i;
            }
            out.append(text, begin, i - begin);
            continue;
        }
        if (text[i] != '0' || i + 1 >= text.size() || (text[i + 1] != 'x' && text[i + 1] != 'X')) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        std::size_t end = i + 2;
        while (end < text.size() && HexDigitValue(text[end]) >= 0) {
            ++end;
        }
        if (end == i + 2) {
            // "0x" without digits: the zero goes, the x stays.
            ++i;
            continue;
        }
        // Read in 64 bits; a literal with more than sixteen significant digits
        // saturates instead of wrapping.
        uint64_t value = 0;
        for (std::size_t k = i + 2; k < end; ++k) {
            const auto digit = static_cast<uint64_t>(HexDigitValue(text[k]));
            if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
                value = std::numeric_limits<uint64_t>::max();
                break;
            }
            value = (value << 4) | digit;
        }
        out += std::to_string(value);
        i = end;
    }
    text = std::move(out);
}

bool FormulaParser::Tokenize(std::string text, FormulaSymbols* symbols) {
    tokens_.clear();
    position_ = 0;
    hasPushedBack_ = false;
    nesting_ = 0;
    skipping_ = 0;
    symbols_ = symbols;

    // The formula is a C string for the purposes of evaluation.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
    ConvertHexLiterals(text);
    text = CompactBlanks(text);
    for (const char c : text) {
        if (!IsAllowed(c)) {
            return false;
        }
    }

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        if (IsNumberChar(c)) {
            std::size_t end = i;
            while (end < text.size() && IsNumberChar(text[end])) {
                ++end;
            }
            // A decimal exponent continues a number literal, as in GenApi formulas ("RAW / 1e2"); an "e"
            // without digits after it is not part of the number.
            if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
                std::size_t digits = end + 1;
                if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
                    ++digits;
                }
                if (digits < text.size() && IsDigit(text[digits])) {
                    end = digits;
                    while (end < text.size() && IsDigit(text[end])) {
                        ++end;
                    }
                }
            }
            AddNumberLiteral(text, i, end);
            i = end;
            continue;
        }
        if (IsLetter(c)) {
            std::size_t end = i;
            while (end < text.size() && IsNameChar(text[end])) {
                ++end;
            }
            AddName(text, i, end);
            i = end;
            continue;
        }
        if (c == '_') {
            return false;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        Kind kind = SingleCharKind(c);
        std::size_t length = 1;
        for (const auto& op : kTwoCharOperators) {
            if (op.first == c && op.second == next) {
                kind = op.kind;
                length = 2;
                break;
            }
        }
        tokens_.push_back({kind});
        i += length;
    }
    return true;
}

void FormulaParser::AddNumberLiteral(const std::string& text, std::size_t begin, std::size_t end) {
    // A run of digits and points (with its exponent) is read up to the first character that cannot
    // continue a number: 1.2.3 reads as 1.2.
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument || ptr == first) {
        tokens_.push_back({Kind::Other});
        return;
    }
    if (ec == std::errc::result_out_of_range) {
        // Too large, or a fraction too small for a double.
        const char* exponent = std::find_if(first, ptr, [](char c) { return c == 'e' || c == 'E'; });
        const char* point = std::find(first, exponent, '.');
        const bool large = exponent != ptr
                               ? (exponent + 1 == ptr || exponent[1] != '-')
                               : std::any_of(first, point, [](char c) { return c >= '1' && c <= '9'; });
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    FormulaToken token{Kind::Number, value};
    if (std::all_of(first, ptr, IsDigit)) {
        // Integer literals are exact 64-bit patterns; beyond 64 bits they saturate.
        uint64_t integer = 0;
        for (const char* p = first; p != ptr; ++p) {
            const auto digit = static_cast<uint64_t>(*p - '0');
            if (integer > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                integer = std::numeric_limits<uint64_t>::max();
                break;
            }
            integer = integer * 10 + digit;
        }
        token.integer = static_cast<int64_t>(integer);
    } else {
        token.integer = TruncateToInt64(value);
    }
    tokens_.push_back(token);
}

void FormulaParser::AddName(const std::string& text, std::size_t begin, std::size_t end) {
    const std::string_view name(text.data() + begin, end - begin);
    // The node's own terms come first: a variable named E is that variable.
    if (const int index = symbols_ != nullptr ? symbols_->Find(name) : -1; index >= 0) {
        FormulaToken token{Kind::Symbol};
        token.symbol = index;
        tokens_.push_back(token);
        return;
    }
    if (end < text.size() && text[end] == '(') {
        if (const FormulaFunction function = FunctionNamed(name); function != FormulaFunction::None) {
            FormulaToken token{Kind::Function};
            token.function = function;
            tokens_.push_back(token);
            return;
        }
    }
    // An integer formula reads the constants truncated, as it reads any fraction.
    if (name == "PI") {
        tokens_.push_back({Kind::Number, std::numbers::pi, 3});
    } else if (name == "E") {
        tokens_.push_back({Kind::Number, std::numbers::e, 2});
    } else {
        tokens_.push_back({Kind::Other});
    }
}

FormulaToken FormulaParser::NextToken() {
    if (hasPushedBack_) {
        hasPushedBack_ = false;
        return pushedBack_;
    }
    if (position_ < tokens_.size()) {
        return tokens_[position_++];
    }
    return {Kind::End};
}

void FormulaParser::PushBack(const FormulaToken& token) {
    pushedBack_ = token;
    hasPushedBack_ = true;
}

void FormulaParser::Enter() {
    if (nesting_ >= kMaxNesting) {
        ThrowSyntaxError("formula nested too deeply");
    }
    ++nesting_;
}

template <typename T>
T FormulaParser::ParseConditional(int32_t& errorCode) {
    if (errorCode != 0) {
        return T{};
    }
    // a ? b : c ? d : e is a ? b : (c ? d : e): the chain of else-parts is walked here, a then-part is a
    // whole conditional of its own. Once an arm is taken (or when this whole conditional is skipped),
    // everything after it is parsed without being evaluated.
    const int skippedBefore = skipping_;
    T value{};
    bool decided = false;
    for (;;) {
        const T condition = ParseBinary<T>(0, errorCode);
        FormulaToken token = NextToken();
        if (token.kind != Kind::Question) {
            PushBack(token);
            if (!decided) {
                value = condition;
            }
            break;
        }
        const bool take = skipping_ == 0 && Arithmetic<T>::Condition(condition);
        Enter();
        if (!take) {
            ++skipping_;
        }
        const T then = ParseConditional<T>(errorCode);
        if (!take) {
            --skipping_;
        }
        --nesting_;
        token = NextToken();
        if (token.kind != Kind::Colon) {
            // A formula that ends while the else-part is missing gives the failure value when it is needed.
            PushBack(token);
            if (!decided) {
                value = take ? then : Arithmetic<T>::Failure();
            }
            break;
        }
        if (take) {
            value = then;
            decided = true;
            ++skipping_;
        }
    }
    skipping_ = skippedBefore;
    return skipping_ == 0 ? value : T{};
}

template <typename T>
T FormulaParser::ParseBinary(int level, int32_t& errorCode) {
    if (errorCode != 0) {
        return T{};
    }
    if (level == kBinaryLevels) {
        return ParsePower<T>(errorCode);
    }
    T value = ParseBinary<T>(level + 1, errorCode);
    for (;;) {
        const FormulaToken token = NextToken();
        if (!InLevel(token.kind, level)) {
            PushBack(token);
            return value;
        }
        const T right = ParseBinary<T>(level + 1, errorCode);
        if (skipping_ != 0) {
            continue;
        }
        if (!Combine(token.kind, value, right, value)) {
            // Division or remainder by zero: this level gives 0 at once, the enclosing ones go on with it.
            errorCode = FormulaRecord::kDivisionByZero;
            return T{};
        }
    }
}

template <typename T>
T FormulaParser::ParsePower(int32_t& errorCode) {
    if (errorCode != 0) {
        return T{};
    }
    const T first = ParsePrefixed<T>(errorCode);
    FormulaToken token = NextToken();
    if (token.kind != Kind::Power) {
        PushBack(token);
        return first;
    }
    // 2**3**2 is 2**(3**2): the operands are gathered and folded from the right.
    std::vector<T> operands{first, ParsePrefixed<T>(errorCode)};
    for (;;) {
        token = NextToken();
        if (token.kind != Kind::Power) {
            PushBack(token);
            break;
        }
        operands.push_back(ParsePrefixed<T>(errorCode));
    }
    T value = operands.back();
    if (skipping_ != 0) {
        return T{};
    }
    for (auto base = operands.rbegin() + 1; base != operands.rend(); ++base) {
        value = Arithmetic<T>::Power(*base, value);
    }
    return value;
}

template <typename T>
T FormulaParser::ParsePrefixed(int32_t& errorCode) {
    if (errorCode != 0) {
        return T{};
    }
    // Prefix operators bind tighter than "**": -2**2 is (-2)**2.
    FormulaToken token = NextToken();
    if (token.kind != Kind::Minus && token.kind != Kind::Plus && token.kind != Kind::BitNot) {
        PushBack(token);
        return ParsePrimary<T>(errorCode);
    }
    std::vector<Kind> prefixes{token.kind};
    for (;;) {
        token = NextToken();
        if (token.kind != Kind::Minus && token.kind != Kind::Plus && token.kind != Kind::BitNot) {
            PushBack(token);
            break;
        }
        prefixes.push_back(token.kind);
    }
    T value = ParsePrimary<T>(errorCode);
    for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) {
        if (*prefix == Kind::Minus) {
            value = Arithmetic<T>::Negate(value);
        } else if (*prefix == Kind::BitNot) {
            value = Arithmetic<T>::FromInteger(~Arithmetic<T>::ToInteger(value));
        }
    }
    return value;
}

template <typename T>
T FormulaParser::ParseNested(int32_t& errorCode) {
    Enter();
    const T value = ParseConditional<T>(errorCode);
    --nesting_;
    if (NextToken().kind != Kind::Close) {
        ThrowSyntaxError("expected ')'");
    }
    return value;
}

template <typename T>
T FormulaParser::ParsePrimary(int32_t& errorCode) {
    if (errorCode != 0) {
        return T{};
    }
    const FormulaToken token = NextToken();
    switch (token.kind) {
        case Kind::Number:
            return Arithmetic<T>::Literal(token);
        case Kind::Symbol:
            // A term of a branch that is not taken is never read.
            return skipping_ != 0 ? T{} : Arithmetic<T>::Symbol(*symbols_, token.symbol);
        case Kind::Open:
            return ParseNested<T>(errorCode);
        case Kind::Function: {
            // The tokenizer forms a function only right before its "(".
            NextToken();
            Enter();
            const T argument = ParseConditional<T>(errorCode);
            std::optional<T> digits;
            if (token.function == FormulaFunction::Round) {
                if (const FormulaToken comma = NextToken(); comma.kind == Kind::Comma) {
                    digits = ParseConditional<T>(errorCode);
                } else {
                    PushBack(comma);
                }
            }
            --nesting_;
            if (NextToken().kind != Kind::Close) {
                ThrowSyntaxError("expected ')'");
            }
            return skipping_ != 0 ? T{} : Arithmetic<T>::Call(token.function, argument, digits);
        }
        default:
            ThrowSyntaxError("primary expected");
    }
}

template double FormulaParser::ParseConditional<double>(int32_t& errorCode);
template int64_t FormulaParser::ParseConditional<int64_t>(int32_t& errorCode);

}  // namespace zembrak::CameraAPI::GenICam
