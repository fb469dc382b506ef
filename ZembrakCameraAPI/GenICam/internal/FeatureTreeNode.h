#pragma once

#include <string>
#include <vector>

namespace zembrak::CameraAPI::GenICam {

class ITypeBase;

// One node of the category tree; deep-copied with the tree.
struct FeatureTreeNode {
    std::string name;
    std::vector<FeatureTreeNode> children;
    // Entry of the feature list this node shows; null for the root.
    ITypeBase* feature = nullptr;
};

}  // namespace zembrak::CameraAPI::GenICam
