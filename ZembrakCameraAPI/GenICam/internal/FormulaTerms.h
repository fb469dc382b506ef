#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/FormulaSymbols.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

// The named terms of one formula node for one evaluation: its pVariable
// children (the value of the node each names), its Constant and Expression
// children, and values the node adds (a converter's TO or FROM). A term is
// computed when the formula first takes it and kept for the rest of the
// evaluation; Constants and Expressions compute in the number kind of the
// formula that uses them.
class FormulaTerms : public FormulaSymbols {
public:
    // Reads the node a pVariable element names; empty when it has no value.
    using Reader = std::function<Variant(const tinyxml2::XMLElement* pointer)>;

    // Thrown when a variable's node has no value and the node's rule is that
    // the whole formula then has none.
    class NoValue : public std::runtime_error {
    public:
        NoValue() : std::runtime_error("formula variable without a value") {}
    };

    // Expressions that use expressions nest at most this deep.
    static constexpr int kMaxExpressionDepth = 32;

    // emptyIsAccessError: a variable without a value throws the node map's
    // access error ("failed to access register.") instead of NoValue.
    FormulaTerms(const tinyxml2::XMLElement* node, Reader read, bool emptyIsAccessError);

    // A value the node gives the formula under this name, after the node's own terms.
    void Add(std::string name, Variant value);

    int Find(std::string_view name) const override;
    double Floating(int index) override;
    int64_t Integer(int index) override;

private:
    enum class Kind { Variable, Constant, Expression, Value };
    struct Term {
        std::string name;
        Kind kind = Kind::Value;
        const tinyxml2::XMLElement* element = nullptr;
        Variant value;
        bool known = false;
        bool busy = false;
    };

    const Variant& Value(int index, bool floating);

    std::vector<Term> terms_;
    Reader read_;
    bool emptyIsAccessError_;
    int depth_ = 0;
};

}  // namespace zembrak::CameraAPI::GenICam
