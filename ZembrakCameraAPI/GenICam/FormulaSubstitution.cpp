#include "ZembrakCameraAPI/GenICam/FormulaSubstitution.h"

namespace zembrak::CameraAPI::GenICam {

bool SubstituteVariable(std::string& text, std::string_view name, std::string_view value,
                        std::size_t maxLength) {
    if (name.empty()) {
        return true;
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + name.size();
        if (out.size() > maxLength) {
            return false;
        }
    }
    out.append(text, from, std::string::npos);
    if (out.size() > maxLength) {
        return false;
    }
    text = std::move(out);
    return true;
}

}  // namespace zembrak::CameraAPI::GenICam
