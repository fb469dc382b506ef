#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/BaseXMLElement.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"
#include "ZembrakCameraAPI/GenICam/internal/XMLBase.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

class RegisterAccess;
class Schema;

// The node map's document: a camera's register description, the schema that
// types its elements and the route to the camera. Every question is answered
// from the document again; element objects are made per access.
class Interface : public XMLBase {
public:
    // How deep one access may follow references from node to node, and how many
    // references it may follow in all. A description is untrusted: a pValue
    // cycle or a lattice of shared variables must not recurse without end or
    // take exponential time. Real descriptions stay far below both.
    static constexpr int kMaxReferenceDepth = 64;
    static constexpr int kMaxReferencesPerAccess = 10000;
    // Bound on the names one feature's value chain lists.
    static constexpr std::size_t kMaxValueChain = 4096;

    explicit Interface(RegisterAccess* camera = nullptr);
    ~Interface() override;
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    int Open(const char* path) override;
    int OpenFromMem(std::string xml) override;

    // Not owned; null when the node map has no device behind it, in which case
    // every register access fails.
    RegisterAccess* Camera() const { return camera_; }
    void SetCamera(RegisterAccess* camera) { camera_ = camera; }

    // Answered from an index built once per load: the first node of that name in
    // depth-first document order, entering Group elements; a StructEntry's name
    // finds its StructReg, and a formula written in place inside a node (an
    // IntSwissKnife address term) is a node of its own name.
    tinyxml2::XMLElement* FindNode(const std::string& name) const;
    // Every name FindNode finds, each once, in that same order.
    const std::vector<std::string>& NodeNames() const { return nodeNames_; }
    static tinyxml2::XMLElement* FindChildNode(tinyxml2::XMLElement* parent, const std::string& name);
    std::string GetElementSchemaType(const std::string& nodeKind, const std::string& element) const;
    std::vector<std::string> GetCategories();
    // The pFeature texts of the named node, wherever it stands (Groups included).
    std::vector<std::string> GetCategoryFeatures(const std::string& name);

    ElementPtr CreateElement(const std::string& name);
    ElementPtr CreateElement(tinyxml2::XMLElement* node);
    // The node's element object opened under `name`, as a feature of that name
    // opens it: a StructEntry's feature holds its StructReg's node, and the
    // entry's name selects its bit field.
    ElementPtr CreateElement(tinyxml2::XMLElement* node, const std::string& name);
    ElementPtr CreateSchemaElement(const std::string& typeName, tinyxml2::XMLElement* child);

    int GetElementValue(const std::string& name, Variant& out, const std::string& element, bool elementOnly);
    // openedAs: the name the node is read or written under (CreateElement(node,
    // name)); empty takes the node's own Name.
    int GetNodeValue(tinyxml2::XMLElement* node, Variant& out, const std::string& element,
                     const std::string& openedAs = std::string());
    int SetNodeValue(tinyxml2::XMLElement* node, Variant value, const std::string& openedAs = std::string());

    // Records of the nodes that are invalidated or locked, named after the features
    // whose value chain holds them. `features` lists the features to name them by;
    // without it, the members of the categories directly under Root.
    std::vector<NodeRecord> BuildDependencyTable(const std::vector<std::string>* features = nullptr);
    void GetValueReferences(const std::string& name, std::vector<std::string>& list);

    // Counts one step from a node to another inside one access. Allowed() is
    // false once the depth or the per-access budget is used up; the step must
    // then be treated as a reference to a node that does not exist. The budget
    // starts afresh whenever the depth returns to 0; the value operations of
    // this class open the outermost scope themselves.
    class ReferenceScope {
    public:
        explicit ReferenceScope(Interface* nodeMap);
        ~ReferenceScope();
        ReferenceScope(const ReferenceScope&) = delete;
        ReferenceScope& operator=(const ReferenceScope&) = delete;
        bool Allowed() const { return allowed_; }

    private:
        Interface* nodeMap_;
        bool allowed_ = false;
    };

private:
    tinyxml2::XMLElement* DescriptionRoot();
    void IndexNodes(tinyxml2::XMLElement* parent);
    // Every name of element (any letter case of the key) finds target, unless taken.
    void IndexName(tinyxml2::XMLElement* element, tinyxml2::XMLElement* target);
    void CollectNodeRecords(tinyxml2::XMLElement* parent, std::vector<NodeRecord>& records);
    void CollectReferences(tinyxml2::XMLElement* parent, const char* pointerName, bool lockers,
                           std::vector<NodeRecord>& records,
                           const std::unordered_map<std::string, std::vector<std::size_t>>& recordsOf);
    void CollectValueChain(const std::string& name, std::vector<std::string>& path,
                           std::vector<std::string>& list);
    int AfterLoad(int result);

    std::shared_ptr<const Schema> schema_;
    // Node name -> element, built at each load so that no access scans the document.
    std::unordered_map<std::string, tinyxml2::XMLElement*> nodes_;
    std::vector<std::string> nodeNames_;
    // (node kind, element name) -> schema type, filled as the questions come.
    mutable std::unordered_map<std::string, std::string> schemaTypes_;
    RegisterAccess* camera_;
    int referenceDepth_ = 0;
    int referencesFollowed_ = 0;
};

}  // namespace zembrak::CameraAPI::GenICam
