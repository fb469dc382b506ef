#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

constexpr int32_t kDivZero = FormulaRecord::kDivisionByZero;
constexpr double kFail = 4294967295.0;

struct Case {
    const char* formula;
    double expected;
    int32_t errorCode;
};

// Every case is compared exactly: the evaluator's rounding is part of its contract.
const Case kCases[] = {
    // Precedence and associativity.
    {"2+3*4", 14, 0},
    {"(2+3)*4", 20, 0},
    {"10/4", 2.5, 0},
    {"7%3", 1, 0},
    {"-7%3", -1, 0},
    {"7%-3", 1, 0},
    {"2*3%4", 2, 0},
    {"10-4-3", 3, 0},
    {"64/4/2", 8, 0},
    {"1<<2+1", 8, 0},
    {"1+1==2", 1, 0},
    {"1<2==1", 1, 0},
    {"1|2==2", 1, 0},
    {"1&&0|1", 1, 0},
    {"0?1:2+3", 5, 0},
    // C's order among the bit and logical operators, and of comparisons before equality (as Aravis reads
    // them): ^ before |, && before ||, < before =.
    {"1|2^3", 1, 0},
    {"6&3|8", 10, 0},
    {"1||0&&0", 1, 0},
    {"3=1<2", 0, 0},
    {"2|1=1", 3, 0},
    {"3>2>1", 0, 0},
    {"1+2<<1", 6, 0},
    // Powers bind tighter than products and take the right operand first; prefix operators bind
    // tighter still.
    {"2**10", 1024, 0},
    {"2**3**2", 512, 0},
    {"2**3*2", 16, 0},
    {"2*2**3", 16, 0},
    {"-2**2", 4, 0},
    {"2**-1", 0.5, 0},
    {"0**0", 1, 0},
    {"4**0.5", 2, 0},
    // Bitwise not.
    {"~0", -1, 0},
    {"~5", -6, 0},
    {"~1+1", -1, 0},
    {"-~0", 1, 0},
    {"~0&3", 3, 0},
    {"~2.9", -3, 0},
    // Products and quotients keep every digit of a double (GenApi's rule); nothing is rounded to a fixed
    // number of decimals.
    {"1/3", 1.0 / 3, 0},
    {"2/3", 2.0 / 3, 0},
    {"0.1*3", 0.1 * 3, 0},
    {"10000*10000", 100000000, 0},
    {"123456789*1000", 123456789000, 0},
    {"4294967295*4294967295", 4294967295.0 * 4294967295.0, 0},
    {"0.5*0.000000000001", 5e-13, 0},
    {"-0.5*0.000000000001", -5e-13, 0},
    {"1/3000000000000", 1.0 / 3000000000000, 0},
    {"1000000000/3221225472", 1e9 / 3221225472.0, 0},
    // Hexadecimal literals.
    {"0x10+1", 17, 0},
    {"0xFFFFFFFF", 4294967295.0, 0},
    {"0xff", 255, 0},
    {"0X10", 16, 0},
    {"10x1A", 126, 0},
    {"0x1FFFFFFFF", 8589934591.0, 0},
    {"0x00000000000000000001", 1, 0},
    // Shifts.
    {"1<<4", 16, 0},
    {"-16>>2", -4, 0},
    {"1<<68", 16, 0},
    {"1<<63", -9223372036854775808.0, 0},
    {"-1<<1", -2, 0},
    // Logical operators look at the operands truncated to 64-bit integers.
    {"3&&0", 0, 0},
    {"3&&2", 1, 0},
    {"0||2", 1, 0},
    {"0||0", 0, 0},
    {"4294967296&&1", 1, 0},
    {"4294967296||0", 1, 0},
    {"0.5||0", 0, 0},
    {"0.5&&1", 0, 0},
    // Bitwise operators truncate toward zero to 64 bits.
    {"6&3", 2, 0},
    {"6^3", 5, 0},
    {"6|3", 7, 0},
    {"-1&255", 255, 0},
    {"2.9|0", 2, 0},
    {"-2.9|0", -2, 0},
    {"100000000000000000000|0", -9223372036854775808.0, 0},
    // Relational operators, both spellings.
    {"3!=2", 1, 0},
    {"3<>2", 1, 0},
    {"3=3", 1, 0},
    {"3==3", 1, 0},
    {"3<3", 0, 0},
    {"3<=3", 1, 0},
    {"3>=4", 0, 0},
    {"4>3", 1, 0},
    // Conditional.
    {"1 ? 4294967295 : 0", 4294967295.0, 0},
    {"0 ? 5 : 6", 6, 0},
    {"0?5", kFail, 0},
    {"1?2", 2, 0},
    {"0?1:0?2:3", 3, 0},
    // The else-part is a conditional of its own, the then-part a whole one.
    {"1?0:5?7:8", 0, 0},
    {"1?0:1?4:5", 0, 0},
    {"1?2:3?4:5", 2, 0},
    {"0?2:0?4:5", 5, 0},
    {"1?1?2:3:4", 2, 0},
    {"0?1?2:3:4", 4, 0},
    {"1?0?5:6", 6, 0},
    {"0.5?3:4", 3, 0},
    // Division and remainder by zero: the term is 0 and the error code is set.
    {"5/0", 0, kDivZero},
    {"5/-0", 0, kDivZero},
    {"5%0", 0, kDivZero},
    {"5%0.5", 0, kDivZero},
    {"7+1/0", 7, kDivZero},
    {"1/0+5", 0, kDivZero},
    {"2*(1/0)+3", 0, kDivZero},
    // Remainder of operands truncated to 64-bit integers.
    {"-2147483648%-1", 0, 0},
    {"-9223372036854775808%-1", 0, 0},
    {"4294967296%7", 4, 0},
    {"7.9%2.9", 1, 0},
    {"-7.5%2", -1, 0},
    {"8%-3", 2, 0},
    // Signs in operand position.
    {"3--2", 5, 0},
    {"2*-3", -6, 0},
    {"(-3)", -3, 0},
    {"--5", 5, 0},
    {"+5", 5, 0},
    {"-(2)", -2, 0},
    {"-(-(3))", 3, 0},
    {"2*-(3)", -6, 0},
    {"8/-(2)*2", -8, 0},
    {"+(2)", 2, 0},
    {"1-+-2", 3, 0},
    // Number literals.
    {"1.2.3", 1.2, 0},
    {".5", 0.5, 0},
    {"5.", 5, 0},
    // White space: spaces and line feeds are removed everywhere, other white space is refused.
    {"1 2", 12, 0},
    {" 2 +\n3 ", 5, 0},
    {"1\t+1", kFail, 0},
    {"1\r", kFail, 0},
    {"1_2", kFail, 0},
    {"\xC3\xA9", kFail, 0},
    {"1[2]", kFail, 0},
    // Leftover tokens after a complete expression are ignored.
    {"(1))", 1, 0},
    {"1a", 1, 0},
    {"1~2", 1, 0},
    {"1,2", 1, 0},
    // Decimal exponents belong to the literal; an "e" without digits does not.
    {"1e5", 100000, 0},
    {"2.5E-2*4", 0.1, 0},
    {"1e+2+1", 101, 0},
    {"3e", 3, 0},
    {"1e-400", 0, 0},
    {"2!", 2, 0},
    // Functions (names in any case) and the constants PI and E.
    {"SGN(-3)", -1, 0},
    {"SGN(0)", 0, 0},
    {"SGN(9)", 1, 0},
    {"NEG(3)", -3, 0},
    {"ABS(-3)", 3, 0},
    {"abs(-3)", 3, 0},
    {"ABS(NEG(5))", 5, 0},
    {"TRUNC(-2.5)", -2, 0},
    {"FLOOR(-2.5)", -3, 0},
    {"CEIL(-2.5)", -2, 0},
    {"ROUND(2.5)", 3, 0},
    {"ROUND(-2.5)", -3, 0},
    {"ROUND(7/2)", 4, 0},
    {"ROUND(2.567, 2)", 2.57, 0},
    {"ROUND(-2.567,2)", -2.57, 0},
    {"ROUND(1234,-2)", 1200, 0},
    {"SQRT(16)", 4, 0},
    {"LG(100)", 2, 0},
    {"LN(1)", 0, 0},
    {"EXP(0)", 1, 0},
    {"COS(0)", 1, 0},
    {"SIN(0)", 0, 0},
    {"TAN(0)", 0, 0},
    {"ACOS(1)", 0, 0},
    {"ASIN(1)", std::asin(1.0), 0},
    {"ATAN(1)*4", 3.141592653589793, 0},
    {"PI", 3.141592653589793, 0},
    {"E", 2.718281828459045, 0},
    {"LN(E)", 1, 0},
    {"2*PI", 2 * 3.141592653589793, 0},
    {"SGN(-3)*NEG(2)", 2, 0},
    {"SQRT(1/0)", 0, kDivZero},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.formula << '"';
}

