#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"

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
    // Twelve-decimal rounding of products and quotients.
    {"1/3", 0.333333333333, 0},
    {"2/3", 0.666666666667, 0},
    {"0.1*3", 0.3, 0},
    {"10000*10000", 100000000, 0},
    {"123456789*1000", 123456789000, 0},
    {"4294967295*4294967295", 4294967295.0 * 4294967295.0, 0},
    {"0.5*0.000000000001", 0.000000000001, 0},
    {"-0.5*0.000000000001", -0.000000000001, 0},
    // Hexadecimal literals.
    {"0x10+1", 17, 0},
    {"0xFFFFFFFF", 4294967295.0, 0},
    {"0xff", 255, 0},
    {"0X10", kFail, 0},
    {"10x1A", 126, 0},
    {"0x1FFFFFFFF", 8589934591.0, 0},
    {"0x00000000000000000001", 1, 0},
    // Shifts.
    {"1<<4", 16, 0},
    {"-16>>2", -4, 0},
    {"1<<68", 16, 0},
    {"1<<63", -9223372036854775808.0, 0},
    {"-1<<1", -2, 0},
    // Logical operators look at the low 32 bits of the truncated operands.
    {"3&&0", 0, 0},
    {"3&&2", 1, 0},
    {"0||2", 1, 0},
    {"0||0", 0, 0},
    {"4294967296&&1", 0, 0},
    {"4294967296||0", 0, 0},
    {"0.5||0", 0, 0},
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
    {"1?0:5?7:8", 8, 0},
    // Division and remainder by zero: the term is 0 and the error code is set.
    {"5/0", 0, kDivZero},
    {"5/-0", 0, kDivZero},
    {"5%0", 0, kDivZero},
    {"5%0.5", 0, kDivZero},
    {"7+1/0", 7, kDivZero},
    {"1/0+5", 0, kDivZero},
    {"2*(1/0)+3", 0, kDivZero},
    // Remainder of 32-bit truncated operands.
    {"-2147483648%-1", 0, 0},
    {"4294967296%7", -2, 0},
    {"7.9%2.9", 1, 0},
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
    // Number literals.
    {"1.2.3", 1.2, 0},
    {".5", 0.5, 0},
    {"5.", 5, 0},
    // White space: spaces and line feeds are removed everywhere, other white space is refused.
    {"1 2", 12, 0},
    {" 2 +\n3 ", 5, 0},
    {"1\t+1", kFail, 0},
    {"1\r", kFail, 0},
    {"1~2", kFail, 0},
    {"1_2", kFail, 0},
    {"\xC3\xA9", kFail, 0},
    {"0xg", kFail, 0},
    // Leftover tokens after a complete expression are ignored.
    {"(1))", 1, 0},
    {"1a", 1, 0},
    // Decimal exponents belong to the literal; an "e" without digits does not.
    {"1e5", 100000, 0},
    {"2.5E-2*4", 0.1, 0},
    {"1e+2+1", 101, 0},
    {"3e", 3, 0},
    {"1e-400", 0, 0},
    {"2!", 2, 0},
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
        {"(1+2", "expected ')'"},     {"((1)", "expected ')'"},    {"(1/0*3)", "expected ')'"},
        {"", "primary expected"},     {"   ", "primary expected"}, {"1+", "primary expected"},
        {"1+*2", "primary expected"}, {"*2", "primary expected"},  {"a", "primary expected"},
        {"1+a", "primary expected"},  {"x", "primary expected"},   {"0x", "primary expected"},
        {"!1", "primary expected"},   {"()", "primary expected"},  {".", "primary expected"},
        {"1+-", "primary expected"},  {"-", "primary expected"},   {"1?", "primary expected"},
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
        {nan + "=" + nan, 0}, {nan + "!=" + nan, 1},
        {nan + "<1", 0},      {nan + ">=1", 0},
        {nan + "?7:8", 7},    {nan + "|0", -9223372036854775808.0},
        {nan + "%3", -2},     {nan + "<<1", 0},
        {nan + "&&1", 0},     {"0." + std::string(400, '0') + "1", 0},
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
        {"0X10", "0X10"},
        {"0x10000000000000000", "18446744073709551615"},
        {"0x" + std::string(40, 'F'), "18446744073709551615"},
        {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        ConvertHexLiterals(text);
        EXPECT_EQ(text, expected) << "input: " << input;
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
