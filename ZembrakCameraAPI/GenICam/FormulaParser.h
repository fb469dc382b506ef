#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/GenICam/FormulaToken.h"

namespace zembrak::CameraAPI::GenICam {

// Token state and grammar of one formula evaluation: a recursive-descent
// evaluator that computes the value while it parses. Each level takes the
// caller's error code; once a division by zero has set it, every level entered
// afterwards returns 0 without reading a token.
class FormulaParser {
public:
    // Parentheses and signed parentheses nested deeper than this are a syntax
    // error instead of a stack overflow.
    static constexpr int kMaxNesting = 200;

    // False when the text holds a character outside the formula alphabet;
    // otherwise builds the token list and rewinds to its start.
    bool Tokenize(std::string text);

    // Grammar levels, lowest precedence first. Syntax errors throw
    // std::runtime_error with "expected ')'" or "primary expected".
    double ParseConditional(int32_t& errorCode);
    double ParseLogical(int32_t& errorCode);
    double ParseBitwise(int32_t& errorCode);
    double ParseRelational(int32_t& errorCode);
    double ParseShift(int32_t& errorCode);
    double ParseAdditive(int32_t& errorCode);
    double ParseMultiplicative(int32_t& errorCode);
    double ParsePrimary(int32_t& errorCode);

    const std::vector<FormulaToken>& Tokens() const { return tokens_; }

private:
    FormulaToken NextToken();
    void PushBack(const FormulaToken& token);
    void AddNumberLiteral(const std::string& text, std::size_t begin, std::size_t end);

    std::size_t position_ = 0;
    std::vector<FormulaToken> tokens_;
    FormulaToken pushedBack_;
    bool hasPushedBack_ = false;
    int nesting_ = 0;
};

}  // namespace zembrak::CameraAPI::GenICam
