#pragma once

#include <ostream>
#include <string>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"

namespace zbk_camera {

// A connected camera's features, through its GenICam node map: the tree, single features with their
// values, ranges and access, and writes. The camera must stay connected while this object lives.
class FeatureView {
public:
    // Throws zembrak::CameraAPI::Exception when the camera's description cannot be loaded.
    explicit FeatureView(zembrak::CameraAPI::Camera& camera);

    // Every category with its features, one per line, indented by depth.
    void PrintTree(std::ostream& out);
    // Whether the camera has a feature of that name.
    bool Has(const std::string& name);
    // "Name = value ..." for one feature; false, with nothing printed, when the camera has none of that
    // name. Texts from the camera are shown escaped (TerminalText).
    bool Print(const std::string& name, std::ostream& out);
    // Writes `value` (a number, an entry name, true/false or text, as the feature's type wants; for a
    // command feature nothing, which runs it) and prints the feature as it reads afterwards, saying
    // "(clamped from X)" or "(rounded from X)" when a number reads back other than asked. Throws
    // UsageError for a value the feature does not take (naming an enumeration's entries), and
    // zembrak::CameraAPI::Exception when the camera refuses the write.
    void Set(const std::string& name, const std::string& value, std::ostream& out);

private:
    void PrintLevel(void* parent, int depth, std::ostream& out);
    // The value, range and access of a feature of the given type text ("IInteger" ...), escaped for the
    // terminal.
    std::string Describe(const std::string& name, const std::string& type);
    // The same as the camera gives it.
    std::string Values(const std::string& name, const std::string& type);

    zembrak::CameraAPI::GenICam::CameraInterface nodeMap_;
};

}  // namespace zbk_camera
