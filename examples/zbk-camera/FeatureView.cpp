#include "FeatureView.h"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "TerminalText.h"
#include "ZembrakCameraAPI/Exception.h"

namespace zbk_camera {

using namespace zembrak::CameraAPI;
using namespace zembrak::CameraAPI::GenICam;

namespace {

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

std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

int64_t ParseInteger(const std::string& text) {
    int64_t value = 0;
    const int base = text.rfind("0x", 0) == 0 ? 16 : 10;
    const char* begin = text.data() + (base == 16 ? 2 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("'" + text + "' is not an integer");
    }
    return value;
}

double ParseFloat(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        throw std::invalid_argument("'" + text + "' is not a number");
    }
    return value;
}

bool ParseBoolean(const std::string& text) {
    if (text == "true" || text == "1" || text == "on") {
        return true;
    }
    if (text == "false" || text == "0" || text == "off") {
        return false;
    }
    throw std::invalid_argument("'" + text + "' is not true or false");
}

}  // namespace

FeatureView::FeatureView(Camera& camera) : nodeMap_(&camera) {}

void FeatureView::PrintTree(std::ostream& out) {
    PrintLevel(nullptr, 1, out);
}

void FeatureView::PrintLevel(void* parent, int depth, std::ostream& out) {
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
    const std::string type = nodeMap_.GetFeature<ITypeBase>(name.c_str()).GetType();
    const char* feature = name.c_str();
    if (type == "ICommand") {
        nodeMap_.GetFeature<ICommand>(feature).Execute();
        out << TerminalText::Escape(name) << ": executed\n";
        return;
    }
    if (type == "IInteger") {
        nodeMap_.GetFeature<IInteger>(feature).SetValue(ParseInteger(value));
    } else if (type == "IFloat") {
        nodeMap_.GetFeature<IFloat>(feature).SetValue(ParseFloat(value));
    } else if (type == "IEnumeration") {
        nodeMap_.GetFeature<IEnumeration>(feature).SetSymbolicValue(value.c_str());
    } else if (type == "IBoolean") {
        nodeMap_.GetFeature<IBoolean>(feature).SetValue(ParseBoolean(value));
    } else if (type == "IString") {
        nodeMap_.GetFeature<IString>(feature).SetValue(value.c_str());
    } else {
        throw std::invalid_argument(TerminalText::Escape(name) + " is a " + type + " and takes no value");
    }
    out << TerminalText::Escape(name) + Describe(name, type) + "\n";
}

std::string FeatureView::Describe(const std::string& name, const std::string& type) {
    return TerminalText::Escape(Values(name, type));
}

std::string FeatureView::Values(const std::string& name, const std::string& type) {
    const char* feature = name.c_str();
    std::string text;
    try {
        const GenICam::AccessMode access = nodeMap_.GetFeature<ITypeBase>(feature).GetAccessMode();
        const bool readable = access != WO;
        if (type == "IInteger") {
            IInteger f = nodeMap_.GetFeature<IInteger>(feature);
            text = " = " + (readable ? WithUnit(std::to_string(f.GetValue()), f.GetUnit()) : "?");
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
            text = " = \"" +
                   (readable ? Text(nodeMap_.GetFeature<IString>(feature).GetValue(), "") : "?") + "\"";
        } else if (type == "ICommand") {
            text = "  (command)";
        } else {
            text = "  (" + type + ")";
        }
        if (const char* note = AccessText(access); *note != '\0' && type != "ICommand") {
            text += std::string("  (") + note + ")";
        }
    } catch (Exception& e) {
        text += std::string("  (cannot read: ") + e.What() + ")";
    }
    return text;
}

}  // namespace zbk_camera
