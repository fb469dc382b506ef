/*
 * Turns a loaded description into a flat list of feature handles, a category tree and dependency
 * lists, and answers lookups by name, by handle and by place in the tree. Loading holds the reload
 * lock, drops the old handles, indexes and tree, loads the document and then builds the feature
 * list before the other two, which read it. The tree and the handle indexes keep addresses of
 * entries in features_, so that list must not grow, move or be reordered once it is built. Each
 * bound handle carries the load token current at that time.
 */
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"

#include <tinyxml2.h>

#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "ZembrakCameraAPI/GenICam/IBoolean.h"
#include "ZembrakCameraAPI/GenICam/ICategory.h"
#include "ZembrakCameraAPI/GenICam/ICommand.h"
#include "ZembrakCameraAPI/GenICam/IEnumeration.h"
#include "ZembrakCameraAPI/GenICam/IFloat.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/GenICam/IString.h"
#include "ZembrakCameraAPI/GenICam/internal/ITypeBase_impl.h"

namespace zembrak::CameraAPI::GenICam {

using tinyxml2::XMLElement;

namespace {

constexpr const char* kCategory = "ICategory";
constexpr const char* kInteger = "IInteger";
constexpr const char* kFloat = "IFloat";
constexpr const char* kString = "IString";
constexpr const char* kEnumeration = "IEnumeration";
constexpr const char* kCommand = "ICommand";
constexpr const char* kBoolean = "IBoolean";
constexpr const char* kRegister = "IRegister";

// Pairs a node's tag in the document with the interface text reported for it.
struct KindText {
    std::string_view kind;
    const char* type;
};
// The interface each node kind offers, as GenApi types them: integer and
// floating registers and formulas are features of their own.
constexpr KindText kKindTexts[] = {
    {"Category", kCategory},
    {"Integer", kInteger},
    {"IntReg", kInteger},
    {"MaskedIntReg", kInteger},
    {"IntSwissKnife", kInteger},
    {"IntConverter", kInteger},
    {"Float", kFloat},
    {"FloatReg", kFloat},
    {"SwissKnife", kFloat},
    {"Converter", kFloat},
    {"String", kString},
    {"StringReg", kString},
    {"Enumeration", kEnumeration},
    {"Command", kCommand},
    {"Boolean", kBoolean},
    {"Register", kRegister},
};

// A value handle of the class the type text names; none for other texts.
std::unique_ptr<ITypeBase> MakeHandle(std::string_view type) {
    if (type == kCategory) {
        return std::make_unique<ICategory>();
    }
    if (type == kInteger) {
        return std::make_unique<IInteger>();
    }
    if (type == kFloat) {
        return std::make_unique<IFloat>();
    }
    if (type == kString) {
        return std::make_unique<IString>();
    }
    if (type == kEnumeration) {
        return std::make_unique<IEnumeration>();
    }
    if (type == kCommand) {
        return std::make_unique<ICommand>();
    }
    if (type == kBoolean) {
        return std::make_unique<IBoolean>();
    }
    // IRegister ends here too: a Register node has a type text but no handle, so it does not enter
    // the feature list.
    return nullptr;
}

}  // namespace

CameraInterface_impl::CameraInterface_impl(Camera* camera)
    : nodeMap_(std::make_unique<Interface>()), loaded_(std::make_shared<const int>(0)) {
    SetCamera(camera);
}

CameraInterface_impl::~CameraInterface_impl() {
    loaded_.reset();
    xmlText_.clear();
    features_.clear();
    // The node map goes after the handles, whose records point at nodes of its document.
    nodeMap_.reset();
}

void CameraInterface_impl::SetCamera(Camera* camera) {
    const NodeMapLock::Hold hold(&lock_, NodeMapLock::Level::Reload);
    camera_ = camera;
    source_ = ResolveCameraDescription(camera);
    // Without a source the node map gets no device. The feature list and the tree are left as they
    // are.
    nodeMap_->SetCamera(source_ ? source_->Registers() : nullptr);
}

const char* CameraInterface_impl::CameraDescription() {
    return source_ ? source_->GetXML(false) : nullptr;
}

void CameraInterface_impl::Unload() {
    // The token is replaced, not changed, so handles bound earlier no longer carry the current
    // one.
    loaded_ = std::make_shared<const int>(0);
    // The indexes and the tree below hold positions in this list or addresses of its entries, so
    // they have to be emptied along with it.
    features_.clear();
    treeFeatures_ = 0;
    firstOf_.clear();
    indexOf_.clear();
    categoryTree_ = FeatureTreeNode{};
    places_.clear();
}

void CameraInterface_impl::BuildState() {
    BuildFeatureList();
    BuildDependencyLists();
    categoryTree_ = BuildCategoryTree();
    IndexCategoryTree(categoryTree_);
}

int CameraInterface_impl::OpenFromMem(std::string text) {
    const NodeMapLock::Hold hold(&lock_, NodeMapLock::Level::Reload);
    // The document layer drops the old document even when the new one fails to
    // load, so nothing bound to it may stay reachable.
    Unload();
    const int result = nodeMap_->OpenFromMem(text);
    // A failed load leaves the feature list and the tree empty, without even the Root entry.
    if (result < 0) {
        return result;
    }
    // The text is moved only after the node map has loaded from it. It must be in place before
    // BuildState, which lists nothing but Root while it is empty.
    xmlText_ = std::move(text);
    BuildState();
    return 0;
}

int CameraInterface_impl::Open(const char* path) {
    const NodeMapLock::Hold hold(&lock_, NodeMapLock::Level::Reload);
    Unload();
    const int result = nodeMap_->Open(path);
    if (result < 0) {
        return result;
    }
    tinyxml2::XMLPrinter printer;
    nodeMap_->Document()->Print(&printer);
    // CStrSize counts the terminating NUL, so one is taken off: a text of 4 characters reports 5.
    // The test keeps a size of 0 from wrapping around.
    xmlText_.assign(printer.CStr(),
                    static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    // A file builds the same feature list, tree and dependency lists as a text does.
    BuildState();
    return 0;
}

int CameraInterface_impl::Close() {
    const NodeMapLock::Hold hold(&lock_, NodeMapLock::Level::Reload);
    Unload();
    // The new node map gets the same camera's registers, so another description can be opened
    // without calling SetCamera again.
    auto fresh = std::make_unique<Interface>(source_ ? source_->Registers() : nullptr);
    nodeMap_ = std::move(fresh);
    xmlText_.clear();
    return 0;
}

// Root is bound with a null node, so record.node can be null even though valid is true.
void CameraInterface_impl::Bind(ITypeBase& handle, const std::string& name, XMLElement* node) {
    ITypeBase_impl& record = *handle.impl_;
    record.featureName = name;
    record.owner = this;
    record.node = node;
    record.valid = true;
    record.loaded = loaded_;
}

void CameraInterface_impl::BuildFeatureList() {
    features_.clear();
    // Root and at most one entry per node name; growing the list would copy every record again.
    features_.reserve(nodeMap_->NodeNames().size() + 1);
    // Root takes index 0 even when no document is loaded, and BuildDependencyLists relies on that
    // place to skip it.
    ITypeBase root;
    Bind(root, "Root", nullptr);
    features_.push_back(root);
    if (nodeMap_->Document() != nullptr && !xmlText_.empty()) {
        // Every node reachable from Root through pFeature and pSelected, at any depth
        // and wherever it stands in Groups, level by level: Root's own members first,
        // then theirs. Each name is listed once; a name met again is not followed again.
        std::unordered_set<std::string> seen{"Root"};
        // If Root names A and B, and A names C, the list becomes Root, A, B, C.
        std::vector<std::string> level = Members(nodeMap_->FindNode("Root"));
        while (!level.empty()) {
            std::vector<std::string> next;
            for (const std::string& name : level) {
                // This check also ends cycles: two features that select each other are each
                // followed once, so the levels run empty.
                if (!seen.insert(name).second) {
                    continue;
                }
                XMLElement* node = nodeMap_->FindNode(name);
                const char* type = GetFeatureType(name);
                if (std::unique_ptr<ITypeBase> entry = type != nullptr ? MakeHandle(type) : nullptr) {
                    Bind(*entry, name, node);
                    features_.push_back(*entry);
                }
                // Members are followed even when the node itself got no entry; a null node simply
                // has none.
                std::vector<std::string> members = Members(node);
                next.insert(next.end(), members.begin(), members.end());
            }
            level = std::move(next);
        }
    }
    // Marks the end of the entries reached from Root. Those appended below can be found by name
    // but stay out of the dependency lists.
    treeFeatures_ = features_.size();
    if (nodeMap_->Document() != nullptr && !xmlText_.empty()) {
        // Every other value node of a feature kind can be opened by name, as GenApi opens any node; the tree
        // and the dependency lists keep to the features reachable from Root.
        std::unordered_set<std::string> listed;
        for (const ITypeBase& entry : features_) {
            listed.insert(entry.impl_->featureName);
        }
        for (const std::string& name : nodeMap_->NodeNames()) {
            // The quiet lookup is used here, because a name whose kind has no interface is to be
            // expected when going through all nodes.
            const char* type = FeatureTypeOf(*nodeMap_, name);
            // Categories that Root does not reach are left out, and a name listed above is not
            // listed twice.
            std::unique_ptr<ITypeBase> entry =
                type != nullptr && type != std::string_view(kCategory) && listed.count(name) == 0
                    ? MakeHandle(type)
                    : nullptr;
            if (entry) {
                Bind(*entry, name, nodeMap_->FindNode(name));
                features_.push_back(*entry);
            }
        }
    }
    // Addresses are taken only now that the list is complete. If a name occurred twice,
    // try_emplace would keep the first position.
    for (std::size_t i = 0; i < features_.size(); ++i) {
        firstOf_.try_emplace(features_[i].impl_->featureName, i);
        indexOf_.emplace(&features_[i], i);
    }
}

// Names come back in document order with repeats kept; the caller drops those it has seen. An
// element without text is skipped.
std::vector<std::string> CameraInterface_impl::Members(const XMLElement* node) {
    std::vector<std::string> members;
    for (const XMLElement* child = node != nullptr ? node->FirstChildElement() : nullptr; child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string_view kind = child->Name();
        const char* text = child->GetText();
        if ((kind == "pFeature" || kind == "pSelected") && text != nullptr) {
            members.emplace_back(text);
        }
    }
    return members;
}

void CameraInterface_impl::BuildDependencyLists() {
    invalidators_.clear();
    lockers_.clear();
    std::vector<std::string> names;
    // Starts at 1 to leave out Root and stops at the entries that Root does not reach.
    for (std::size_t i = 1; i < treeFeatures_; ++i) {
        names.push_back(features_[i].impl_->featureName);
    }
    // An empty list adds no record, so a later search for that feature finds nothing and gives
    // null.
    for (NodeRecord& record : nodeMap_->BuildDependencyTable(&names)) {
        if (!record.complex.invalidators.empty()) {
            invalidators_.push_back({record.nodeKind, record.complex.invalidators});
        }
        if (!record.complex.lockers.empty()) {
            lockers_.push_back({record.nodeKind, record.complex.lockers});
        }
    }
}

const char* CameraInterface_impl::FeatureTypeOf(const Interface& nodeMap, const std::string& name) {
    const XMLElement* node = nodeMap.FindNode(name);
    if (node == nullptr) {
        return nullptr;
    }
    const std::string_view kind = node->Name();
    // A StructEntry's name finds its StructReg: the entry is an integer bit field.
    const char* own = node->Attribute("Name");
    // For a StructReg named Ctl with an entry named Gain, Gain is an integer feature, while Ctl
    // falls through to the table, which has no row for StructReg, and gives null.
    if (kind == "StructReg" && (own == nullptr || name != own)) {
        return kInteger;
    }
    for (const KindText& entry : kKindTexts) {
        if (entry.kind == kind) {
            return entry.type;
        }
    }
    return nullptr;
}

// Gives the same answer as FeatureTypeOf but prints a message when there is none.
const char* CameraInterface_impl::GetFeatureType(Interface& nodeMap, const std::string& name) {
    if (const char* type = FeatureTypeOf(nodeMap, name)) {
        return type;
    }
    // The name is text from the description: an argument, never the format.
    std::printf("XML Error - invalid feature type or feature not found. [featureName = %s]\n", name.c_str());
    return nullptr;
}

// The result points into features_ and holds only until the next load or close.
ITypeBase* CameraInterface_impl::FindFeature(const std::string& name) {
    const auto found = firstOf_.find(name);
    return found != firstOf_.end() ? &features_[found->second] : nullptr;
}

// The handle serves only as a key and is not dereferenced, so a pointer that is no entry's address
// gives null.
ITypeBase* CameraInterface_impl::EntryAt(void* handle) {
    const auto found = indexOf_.find(handle);
    return found != indexOf_.end() ? &features_[found->second] : nullptr;
}

FeatureTreeNode CameraInterface_impl::BuildCategoryTree() {
    FeatureTreeNode tree;
    if (nodeMap_->Document() == nullptr || xmlText_.empty()) {
        return tree;
    }
    TreeBuild build;
    // The recursion shares its working state through this member, which points at a local and so
    // must be reset before returning.
    build_ = &build;
    // All listed features are entered, including those Root does not reach; only names met during
    // the walk end up in the tree.
    for (ITypeBase& entry : features_) {
        build.entries.try_emplace(entry.impl_->featureName, &entry);
    }
    tree.name = "Root";
    BuildCategoryNode("Root", tree, 0);
    build_ = nullptr;
    return tree;
}

void CameraInterface_impl::BuildCategoryNode(const std::string& name, FeatureTreeNode& node, int depth) {
    TreeBuild& build = *build_;
    // Beyond either limit the node just gets no children; what the tree has gathered so far is
    // kept.
    if (depth > kMaxTreeDepth || ++build.visits > kMaxTreeVisits) {
        return;
    }
    const XMLElement* found = nodeMap_->FindNode(name);
    if (found == nullptr) {
        return;
    }
    // The path holds the names from Root down to this node, so a member that points back up is not
    // followed. If A selects B and B selects A, B stands under A and A is not repeated under B.
    build.path.insert(name);
    for (const XMLElement* child = found->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string_view kind = child->Name();
        const char* text = child->GetText();
        if ((kind != "pFeature" && kind != "pSelected") || text == nullptr) {
            continue;
        }
        const std::string member = text;
        if (build.visited.count(member) != 0 || build.path.count(member) != 0) {
            continue;
        }
        FeatureTreeNode shown;
        shown.name = member;
        // The member's own subtree is filled before the member is marked as visited, so the deeper
        // place wins. If Root names A and B, and A selects B, then B stands under A and is not
        // repeated under Root.
        BuildCategoryNode(member, shown, depth + 1);
        const auto entry = build.entries.find(member);
        if (entry != build.entries.end()) {
            shown.feature = entry->second;
            node.children.push_back(std::move(shown));
            build.visited.insert(member);
        }
    }
    // Only open ancestors belong in the path, so the name is taken out once its children are done.
    build.path.erase(name);
}

// The places point into the tree passed in, so it must be the stored categoryTree_ after its
// assignment and not a temporary.
void CameraInterface_impl::IndexCategoryTree(const FeatureTreeNode& node) {
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const FeatureTreeNode& child = node.children[i];
        places_.try_emplace(child.feature, TreePlace{&child, &node, i});
        IndexCategoryTree(child);
    }
}

// A null handle asks for the top of the tree. A feature that has no place in the tree gives null.
ITypeBase* CameraInterface_impl::GetFirstChildFeature(void* handle) {
    const FeatureTreeNode* node = &categoryTree_;
    if (handle != nullptr) {
        const auto found = places_.find(handle);
        if (found == places_.end()) {
            return nullptr;
        }
        node = found->second.node;
    }
    return node->children.empty() ? nullptr : node->children.front().feature;
}

ITypeBase* CameraInterface_impl::GetNextSiblingFeature(void* handle) {
    const auto found = handle != nullptr ? places_.find(handle) : places_.end();
    if (found == places_.end()) {
        return nullptr;
    }
    const TreePlace& place = found->second;
    // The stored index is the position among the parent's children. The last of three has index 2,
    // and since 3 is not below 3 the result is null.
    return place.index + 1 < place.parent->children.size() ? place.parent->children[place.index + 1].feature
                                                           : nullptr;
}

// Names are compared as text, not by pointer. The result points into the list and holds until the
// lists are built again.
const FeatureDependency* CameraInterface_impl::FindDependency(const std::vector<FeatureDependency>& list,
                                                              const char* feature) const {
    if (feature == nullptr) {
        return nullptr;
    }
    for (const FeatureDependency& dependency : list) {
        if (dependency.featureName == feature) {
            return &dependency;
        }
    }
    return nullptr;
}

}  // namespace zembrak::CameraAPI::GenICam
