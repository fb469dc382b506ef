/*
 * Turns a camera's GenICam node map into lines of terminal text, and command-line text into
 * feature writes. Listing walks the node tree depth first, while single prints and writes look
 * features up by name; in both cases the type text the node map reports, such as "IInteger", picks
 * the branch to run. Values builds the raw description, Describe escapes it, and the tree, single
 * prints and the line after a write all go through that pair, so a feature looks the same in each.
 * A write parses its text first and reads the feature back afterwards, so bad input stops before
 * the camera is touched.
 */
#include "FeatureView.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string_view>

#include "TerminalText.h"
#include "UsageError.h"
#include "ZembrakCameraAPI/Exception.h"

namespace zbk_camera {

using namespace zembrak::CameraAPI;
using namespace zembrak::CameraAPI::GenICam;

namespace {

// The empty text stands for "nothing to remark"; Values tests for it and then leaves the brackets
// out.
const char* AccessText(GenICam::AccessMode mode) {
    switch (mode) {
        case RO:
            return "read-only";
        case WO:
            return "write-only";
        default:
            return "";
    }
}

std::string WithUnit(std::string value, const char* unit) {
    if (unit != nullptr && *unit != '\0') {
        value += std::string(" ") + unit;
    }
    return value;
}

// Library texts may be absent (an enumeration value that names no entry, a string the camera did not send).
std::string Text(const char* text, const char* absent = "?") {
    return text != nullptr ? std::string(text) : std::string(absent);
}

// Default stream formatting keeps six significant digits, so 1234567.0 shows as 1.23457e+06. That
// is for display only; Set compares the doubles themselves.
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The value texts both example programs take: an integer in decimal or 0x hexadecimal, a finite decimal
// number, true/false (1/0, on/off, in any case). Anything else is refused with the feature's name.
int64_t ParseInteger(const std::string& name, const std::string& text) {
    std::string_view digits(text);
    // Sign and prefix are taken off by hand because from_chars accepts neither a minus for an
    // unsigned target nor "0x". "-0x10" leaves "10", read in base 16 as 16, and returns -16. A
    // leading plus is refused.
    const bool negative = digits.starts_with('-');
    digits.remove_prefix(negative ? 1 : 0);
    const bool hex = digits.starts_with("0x") || digits.starts_with("0X");
    digits.remove_prefix(hex ? 2 : 0);
    uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
    // The negative side reaches one further: 9223372036854775807 is the largest positive
    // magnitude, 9223372036854775808 the largest negative one.
    const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
    // The end check refuses trailing characters, as in "12abc"; the empty check catches a bare "-"
    // or "0x".
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || magnitude > limit) {
        throw UsageError(TerminalText::Escape(name) + " takes an integer, not '" +
                         TerminalText::Escape(text) + "'");
    }
    // Subtracting in unsigned arithmetic keeps the lowest value well defined: negating 2^63 as an
    // int64_t would overflow.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

double ParseFloat(const std::string& name, const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", hence the isfinite test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        throw UsageError(TerminalText::Escape(name) + " takes a number, not '" + TerminalText::Escape(text) +
                         "'");
    }
    return value;
}

bool ParseBoolean(const std::string& name, const std::string& text) {
    std::string lower = text;
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // bytes above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true" || lower == "1" || lower == "on") {
        return true;
    }
    if (lower == "false" || lower == "0" || lower == "off") {
        return false;
    }
    throw UsageError(TerminalText::Escape(name) + " takes true or false, not '" + TerminalText::Escape(text) +
                     "'");
}

// What to add to the line of a feature that reads back other than asked: the node map clamps a value
// to the feature's range and rounds it to its increment, and a camera may do the same.
std::string AdjustedNote(const std::string& asked, bool differs, bool outsideRange) {
    if (!differs) {
        return "";
    }
    return std::string("  (") + (outsideRange ? "clamped" : "rounded") + " from " +
           TerminalText::Escape(asked) + ")";
}

}  // namespace

FeatureView::FeatureView(Camera& camera) : nodeMap_(&camera) {}

void FeatureView::PrintTree(std::ostream& out) {
    PrintLevel(nullptr, 1, out);
}