class FormulaCases : public testing::TestWithParam<Case> {};

TEST_P(FormulaCases, EvaluatesToExpectedValueAndErrorCode) {
    const Case& c = GetParam();
    FormulaRecord record;
    record.formula = c.formula;
    record.callerText = "untouched";
    record.errorCode = 12345;
    const double value = EvaluateFormula(record);
    EXPECT_EQ(value, c.expected) << "formula: " << c.formula;
    EXPECT_EQ(record.errorCode, c.errorCode) << "formula: " << c.formula;
    EXPECT_EQ(record.formula, c.formula);
    EXPECT_EQ(record.callerText, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Table, FormulaCases, testing::ValuesIn(kCases));

struct IntegerCase {
    const char* formula;
    int64_t expected;
    int32_t errorCode;
};

// An IntSwissKnife or IntConverter formula computes in 64-bit integers. The values were read from Debian's
// Aravis (arv-tool) with the same formulas in IntSwissKnife nodes, except where noted.
const IntegerCase kIntegerCases[] = {
    {"(5/2)*2", 4, 0},
    {"7/2", 3, 0},
    {"-7/2", -3, 0},
    {"(-8)/3", -2, 0},
    {"10/4", 2, 0},
    {"1/3", 0, 0},
    {"6/4*4", 4, 0},
    {"10/3*3.0", 9, 0},
    {"-7%3", -1, 0},
    {"7%-3", 1, 0},
    {"-8%3", -2, 0},
    {"-7%4", -3, 0},
    {"4294967296%7", 4, 0},
    // Fractions are truncated where they are read.
    {"2.5", 2, 0},
    {"2.5*2", 4, 0},
    {"7.9*10", 70, 0},
    {"-3.99", -3, 0},
    {"0.5+0.5", 0, 0},
    {"1e2", 100, 0},
    {"PI", 3, 0},
    {"E", 2, 0},
    // Sums and products wrap around; integer literals are exact 64-bit patterns (Aravis reads them
    // through doubles and loses the low bits above 2^53).
    {"9223372036854775807+1", std::numeric_limits<int64_t>::min(), 0},
    {"9223372036854775807*2", -2, 0},
    {"9223372036854775807*9223372036854775807", 1, 0},
    {"4294967296*4294967296", 0, 0},
    {"0x7FFFFFFF*2", 4294967294, 0},
    {"4294967295+1", 4294967296, 0},
    {"9007199254740993", 9007199254740993, 0},
    {"0xFFFFFFFFFFFFFFFF", -1, 0},
    {"18446744073709551615", -1, 0},
    {"0x8000000000000000", std::numeric_limits<int64_t>::min(), 0},
    {"-9223372036854775808", std::numeric_limits<int64_t>::min(), 0},
    {"-9223372036854775808/-1", std::numeric_limits<int64_t>::min(), 0},  // Aravis dies of SIGFPE here
    {"-9223372036854775808%-1", 0, 0},
    // Shifts, bit operations and comparisons.
    {"1<<4", 16, 0},
    {"-16>>2", -4, 0},
    {"1<<68", 16, 0},
    {"1<<63", std::numeric_limits<int64_t>::min(), 0},
    {"1<<-1", std::numeric_limits<int64_t>::min(), 0},
    {"-1>>63", -1, 0},
    {"5&3", 1, 0},
    {"5|3", 7, 0},
    {"5^3", 6, 0},
    {"~0", -1, 0},
    {"~5", -6, 0},
    {"~-1", 0, 0},
    {"1|2^3", 1, 0},
    {"1||0&&0", 1, 0},
    {"3=1<2", 0, 0},
    {"3<>2", 1, 0},
    {"3>=3", 1, 0},
    {"9007199254740993>9007199254740992", 1, 0},
    {"4294967296&&1", 1, 0},
    {"4294967296?7:8", 7, 0},
    // Powers: exact while they fit, the most negative integer beyond.
    {"2**10", 1024, 0},
    {"2**3**2", 512, 0},
    {"-2**2", 4, 0},
    {"2**62", 4611686018427387904, 0},
    {"2**63", std::numeric_limits<int64_t>::min(), 0},
    {"3**40", std::numeric_limits<int64_t>::min(), 0},
    {"(-2)**63", std::numeric_limits<int64_t>::min(), 0},
    {"(-3)**3", -27, 0},
    {"2**-1", 0, 0},
    {"1**-5", 1, 0},
    {"(-1)**-3", -1, 0},
    {"2**0.5", 1, 0},
    {"0**0", 1, 0},
    // Conditionals.
    {"1?0:1?4:5", 0, 0},
    {"0?5:6", 6, 0},
    {"0?5", 4294967295, 0},
    {"5>3?10:20", 10, 0},
    // Functions: Aravis evaluates only SGN and NEG in integers (the others give it 0); here the others
    // take the integer and, where the result is not an integer, truncate it.
    {"SGN(-3)", -1, 0},
    {"NEG(-4)*2", 8, 0},
    {"ABS(-3)", 3, 0},
    {"ABS(-9223372036854775808)", std::numeric_limits<int64_t>::min(), 0},
    {"TRUNC(7/2)", 3, 0},
    {"ROUND(7)", 7, 0},
    {"ROUND(1250,-2)", 1300, 0},
    {"SQRT(17)", 4, 0},
    {"9007199254740993+ABS(0)", 9007199254740993, 0},
    // Division and remainder by zero: the term is 0 and the error code is set.
    {"5/0", 0, kDivZero},
    {"5%0", 0, kDivZero},
    {"7+1/0", 7, kDivZero},
    {"1/0.5", 0, kDivZero},
    // A character outside the alphabet.
    {"1\t+1", 4294967295, 0},
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << '"' << c.formula << '"';
}

class IntegerFormulaCases : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerFormulaCases, EvaluatesToExpectedValueAndErrorCode) {
    const IntegerCase& c = GetParam();
    FormulaRecord record;
    record.formula = c.formula;
    record.errorCode = 12345;
    EXPECT_EQ(EvaluateIntegerFormula(record), c.expected) << "formula: " << c.formula;
    EXPECT_EQ(record.errorCode, c.errorCode) << "formula: " << c.formula;
    EXPECT_EQ(record.formula, c.formula);
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerFormulaCases, testing::ValuesIn(kIntegerCases));

