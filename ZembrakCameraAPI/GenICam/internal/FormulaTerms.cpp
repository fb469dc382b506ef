/*
 * Resolves the named terms of one formula node on demand and keeps each result for the rest of the
 * evaluation. The constructor records the terms without computing them, and Add appends ready
 * values. The evaluator then asks Find for an index and Floating or Integer for the number. Both
 * go through Value, which reads a node through the callback or evaluates the term's text; an
 * Expression passes this same object to the evaluator, so Value can re-enter itself. Terms must be
 * complete before evaluation starts, because Value holds references into terms_ that a later Add
 * could invalidate.
 */
#include "ZembrakCameraAPI/GenICam/internal/FormulaTerms.h"

#include <tinyxml2.h>

#include <string_view>
#include <utility>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"

namespace zembrak::CameraAPI::GenICam {

FormulaTerms::FormulaTerms(const tinyxml2::XMLElement* node, Reader read, bool emptyIsAccessError)
    : read_(std::move(read)), emptyIsAccessError_(emptyIsAccessError) {
    for (const tinyxml2::XMLElement* child = node != nullptr ? node->FirstChildElement() : nullptr;
         child != nullptr; child = child->NextSiblingElement()) {
        const std::string_view element = child->Name();
        const char* name = child->Attribute("Name");
        if (name == nullptr) {
            continue;
        }
        Kind kind = Kind::Variable;
        if (element == "Constant") {
            kind = Kind::Constant;
        } else if (element == "Expression") {
            kind = Kind::Expression;
        } else if (element != "pVariable") {
            continue;
        }
        Term term;
        term.name = name;
        term.kind = kind;
        term.element = child;
        terms_.push_back(std::move(term));
    }
}

void FormulaTerms::Add(std::string name, Variant value) {
    Term term;
    term.name = std::move(name);
    term.kind = Kind::Value;
    term.value = std::move(value);
    term.known = true;
    terms_.push_back(std::move(term));
}

int FormulaTerms::Find(std::string_view name) const {
    // A name given twice is its first term, in document order.
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        if (terms_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double FormulaTerms::Floating(int index) {
    return Value(index, true).AsDouble();
}

int64_t FormulaTerms::Integer(int index) {
    return Value(index, false).AsInt64();
}

const Variant& FormulaTerms::Value(int index, bool floating) {
    // An index of -1 from Find becomes a huge size_t here, so at() throws std::out_of_range
    // instead of reading outside the vector.
    Term& term = terms_.at(static_cast<std::size_t>(index));
    if (term.known) {
        return term.value;
    }
    if (term.kind == Kind::Variable) {
        Variant value = read_(term.element);
        if (value.IsEmpty()) {
            if (emptyIsAccessError_) {
                throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
            }
            throw NoValue();
        }
        // A number of either kind; text throws "bad variant access" where it is used.
        term.value = std::move(value);
        term.known = true;
        return term.value;
    }
    // A Constant is a number written as a formula would write it; an Expression a formula of its own over
    // the same terms, so it may use the node's variables, constants and other expressions.
    if (term.busy || depth_ >= kMaxExpressionDepth) {
        // busy catches a loop such as A using B using A, where A is still being computed; the
        // depth limit stops long chains that have no loop.
        throw std::runtime_error("formula expression refers to itself");
    }
    // Undoes both marks even when the evaluator throws; otherwise a failed term would look
    // self-referring on the next request.
    struct Busy {
        Term& term;
        int& depth;
        Busy(Term& t, int& d) : term(t), depth(d) {
            term.busy = true;
            ++depth;
        }
        ~Busy() {
            term.busy = false;
            --depth;
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
    } busy(term, depth_);
    FormulaRecord record;
    record.formula = term.element->GetText() != nullptr ? term.element->GetText() : "";
    // A Constant gets no symbols, so its text cannot name other terms.
    FormulaSymbols* symbols = term.kind == Kind::Expression ? this : nullptr;
    term.value = floating ? Variant::FromDouble(EvaluateFormula(record, symbols))
                          : Variant::FromInt64(EvaluateIntegerFormula(record, symbols));
    term.known = true;
    return term.value;
}

}  // namespace zembrak::CameraAPI::GenICam
