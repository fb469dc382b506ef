#pragma once

#include <string>
#include <vector>

namespace zembrak::CameraAPI::GenICam {

// The invalidator or locker names of one feature.
struct FeatureDependency {
    std::string featureName;
    std::vector<std::string> names;
};

}  // namespace zembrak::CameraAPI::GenICam
