/*
 * Loads a camera description and turns its document into what callers browse: a flat feature list,
 * a category tree and dependency lists. The tree stores pointers into the feature list, and
 * searches match handles against those addresses, so the list has to be complete first. Each load
 * owns one shared token that its bound handles watch; dropping the token invalidates them all
 * without visiting them. Bind also stores raw pointers to this object and to document elements, so
 * unloading comes before the document is replaced.
 */
#include "ZembrakCameraAPI/GenICam/CameraInterface_impl.h"

#include <tinyxml2.h>

#include <cstdio>
#include <deque>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/IBoolean.h"
#include "ZembrakCameraAPI/GenICam/ICategory.h"
#include "ZembrakCameraAPI/GenICam/ICommand.h"
#include "ZembrakCameraAPI/GenICam/IEnumeration.h"
#include "ZembrakCameraAPI/GenICam/IFloat.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/GenICam/IString.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase_impl.h"

namespace zembrak::CameraAPI::GenICam {

using tinyxml2::XMLElement;

namespace {

// These texts have static storage, so the pointers GetFeatureType returns outlive any document.
constexpr const char* kCategory = "ICategory";
constexpr const char* kInteger = "IInteger";
constexpr const char* kFloat = "IFloat";
constexpr const char* kString = "IString";
constexpr const char* kEnumeration = "IEnumeration";
constexpr const char* kCommand = "ICommand";
constexpr const char* kBoolean = "IBoolean";
constexpr const char* kRegister = "IRegister";

struct KindText {
    std::string_view kind;
    const char* type;
};
constexpr KindText kKindTexts[] = {
    {"Category", kCategory}, {"Integer", kInteger},  {"Float", kFloat},
    {"String", kString},     {"StringReg", kString}, {"Enumeration", kEnumeration},
    {"Command", kCommand},   {"Boolean", kBoolean},  {"Register", kRegister},
};

// A value handle of the class the type text names; none for other texts.
std::unique_ptr<ITypeBase> MakeValueHandle(std::string_view type) {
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
    return nullptr;
}

}  // namespace

CameraInterface_impl::CameraInterface_impl(Camera* camera)
    : nodeMap_(std::make_unique<Interface>()), loaded_(std::make_shared<const int>(0)) {
    SetCamera(camera);
}

CameraInterface_impl::~CameraInterface_impl() {
    // The token goes first so that handles outliving this object stop being live before the list
    // and the document behind their pointers go away.
    loaded_.reset();
    xmlText_.clear();
    features_.clear();
    nodeMap_.reset();
}

void CameraInterface_impl::SetCamera(Camera* camera) {
    camera_ = camera;
    source_ = ResolveCameraDescription(camera);
    nodeMap_->SetCamera(source_ ? source_->Registers() : nullptr);
}

const char* CameraInterface_impl::CameraDescription() {
    return source_ ? source_->GetXML(false) : nullptr;
}

void CameraInterface_impl::Unload() {
    // Assigning a new token releases the old one, which then expires in the old handles; the new
    // one is what Bind gives to handles of the next load.
    loaded_ = std::make_shared<const int>(0);
    features_.clear();
    categoryTree_ = FeatureTreeNode{};
}

int CameraInterface_impl::OpenFromMem(std::string text) {
    // The document layer drops the old document even when the new one fails to
    // load, so nothing bound to it may stay reachable.
    Unload();
    const int result = nodeMap_->OpenFromMem(text);
    if (result < 0) {
        return result;
    }
    // The text is stored only after a successful parse and before the builders run:
    // BuildFeatureList and BuildCategoryTree both treat an empty text as nothing loaded.
    xmlText_ = std::move(text);
    BuildFeatureList();
    BuildDependencyLists();
    categoryTree_ = BuildCategoryTree();
    return 0;
}

int CameraInterface_impl::Open(const char* path) {
    Unload();
    const int result = nodeMap_->Open(path);
    if (result < 0) {
        return result;
    }
    tinyxml2::XMLPrinter printer;
    nodeMap_->Document()->Print(&printer);
    // CStrSize counts the terminating null, so a size of 5 stores 4 characters.
    xmlText_.assign(printer.CStr(),
                    static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    BuildFeatureList();
    return 0;
}

int CameraInterface_impl::Close() {
    Unload();
    // source_ is kept, so the empty node map still gets its register access from the same camera
    // source.
    auto fresh = std::make_unique<Interface>(source_ ? source_->Registers() : nullptr);
    nodeMap_ = std::move(fresh);
    xmlText_.clear();
    return 0;
}

// Ties a handle's record to this object and the current load. The node is a raw pointer owned by
// the document, null for Root, and the record only watches the token, so a handle never prolongs a
// load.
void CameraInterface_impl::Bind(ITypeBase& handle, const std::string& name, XMLElement* node) {
    ITypeBase_impl& record = *handle.impl_;
    record.featureName = name;
    record.owner = this;
    record.node = node;
    record.valid = true;
    record.loaded = loaded_;
}

// Lays the list out as Root, then the categories, then the members of each category in category
// order. With two categories holding two and three members, count is 1 + 2 + 5 = 8; that is an
// upper bound, since members without a value handle are skipped.
void CameraInterface_impl::BuildFeatureList() {
    features_.clear();
    std::vector<std::string> categories;
    if (nodeMap_->Document() != nullptr && !xmlText_.empty()) {
        categories = nodeMap_->GetCategories();
    }
    std::vector<std::vector<std::string>> members;
    std::size_t count = 1 + categories.size();
    for (const std::string& category : categories) {
        members.push_back(nodeMap_->GetCategoryFeatures(category));
        count += members.back().size();
    }
    features_.reserve(count);

    ITypeBase root;
    Bind(root, "Root", nullptr);
    features_.push_back(root);
    for (const std::string& category : categories) {
        ICategory entry;
        Bind(entry, category, nodeMap_->FindNode(category));
        features_.push_back(entry);
    }
    for (const std::vector<std::string>& names : members) {
        for (const std::string& member : names) {
            const char* type = GetFeatureType(member);
            std::unique_ptr<ITypeBase> entry = type != nullptr ? MakeValueHandle(type) : nullptr;
            if (!entry) {
                continue;
            }
            Bind(*entry, member, nodeMap_->FindNode(member));
            features_.push_back(*entry);
        }
    }
}

void CameraInterface_impl::BuildDependencyLists() {
    invalidators_.clear();
    lockers_.clear();
    for (NodeRecord& record : nodeMap_->BuildDependencyTable()) {
        if (!record.complex.invalidators.empty()) {
            invalidators_.push_back({record.nodeKind, record.complex.invalidators});
        }
        if (!record.complex.lockers.empty()) {
            lockers_.push_back({record.nodeKind, record.complex.lockers});
        }
    }
}

const char* CameraInterface_impl::GetFeatureType(Interface& nodeMap, const std::string& name) {
    if (const XMLElement* node = nodeMap.FindNode(name)) {
        const std::string_view kind = node->Name();
        for (const KindText& entry : kKindTexts) {
            if (entry.kind == kind) {
                return entry.type;
            }
        }
    }
    // The name is text from the description: an argument, never the format.
    std::printf("XML Error - invalid feature type or feature not found. [featureName = %s]\n", name.c_str());
    return nullptr;
}

// Returns the first entry of that name. A feature listed in two categories has two entries, and
// handles to either resolve to the first, which FeatureAccess uses as the shared place for cached
// values.
ITypeBase* CameraInterface_impl::FindFeature(const std::string& name) {
    for (ITypeBase& entry : features_) {
        if (entry.impl_->featureName == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Compares addresses only and never reads through the handle, so a pointer that is not an entry
// simply yields null.
ITypeBase* CameraInterface_impl::EntryAt(void* handle) {
    for (ITypeBase& entry : features_) {
        if (&entry == handle) {
            return &entry;
        }
    }
    return nullptr;
}

// Maps names to elements for the tree build. With children A, Group1 holding B and Group2 holding
// C, the order is A, C, B, so a name present in both groups resolves to the one in Group2.
void CameraInterface_impl::IndexDescription() {
    XMLElement* root = nodeMap_->Document() != nullptr
                           ? nodeMap_->Document()->FirstChildElement("RegisterDescription")
                           : nullptr;
    if (root == nullptr) {
        return;
    }
    // The first element of this order wins: the description's own children,
    // then the children of the groups met, the most recently met group first.
    std::vector<XMLElement*> groups;
    XMLElement* run = root->FirstChildElement();
    while (true) {
        for (XMLElement* element = run; element != nullptr; element = element->NextSiblingElement()) {
            if (std::string_view(element->Name()) == "Group") {
                if (XMLElement* first = element->FirstChildElement()) {
                    groups.push_back(first);
                }
            }
            if (const char* name = element->Attribute("Name")) {
                build_->elements.try_emplace(name, element);
            }
        }
        if (groups.empty()) {
            break;
        }
        run = groups.back();
        groups.pop_back();
    }
}

FeatureTreeNode CameraInterface_impl::BuildCategoryTree() {
    FeatureTreeNode tree;
    if (nodeMap_->Document() == nullptr || xmlText_.empty()) {
        return tree;
    }
    TreeBuild build;
    build_ = &build;
    IndexDescription();
    for (ITypeBase& entry : features_) {
        build.entries.try_emplace(entry.impl_->featureName, &entry);
    }
    tree.name = "Root";
    BuildCategoryNode("Root", tree, 0);
    build_ = nullptr;
    return tree;
}

// Attaches the members of one element, going depth first. A category that lists GainSelector and
// then Gain, where GainSelector selects Gain, shows Gain under the selector only: the recursion
// attaches it first and marks it visited. Listed the other way round, Gain stays directly under
// the category.
void CameraInterface_impl::BuildCategoryNode(const std::string& name, FeatureTreeNode& node, int depth) {
    TreeBuild& build = *build_;
    // Depth bounds the recursion on the stack, while the visit count bounds the total work when
    // many paths lead through the same elements.
    if (depth > kMaxTreeDepth || ++build.visits > kMaxTreeVisits) {
        return;
    }
    const auto found = build.elements.find(name);
    if (found == build.elements.end()) {
        return;
    }
    // path holds the elements currently being expanded, so a description where A lists B and B
    // lists A stops at the second A.
    build.path.insert(name);
    for (XMLElement* child = found->second->FirstChildElement(); child != nullptr;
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
        BuildCategoryNode(member, shown, depth + 1);
        const auto entry = build.entries.find(member);
        // Only members with an entry are attached, so every child in the tree has a feature to
        // hand out.
        if (entry != build.entries.end()) {
            shown.feature = entry->second;
            node.children.push_back(std::move(shown));
            build.visited.insert(member);
        }
    }
    build.path.erase(name);
}

// Searches level by level for the node of this handle. A leaf and a handle that is not in the tree
// both give null.
ITypeBase* CameraInterface_impl::GetFirstChildFeature(void* handle) {
    std::deque<const FeatureTreeNode*> queue{&categoryTree_};
    while (!queue.empty()) {
        const FeatureTreeNode* node = queue.front();
        queue.pop_front();
        if (node->feature == handle) {
            return node->children.empty() ? nullptr : node->children.front().feature;
        }
        for (const FeatureTreeNode& child : node->children) {
            queue.push_back(&child);
        }
    }
    return nullptr;
}

// Matches each node from its parent, since the index of the next sibling is known only there. For
// children X, Y and Z, the handle of Y gives Z and the handle of Z gives null.
ITypeBase* CameraInterface_impl::GetNextSiblingFeature(void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::deque<const FeatureTreeNode*> queue{&categoryTree_};
    while (!queue.empty()) {
        const FeatureTreeNode* node = queue.front();
        queue.pop_front();
        for (std::size_t i = 0; i < node->children.size(); ++i) {
            if (node->children[i].feature == handle) {
                return i + 1 < node->children.size() ? node->children[i + 1].feature : nullptr;
            }
            queue.push_back(&node->children[i]);
        }
    }
    return nullptr;
}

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
