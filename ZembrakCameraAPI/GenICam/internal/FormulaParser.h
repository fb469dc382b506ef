#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/FormulaSymbols.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaToken.h"

namespace zembrak::CameraAPI::GenICam {

// Token state and grammar of one formula evaluation: a recursive-descent
// evaluator that computes the value while it parses. The grammar is GenApi's,
// with C's precedence (lowest first): ?: (right to left), ||, &&, |, ^, &,
// = <>, < > <= >=, << >>, + -, * / %, ** (right to left), then the prefix
// operators - + ~, and numbers, constants, function calls and parentheses.
// Every level runs in one number kind: T is double for SwissKnife and Converter
// formulas and int64_t for IntSwissKnife and IntConverter formulas, where
// division truncates and +, -, * and ** wrap around as 64-bit integers do.
// Each level takes the caller's error code; once a division by zero has set
// it, every level entered afterwards returns 0 without reading a token. The
// branch of ?: that is not taken is parsed without being evaluated: its terms
// are not read and its divisions by zero count for nothing.
class FormulaParser {
public:
    // Parentheses, function calls and conditional branches nested deeper than
    // this are a syntax error instead of a stack overflow.
    static constexpr int kMaxNesting = 200;

    // False when the text holds a character outside the formula alphabet;
    // otherwise builds the token list and rewinds to its start. Names that
    // symbols knows become its terms; symbols must outlive the evaluation.
    bool Tokenize(std::string text, FormulaSymbols* symbols = nullptr);

    // The whole grammar from its lowest level. Syntax errors throw
    // std::runtime_error with "expected ')'" or "primary expected".
    template <typename T>
    T ParseConditional(int32_t& errorCode);

    const std::vector<FormulaToken>& Tokens() const { return tokens_; }

private:
    // The two-operand levels from || (0) to * / % (kBinaryLevels - 1).
    static constexpr int kBinaryLevels = 10;

    template <typename T>
    T ParseBinary(int level, int32_t& errorCode);
    template <typename T>
    T ParsePower(int32_t& errorCode);
    template <typename T>
    T ParsePrefixed(int32_t& errorCode);
    template <typename T>
    T ParsePrimary(int32_t& errorCode);
    // A parenthesised conditional, counted against kMaxNesting.
    template <typename T>
    T ParseNested(int32_t& errorCode);

    FormulaToken NextToken();
    void PushBack(const FormulaToken& token);
    void AddNumberLiteral(const std::string& text, std::size_t begin, std::size_t end);
    void AddName(const std::string& text, std::size_t begin, std::size_t end);
    void Enter();

    std::size_t position_ = 0;
    std::vector<FormulaToken> tokens_;
    FormulaToken pushedBack_;
    bool hasPushedBack_ = false;
    int nesting_ = 0;
    // Above 0 while a branch that is not taken is parsed.
    int skipping_ = 0;
    FormulaSymbols* symbols_ = nullptr;
};

}  // namespace zembrak::CameraAPI::GenICam
