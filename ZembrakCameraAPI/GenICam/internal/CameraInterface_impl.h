#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/CameraDescriptionSource.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureDependency.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureTreeNode.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeMapLock.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

// The state behind CameraInterface: the document, the feature list whose
// entries hold the shared value caches, the category tree and the
// dependency lists. Loading, closing and rebinding hold its lock alone
// (NodeMapLock); the facade and every handle hold it around each call.
class CameraInterface_impl {
public:
    // Bounds on building the category tree from an untrusted description: the
    // nesting of one branch, and the number of nodes looked at in all.
    static constexpr int kMaxTreeDepth = 256;
    static constexpr int kMaxTreeVisits = 1000000;

    explicit CameraInterface_impl(Camera* camera);
    virtual ~CameraInterface_impl();
    CameraInterface_impl(const CameraInterface_impl&) = delete;
    CameraInterface_impl& operator=(const CameraInterface_impl&) = delete;

    NodeMapLock& Lock() { return lock_; }

    // Null camera: no route to a device.
    void SetCamera(Camera* camera);
    Camera* GetCamera() const { return camera_; }
    // The camera's description text; null when it has none.
    const char* CameraDescription();

    int Open(const char* path);
    int OpenFromMem(std::string text);
    int Close();
    const std::string& XMLText() const { return xmlText_; }

    Interface& NodeMap() { return *nodeMap_; }
    // First entry with this exact name, or null.
    ITypeBase* FindFeature(const std::string& name);
    // The entry at this address, or null when it is not one of the current
    // entries (a stale or foreign tree handle).
    ITypeBase* EntryAt(void* handle);
    // The handle kind of the named node ("IInteger" ...); null, silently, when
    // there is no such node or its kind offers none.
    static const char* FeatureTypeOf(const Interface& nodeMap, const std::string& name);
    // The same, reporting a missing kind on standard output.
    static const char* GetFeatureType(Interface& nodeMap, const std::string& name);
    const char* GetFeatureType(const std::string& name) { return GetFeatureType(*nodeMap_, name); }

    ITypeBase* GetFirstChildFeature(void* handle);
    ITypeBase* GetNextSiblingFeature(void* handle);
    const FeatureDependency* FindDependency(const std::vector<FeatureDependency>& list,
                                            const char* feature) const;
    const std::vector<FeatureDependency>& Invalidators() const { return invalidators_; }
    const std::vector<FeatureDependency>& Lockers() const { return lockers_; }

    // Binds a handle to the description loaded now.
    void Bind(ITypeBase& handle, const std::string& name, tinyxml2::XMLElement* node);

private:
    // Every handle bound before this call fails from now on.
    void Unload();
    void BuildState();
    void BuildFeatureList();
    // The pFeature and pSelected texts of a node, in document order.
    static std::vector<std::string> Members(const tinyxml2::XMLElement* node);
    void BuildDependencyLists();
    FeatureTreeNode BuildCategoryTree();
    void BuildCategoryNode(const std::string& name, FeatureTreeNode& node, int depth);
    void IndexCategoryTree(const FeatureTreeNode& node);

    NodeMapLock lock_;
    // The route outlives the document that uses it.
    Camera* camera_ = nullptr;
    std::unique_ptr<CameraDescriptionSource> source_;
    std::unique_ptr<Interface> nodeMap_;
    std::vector<ITypeBase> features_;
    // The entries reachable from Root come first; the rest are found by name only.
    std::size_t treeFeatures_ = 0;
    // Name -> first entry, and entry address -> entry, so no lookup scans the list.
    std::unordered_map<std::string, std::size_t> firstOf_;
    std::unordered_map<const void*, std::size_t> indexOf_;
    FeatureTreeNode categoryTree_;
    // Where each entry shown in the tree stands, so navigation is one lookup.
    struct TreePlace {
        const FeatureTreeNode* node;
        const FeatureTreeNode* parent;
        std::size_t index;
    };
    std::unordered_map<const void*, TreePlace> places_;
    std::vector<FeatureDependency> invalidators_;
    std::vector<FeatureDependency> lockers_;
    std::string xmlText_;

    // Alive while the current description stays loaded; handles watch it.
    std::shared_ptr<const int> loaded_;

    // Only while the tree is built.
    struct TreeBuild {
        std::map<std::string, ITypeBase*> entries;
        std::set<std::string> visited;
        // Names on the way down; a description whose categories list each
        // other would otherwise recurse without end.
        std::set<std::string> path;
        int visits = 0;
    };
    TreeBuild* build_ = nullptr;
};

}  // namespace zembrak::CameraAPI::GenICam
