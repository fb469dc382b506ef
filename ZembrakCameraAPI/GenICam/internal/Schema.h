#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/ElementRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/XMLBase.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

// Reads a GenApi XSD into a type table that answers one question: which type
// does child element X of a node of kind K have. The answer picks the parser
// for the element's text.
class Schema : public XMLBase {
public:
    Schema() = default;
    ~Schema() override = default;
    Schema(Schema&&) noexcept = default;
    Schema& operator=(Schema&&) noexcept = default;

    // Both return the base load's negative result unchanged (tables untouched),
    // otherwise 0 after the tables are rebuilt from empty.
    int Open(const char* path) override;
    int OpenFromMem(std::string xml) override;

    // The type of child element `element` of a node of kind `nodeKind`: the
    // first type record of that node kind, then its first element entry of that
    // name. Empty when either is missing; attributes are not searched.
    std::string GetElementType(std::string_view nodeKind, std::string_view element) const;

    const std::vector<NodeRecord>& Types() const { return types_; }
    const std::vector<ElementRecord>& NodesTemplate() const { return nodesTemplate_; }

    // First child element of `element` carrying an attribute whose key is
    // "name" in any letter case and whose value equals `name` exactly.
    static const tinyxml2::XMLElement* FindChildByName(const tinyxml2::XMLElement* element,
                                                       std::string_view name);
    // Whether any attribute of element has the key "name" in any letter case and
    // the value `name` exactly.
    static bool HasNameIgnoringKeyCase(const tinyxml2::XMLElement* element, std::string_view name);
    // Whether an attribute key is "name" in any letter case.
    static bool KeyIsNameIgnoringCase(const char* key);

private:
    void BuildTables();
    const tinyxml2::XMLElement* SchemaRoot() const;
    void ReadTypes();
    NodeRecord::SimplePart ReadRestriction(const std::string& typeName) const;
    static void ReadFacets(const tinyxml2::XMLElement* restriction, NodeRecord::SimplePart& simple);
    NodeRecord::ComplexPart ReadSequence(const std::string& typeName);
    int ReadGroup(const std::string& name, std::vector<ElementRecord>& list);
    void ReadGroupElements(const tinyxml2::XMLElement* start, std::vector<ElementRecord>& list,
                           const std::string& context);
    int ReadAttributeGroupRef(const tinyxml2::XMLElement* element, std::vector<ElementRecord>& list);
    int ReadAttributeGroup(const std::string& name, std::vector<ElementRecord>& list);
    void ReadAttributes(const tinyxml2::XMLElement* start, std::vector<ElementRecord>& list,
                        const std::string& context);
    void ResolveTypes();

    std::vector<NodeRecord> types_;
    std::vector<ElementRecord> nodesTemplate_;
    // Groups being expanded right now: a group that refers back to itself, directly or
    // through others, is expanded once instead of recursing without end.
    std::vector<std::string> openGroups_;
};

}  // namespace zembrak::CameraAPI::GenICam