TEST(FormulaEvaluator, IntegerFormulasRaiseTheSameSyntaxErrors) {
    for (const char* formula : {"(1+2", "1+", "ABS(1,2)", "a"}) {
        FormulaRecord floating;
        floating.formula = formula;
        FormulaRecord integer = floating;
        std::string floatingError;
        std::string integerError;
        try {
            EvaluateFormula(floating);
        } catch (const std::runtime_error& e) {
            floatingError = e.what();
        }
        try {
            EvaluateIntegerFormula(integer);
        } catch (const std::runtime_error& e) {
            integerError = e.what();
        }
        EXPECT_FALSE(integerError.empty()) << formula;
        EXPECT_EQ(integerError, floatingError) << formula;
    }
}

// The message of the syntax error a formula raises, or "" when it raises none.
std::string SyntaxError(const std::string& formula) {
    FormulaRecord record;
    record.formula = formula;
    try {
        EvaluateFormula(record);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(FormulaEvaluator, SyntaxErrorsCarryTheirMessages) {
    struct ErrorCase {
        std::string formula;
        std::string message;
    };
    const ErrorCase cases[] = {
        {"(1+2", "expected ')'"},       {"((1)", "expected ')'"},     {"(1/0*3)", "expected ')'"},
        {"", "primary expected"},       {"   ", "primary expected"},  {"1+", "primary expected"},
        {"1+*2", "primary expected"},   {"*2", "primary expected"},   {"a", "primary expected"},
        {"1+a", "primary expected"},    {"x", "primary expected"},    {"0x", "primary expected"},
        {"!1", "primary expected"},     {"()", "primary expected"},   {".", "primary expected"},
        {"1+-", "primary expected"},    {"-", "primary expected"},    {"1?", "primary expected"},
        {"0xg", "primary expected"},    {"PIE", "primary expected"},  {"FOO(1)", "primary expected"},
        {"SQRT 4", "primary expected"}, {"ABS(1,2)", "expected ')'"}, {"ROUND(1,2,3)", "expected ')'"},
        {"SQRT(4", "expected ')'"},     {"1?2:", "primary expected"}, {"~", "primary expected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyntaxError(c.formula), c.message) << "formula: " << c.formula;
    }
}

TEST(FormulaEvaluator, ThrowsAStandardException) {
    FormulaRecord record;
    record.formula = "(1+2";
    EXPECT_THROW(EvaluateFormula(record), std::runtime_error);
}

TEST(FormulaEvaluator, ErrorCodeIsResetByTheNextEvaluation) {
    FormulaRecord record;
    record.formula = "5/0";
    EvaluateFormula(record);
    ASSERT_EQ(record.errorCode, kDivZero);
    record.formula = "1+1";
    EXPECT_EQ(EvaluateFormula(record), 2);
    EXPECT_EQ(record.errorCode, 0);
}

TEST(FormulaEvaluator, TextAfterAnEmbeddedNulIsIgnored) {
    FormulaRecord record;
    record.formula = std::string("1+1\0~~", 6);
    EXPECT_EQ(EvaluateFormula(record), 2);
}

TEST(FormulaEvaluator, NotANumberFollowsTheComparisonAndTruncationRules) {
    // A literal too large for a double reads as infinity; infinity minus itself is NaN.
    const std::string inf = "1" + std::string(400, '0');
    const std::string nan = "(" + inf + "-" + inf + ")";
    FormulaRecord record;
    record.formula = inf;
    EXPECT_EQ(EvaluateFormula(record), std::numeric_limits<double>::infinity());
    record.formula = nan;
    EXPECT_TRUE(std::isnan(EvaluateFormula(record)));
    const std::pair<std::string, double> withNan[] = {
        {nan + "=" + nan, 0},
        {nan + "!=" + nan, 1},
        {nan + "<1", 0},
        {nan + ">=1", 0},
        {nan + "?7:8", 7},
        {nan + "|0", -9223372036854775808.0},
        {nan + "%3", -2},
        {nan + "<<1", 0},
        // NaN truncates to the most negative integer, which is not 0.
        {nan + "&&1", 1},
        {"0." + std::string(400, '0') + "1", 0},
    };
    for (const auto& [formula, expected] : withNan) {
        record.formula = formula;
        EXPECT_EQ(EvaluateFormula(record), expected) << formula.substr(0, 40);
        EXPECT_EQ(record.errorCode, 0);
    }
}

TEST(FormulaEvaluator, NestingIsBoundedInsteadOfOverflowingTheStack) {
    const auto nested = [](int depth, const std::string& open) {
        std::string formula;
        for (int i = 0; i < depth; ++i) {
            formula += open;
        }
        formula += "1";
        formula += std::string(depth, ')');
        return formula;
    };
    FormulaRecord record;
    record.formula = nested(200, "(");
    EXPECT_EQ(EvaluateFormula(record), 1);
    EXPECT_EQ(SyntaxError(nested(201, "(")), "formula nested too deeply");
    EXPECT_EQ(SyntaxError(nested(100000, "(")), "formula nested too deeply");
    EXPECT_EQ(SyntaxError(nested(100000, "-(")), "formula nested too deeply");
}

TEST(FormulaEvaluator, LongFlatFormulasAreEvaluatedIteratively) {
    std::string formula = "1";
    for (int i = 0; i < 100000; ++i) {
        formula += "+1";
    }
    FormulaRecord record;
    record.formula = formula;
    EXPECT_EQ(EvaluateFormula(record), 100001);
}

// Named terms of a formula with fixed values; remembers which ones the evaluation read.
class NamedValues : public FormulaSymbols {
public:
    explicit NamedValues(std::vector<std::pair<std::string, double>> values) : values_(std::move(values)) {}

    int Find(std::string_view name) const override {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i].first == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    double Floating(int index) override { return Take(index); }
    int64_t Integer(int index) override { return TruncateToInt64(Take(index)); }

    std::string read;

private:
    double Take(int index) {
        const auto& [name, value] = values_.at(static_cast<std::size_t>(index));
        read += read.empty() ? name : "," + name;
        return value;
    }

    std::vector<std::pair<std::string, double>> values_;
};

struct NamedCase {
    const char* formula;
    std::vector<std::pair<std::string, double>> values;
    double expected;
    // The names the evaluation read, in order.
    const char* read;
    int32_t errorCode;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FormulaEvaluator, NamedTermsAreWholeNamesReadOnlyWhereTheEvaluationTakesThem) {
    const NamedCase cases[] = {
        {"A+B", {{"A", 3}, {"B", 4}}, 7, "A,B", 0},
        // A name is never part of a longer name or of a hexadecimal literal.
        {"0xA0 + A", {{"A", 5}}, 165, "A", 0},
        {"AA+A", {{"A", 1}, {"AA", 10}}, 11, "AA,A", 0},
        {"LONGNAME*NAME", {{"NAME", 2}, {"LONGNAME", 5}}, 10, "LONGNAME,NAME", 0},
        {"(TO-O)/K", {{"TO", 8}, {"O", 2}, {"K", 3}}, 2, "TO,O,K", 0},
        {"A_1+A", {{"A", 7}, {"A_1", 1}}, 8, "A_1,A", 0},
        {"B0x12+1", {{"B0x12", 4}}, 5, "B0x12", 0},
        {"TO/2", {{"TO", -1}}, -0.5, "TO", 0},
        // The node's own terms come before the constants of the formula language.
        {"E*2", {{"E", 5}}, 10, "E", 0},
        // Blanks keep two names apart: the second is left over and ignored.
        {"A B", {{"A", 1}, {"B", 2}}, 1, "A", 0},
        // Only the branch of ?: that is taken is evaluated: the other one reads nothing and its division by
        // zero counts for nothing.
        {"(X!=0)?1/X:7", {{"X", 0}}, 7, "X", 0},
        {"(X=0)?7:1/X", {{"X", 0}}, 7, "X", 0},
        {"0?Y:5", {{"Y", 1}}, 5, "", 0},
        {"1?5:Y", {{"Y", 1}}, 5, "", 0},
        {"C?Y:Z", {{"C", 0}, {"Y", 1}, {"Z", 2}}, 2, "C,Z", 0},
        {"0?A:1?B:C", {{"A", 1}, {"B", 2}, {"C", 3}}, 2, "B", 0},
        {"1?A:Y?B:C", {{"A", 1}, {"B", 2}, {"C", 3}, {"Y", 0}}, 1, "A", 0},
        {"0?(1?A:B):C", {{"A", 1}, {"B", 2}, {"C", 3}}, 3, "C", 0},
        {"1?A?B:C:D", {{"A", 0}, {"B", 2}, {"C", 3}, {"D", 4}}, 3, "A,C", 0},
        {"(0=1)?N:5", {{"N", kNaN}}, 5, "", 0},
        {"0?SQRT(N)*(1/0):ABS(-2)", {{"N", kNaN}}, 2, "", 0},
        // A taken branch still divides by zero.
        {"1?1/X:2", {{"X", 0}}, 0, "X", FormulaRecord::kDivisionByZero},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.formula);
        NamedValues values(c.values);
        FormulaRecord record;
        record.formula = c.formula;
        EXPECT_EQ(EvaluateFormula(record, &values), c.expected);
        EXPECT_EQ(values.read, c.read);
        EXPECT_EQ(record.errorCode, c.errorCode);
        // Integer formulas follow the same rules.
        NamedValues integers(c.values);
        record.formula = c.formula;
        EXPECT_EQ(EvaluateIntegerFormula(record, &integers), TruncateToInt64(c.expected));
        EXPECT_EQ(integers.read, c.read);
    }
}

TEST(FormulaEvaluator, NotANumberTermsMakeTheArithmeticNotANumber) {
    const std::pair<const char*, double> cases[] = {
        {"N*2", kNaN}, {"N+1", kNaN}, {"N/2", kNaN}, {"1-N", kNaN}, {"N**2", kNaN},   {"SQRT(N)", kNaN},
        {"N>0", 0},    {"N=N", 0},    {"N!=N", 1},   {"N?3:4", 3},  {"(N<0)?3:4", 4},
    };
    for (const auto& [formula, expected] : cases) {
        SCOPED_TRACE(formula);
        NamedValues values({{"N", kNaN}});
        FormulaRecord record;
        record.formula = formula;
        const double value = EvaluateFormula(record, &values);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(value)) << value;
        } else {
            EXPECT_EQ(value, expected);
        }
        EXPECT_EQ(record.errorCode, 0);
    }
}