void FeatureView::PrintLevel(void* parent, int depth, std::ostream& out) {
    // Children are looked up under every node, not just categories; a node without any returns
    // null at once, which ends the recursion. Depth 1 indents by two blanks, depth 3 by six.
    for (void* node = nodeMap_.GetFirstChildFeature(parent); node != nullptr;
         node = nodeMap_.GetNextSiblingFeature(node)) {
        const std::string name = nodeMap_.GetFeatureName(node);
        const std::string type = nodeMap_.GetFeatureType(node);
        // Each line goes out whole: the library's own threads may write to standard output meanwhile.
        out << std::string(static_cast<size_t>(depth) * 2, ' ') + TerminalText::Escape(name) +
                   (type == "ICategory" ? std::string() : Describe(name, type)) + "\n";
        PrintLevel(node, depth + 1, out);
    }
}

bool FeatureView::Has(const std::string& name) {
    try {
        nodeMap_.GetFeature<ITypeBase>(name.c_str());
    } catch (Exception& e) {
        // Only the not-found code means "no such feature". Other errors pass on, so a failing
        // connection is not mistaken for a missing name.
        if (e.Type() != ZBK_ERROR_FEATURE_NOT_FOUND) {
            throw;
        }
        return false;
    }
    return true;
}

bool FeatureView::Print(const std::string& name, std::ostream& out) {
    if (!Has(name)) {
        return false;
    }
    const std::string type = nodeMap_.GetFeature<ITypeBase>(name.c_str()).GetType();
    out << TerminalText::Escape(name) + Describe(name, type) + "\n";
    return true;
}

void FeatureView::Set(const std::string& name, const std::string& value, std::ostream& out) {
    // Looking up the type comes first, so an unknown name throws the library's exception before
    // anything is written, where Print would return false.
    const std::string type = nodeMap_.GetFeature<ITypeBase>(name.c_str()).GetType();
    const char* feature = name.c_str();
    // A command has no value to read back, so this branch ignores the given text and returns
    // before the common output line.
    if (type == "ICommand") {
        nodeMap_.GetFeature<ICommand>(feature).Execute();
        out << TerminalText::Escape(name) << ": executed\n";
        return;
    }
    // A write-only feature cannot be compared with what was asked, so its note stays empty and
    // Describe shows "?" for the value.
    const bool readable = nodeMap_.GetFeature<ITypeBase>(feature).GetAccessMode() != WO;
    std::string note;
    if (type == "IInteger") {
        IInteger f = nodeMap_.GetFeature<IInteger>(feature);
        const int64_t asked = ParseInteger(name, value);
        f.SetValue(asked);
        if (readable) {
            // Each limit is fetched only if the feature has it. With a range of 0 to 100, asking
            // for 150 and reading 100 says "clamped"; asking for 7 and reading 6 says "rounded".
            note = AdjustedNote(value, f.GetValue() != asked,
                                (f.HasMin() && asked < f.GetMin()) || (f.HasMax() && asked > f.GetMax()));
        }
    } else if (type == "IFloat") {
        IFloat f = nodeMap_.GetFeature<IFloat>(feature);
        const double asked = ParseFloat(name, value);
        f.SetValue(asked);
        // The tolerance is relative above 1 and absolute below it: 20000 may read back up to 0.02
        // off, 0.5 only 0.000001.
        if (readable) {
            // A float register may hold fewer digits than were asked for; that is no adjustment.
            note = AdjustedNote(value, std::abs(f.GetValue() - asked) > 1e-6 * std::max(1.0, std::abs(asked)),
                                (f.HasMin() && asked < f.GetMin()) || (f.HasMax() && asked > f.GetMax()));
        }
    } else if (type == "IEnumeration") {
        IEnumeration f = nodeMap_.GetFeature<IEnumeration>(feature);
        // The node map's own refusal would not say which feature, nor what it takes.
        std::string entries;
        bool known = false;
        for (int i = 0; i < f.GetNumberOfEntries(); ++i) {
            const std::string entry = Text(f.GetEntry(i).GetFeatureName());
            // Entry names must match exactly, case included, unlike the words ParseBoolean takes.
            known = known || entry == value;
            entries += (i > 0 ? ", " : "") + entry;
        }
        if (!known) {
            throw UsageError(
                TerminalText::Escape(name) + " has no entry '" + TerminalText::Escape(value) + "' (" +
                (entries.empty() ? "it has none" : "its entries: " + TerminalText::Escape(entries)) + ")");
        }
        f.SetSymbolicValue(value.c_str());
    } else if (type == "IBoolean") {
        nodeMap_.GetFeature<IBoolean>(feature).SetValue(ParseBoolean(name, value));
    } else if (type == "IString") {
        nodeMap_.GetFeature<IString>(feature).SetValue(value.c_str());
    } else {
        throw UsageError(TerminalText::Escape(name) + " is an " + type + " and takes no value");
    }
    // Describe reads the feature anew, so the line shows the state after the write. A library
    // error in this last read becomes text in the line instead of making a completed write look
    // failed.
    out << TerminalText::Escape(name) + Describe(name, type) + note + "\n";
}

