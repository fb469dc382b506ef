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
    // "Name = value ..." for one feature, or a note that the camera has none of that name.
    void Print(const std::string& name, std::ostream& out);
    // Writes `value` (a number, an entry name, true/false or text, as the feature's type wants; for a
    // command feature nothing, which runs it) and prints the feature as it reads afterwards.
    void Set(const std::string& name, const std::string& value, std::ostream& out);

private:
    void PrintLevel(void* parent, int depth, std::ostream& out);
    // The value, range and access of a feature of the given type text ("IInteger" ...).
    std::string Describe(const std::string& name, const std::string& type);

    zembrak::CameraAPI::GenICam::CameraInterface nodeMap_;
};

}  // namespace zbk_camera