TEST(FormulaEvaluator, WhatATermThrowsPassesThrough) {
    class Failing : public FormulaSymbols {
    public:
        int Find(std::string_view name) const override { return name == "F" ? 0 : -1; }
        double Floating(int) override { throw std::invalid_argument("no value"); }
        int64_t Integer(int) override { throw std::invalid_argument("no value"); }
    } failing;
    FormulaRecord record;
    record.formula = "1+F";
    EXPECT_THROW(EvaluateFormula(record, &failing), std::invalid_argument);
    EXPECT_THROW(EvaluateIntegerFormula(record, &failing), std::invalid_argument);
    // A term that is never taken is never asked for.
    record.formula = "0?F:1";
    EXPECT_EQ(EvaluateFormula(record, &failing), 1);
    // Without terms, a name is a syntax error as before.
    record.formula = "1+F";
    EXPECT_THROW(EvaluateFormula(record), std::runtime_error);
}

TEST(ConvertHexLiterals, RewritesLiteralsInPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"0x10+1", "16+1"},
        {"0xA0 + 5", "160 + 5"},
        {"10x1A", "126"},
        {"0xFFFFFFFF", "4294967295"},
        {"0xabcDEF", "11259375"},
        {"0x0", "0"},
        {"0x", "x"},
        {"0xg", "xg"},
        {"00x1", "01"},
        {"0X10", "16"},
        {"0X", "X"},
        {"0x10000000000000000", "18446744073709551615"},
        {"0x" + std::string(40, 'F'), "18446744073709551615"},
        {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
        {"", ""},
        // Names are left as they are.
        {"B0x12+0x12", "B0x12+18"},
        {"x0x1", "x0x1"},
        {"SK_0x1*0x1", "SK_0x1*1"},
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        ConvertHexLiterals(text);
        EXPECT_EQ(text, expected) << "input: " << input;
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