std::string FeatureView::Describe(const std::string& name, const std::string& type) {
    return TerminalText::Escape(Values(name, type));
}

// Library exceptions end up in the returned text, so one unreadable feature does not cut a tree
// listing short. What was built before the error is kept: if the value reads as 5 and the minimum
// then fails, the result is " = 5  (cannot read: ...)".
std::string FeatureView::Values(const std::string& name, const std::string& type) {
    const char* feature = name.c_str();
    std::string text;
    try {
        const GenICam::AccessMode access = nodeMap_.GetFeature<ITypeBase>(feature).GetAccessMode();
        const bool readable = access != WO;
        if (type == "IInteger") {
            IInteger f = nodeMap_.GetFeature<IInteger>(feature);
            text = " = " + (readable ? WithUnit(std::to_string(f.GetValue()), f.GetUnit()) : "?");
            // A range needs both ends to be shown. A step of 1 goes unmentioned; a step of 4 gives
            // "[0 .. 100, step 4]".
            if (f.HasMin() && f.HasMax()) {
                text += "  [" + std::to_string(f.GetMin()) + " .. " + std::to_string(f.GetMax());
                text += f.HasInc() && f.GetInc() > 1 ? ", step " + std::to_string(f.GetInc()) + "]" : "]";
            }
        } else if (type == "IFloat") {
            IFloat f = nodeMap_.GetFeature<IFloat>(feature);
            text = " = " + (readable ? WithUnit(Number(f.GetValue()), f.GetUnit()) : "?");
            if (f.HasMin() && f.HasMax()) {
                text += "  [" + Number(f.GetMin()) + " .. " + Number(f.GetMax()) + "]";
            }
        } else if (type == "IEnumeration") {
            IEnumeration f = nodeMap_.GetFeature<IEnumeration>(feature);
            text = " = " + (readable ? Text(f.GetSymbolicValue()) : "?") + "  {";
            const int entries = f.GetNumberOfEntries();
            for (int i = 0; i < entries; ++i) {
                text += (i > 0 ? ", " : "") + Text(f.GetEntry(i).GetFeatureName());
            }
            text += "}";
        } else if (type == "IBoolean") {
            text = std::string(" = ") +
                   (readable ? (nodeMap_.GetFeature<IBoolean>(feature).GetValue() ? "true" : "false") : "?");
        } else if (type == "IString") {
            // An absent string shows as empty quotes, while "?" inside them marks a write-only
            // feature.
            text = " = \"" + (readable ? Text(nodeMap_.GetFeature<IString>(feature).GetValue(), "") : "?") +
                   "\"";
        } else if (type == "ICommand") {
            text = "  (command)";
        } else {
            text = "  (" + type + ")";
        }
        // Commands are left out because they show no value that an access note could qualify.
        if (const char* note = AccessText(access); *note != '\0' && type != "ICommand") {
            text += std::string("  (") + note + ")";
        }
    } catch (Exception& e) {
        text += std::string("  (cannot read: ") + e.What() + ")";
    }
    return text;
}

}  // namespace zbk_camera
