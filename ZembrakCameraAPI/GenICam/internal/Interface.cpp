/*
 * Indexes the named nodes of a loaded camera description and builds typed objects on request to
 * read or write them. Open and OpenFromMem parse through XMLBase, then AfterLoad rebuilds the
 * index and attaches the shared schema; name lookups depend on that step. FindNode gives the raw
 * element for a name, and two tables map its tag, or a schema type, to the class that handles it.
 * Value access runs inside a ReferenceScope, whose counters live on the node map, so nested
 * accesses draw on one budget. The rest follows pointers between nodes to list value chains and
 * build the dependency table.
 */
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"

#include <tinyxml2.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "ZembrakCameraAPI/GenICam/internal/EmbeddedSchema.h"
#include "ZembrakCameraAPI/GenICam/internal/Schema.h"
#include "ZembrakCameraAPI/GenICam/internal/XEAccess_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XEBoolean.h"
#include "ZembrakCameraAPI/GenICam/internal/XECategory.h"
#include "ZembrakCameraAPI/GenICam/internal/XECommand.h"
#include "ZembrakCameraAPI/GenICam/internal/XEConverter.h"
#include "ZembrakCameraAPI/GenICam/internal/XEEndianess_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XEEnumEntry.h"
#include "ZembrakCameraAPI/GenICam/internal/XEEnumeration.h"
#include "ZembrakCameraAPI/GenICam/internal/XEFloat.h"
#include "ZembrakCameraAPI/GenICam/internal/XEFloatReg.h"
#include "ZembrakCameraAPI/GenICam/internal/XEFloatRepresentation_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XEHexOrDecimal_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XEIntReg.h"
#include "ZembrakCameraAPI/GenICam/internal/XEIntRepresentation_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XEIntSwissKnife.h"
#include "ZembrakCameraAPI/GenICam/internal/XEInteger.h"
#include "ZembrakCameraAPI/GenICam/internal/XEMaskedIntReg.h"
#include "ZembrakCameraAPI/GenICam/internal/XEPositiveHexOrDecimal_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XESign_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XEString.h"
#include "ZembrakCameraAPI/GenICam/internal/XEStringReg.h"
#include "ZembrakCameraAPI/GenICam/internal/XEStructReg.h"
#include "ZembrakCameraAPI/GenICam/internal/XEVisibility_t.h"
#include "ZembrakCameraAPI/GenICam/internal/XExsboolean.h"
#include "ZembrakCameraAPI/GenICam/internal/XExsfloat.h"
#include "ZembrakCameraAPI/GenICam/internal/XExsstring.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

using tinyxml2::XMLElement;

bool NameIs(const XMLElement* element, std::string_view name) {
    return std::string_view(element->Name()) == name;
}

// The pointer element's text, or null when it has none (such pointers are skipped).
const char* PointerText(const XMLElement* pointer) {
    return pointer->GetText();
}

using Factory = ElementPtr (*)(Interface*, XMLElement*, std::string);

// Gives each class the same plain function signature, so the tables below can hold function
// pointers in constexpr arrays. The two flags are fixed per table row and passed on to the
// constructor.
template <typename T, bool IsSimple, bool IsRegister>
ElementPtr Make(Interface* nodeMap, XMLElement* node, std::string name) {
    return std::make_shared<T>(nodeMap, node, std::move(name), IsSimple, IsRegister);
}

// byName and byElement say which way of creating an object accepts this kind: a lookup by name, or
// a call that already holds the element.
struct NodeKindEntry {
    std::string_view kind;
    Factory make;
    bool byName;
    bool byElement;
};

// EnumEntry is the one row with byName false: it can be built from its element, while a request by
// name yields null. IntSwissKnife and SwissKnife share one class, as do Converter and
// IntConverter, so those classes cannot tell the two tags apart by their flags.
constexpr NodeKindEntry kNodeKinds[] = {
    {"Category", Make<XECategory, false, false>, true, true},
    {"Integer", Make<XEInteger, false, false>, true, true},
    {"IntReg", Make<XEIntReg, false, true>, true, true},
    {"Float", Make<XEFloat, false, false>, true, true},
    {"FloatReg", Make<XEFloatReg, false, true>, true, true},
    {"IntSwissKnife", Make<XEIntSwissKnife, false, false>, true, true},
    {"SwissKnife", Make<XEIntSwissKnife, false, false>, true, true},
    {"MaskedIntReg", Make<XEMaskedIntReg, false, true>, true, true},
    {"Converter", Make<XEConverter, false, false>, true, true},
    {"IntConverter", Make<XEConverter, false, false>, true, true},
    {"String", Make<XEString, false, false>, true, true},
    {"StringReg", Make<XEStringReg, false, true>, true, true},
    {"Boolean", Make<XEBoolean, false, false>, true, true},
    {"Enumeration", Make<XEEnumeration, false, false>, true, true},
    {"EnumEntry", Make<XEEnumEntry, false, false>, false, true},
    {"StructReg", Make<XEStructReg, false, true>, true, true},
    {"Command", Make<XECommand, false, false>, true, true},
};

struct SchemaTypeEntry {
    std::string_view type;
    Factory make;
};

// Keyed by schema type name instead of tag, and one class may have several keys: EnumEntryType and
// EnumEntry both build XEEnumEntry. Matching is exact, including case and a prefix such as the one
// in xs:float.
constexpr SchemaTypeEntry kSchemaTypes[] = {
    {"CategoryType", Make<XECategory, false, false>},
    {"IntegerType", Make<XEInteger, false, false>},
    {"IntRegType", Make<XEIntReg, false, true>},
    {"MaskedIntRegType", Make<XEMaskedIntReg, false, true>},
    {"FloatType", Make<XEFloat, false, false>},
    {"FloatRegType", Make<XEFloatReg, false, true>},
    {"ConverterType", Make<XEConverter, false, false>},
    {"IntConverterType", Make<XEConverter, false, false>},
    {"StringType", Make<XEString, false, false>},
    {"StringRegType", Make<XEStringReg, false, true>},
    {"IntSwissKnifeType", Make<XEIntSwissKnife, false, false>},
    {"EnumEntryType", Make<XEEnumEntry, false, false>},
    {"EnumEntry", Make<XEEnumEntry, false, false>},
    {"HexOrDecimal_t", Make<XEHexOrDecimal_t, true, false>},
    {"PositiveHexOrDecimal_t", Make<XEPositiveHexOrDecimal_t, true, false>},
    {"Access_t", Make<XEAccess_t, true, false>},
    {"Visibility_t", Make<XEVisibility_t, true, false>},
    {"IntRepresentation_t", Make<XEIntRepresentation_t, true, false>},
    {"FloatRepresentation_t", Make<XEFloatRepresentation_t, true, false>},
    {"Endianess_t", Make<XEEndianess_t, true, false>},
    {"Sign_t", Make<XESign_t, true, false>},
    {"xs:float", Make<XExsfloat, true, false>},
    {"xs:boolean", Make<XExsboolean, true, false>},
    {"xs:string", Make<XExsstring, true, false>},
};

const NodeKindEntry* FindNodeKind(std::string_view kind) {
    for (const NodeKindEntry& entry : kNodeKinds) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

// A named node written in place inside another one, as the schema writes an
// IntSwissKnife address term inside a register: a node of the map like any
// other, found by its own name (never taken for a StructEntry).
bool IsInlineNode(const XMLElement* element) {
    const std::string_view kind = element->Name();
    return kind == "IntSwissKnife" || kind == "SwissKnife" || kind == "IntConverter" || kind == "Converter";
}

std::string NameAttribute(const XMLElement* element) {
    const char* name = element->Attribute("Name");
    return name != nullptr ? std::string(name) : std::string();
}

}  // namespace

Interface::Interface(RegisterAccess* camera) : camera_(camera) {}

Interface::~Interface() = default;

int Interface::AfterLoad(int result) {
    // nodes_ holds raw pointers into the document, so it is emptied before the result is checked:
    // a failed load must not leave names that point into the previous document.
    nodes_.clear();
    nodeNames_.clear();
    if (result < 0) {
        return result;
    }
    // Indexing starts below the document's first element, so that element's own name is not in the
    // index. A document without elements leaves the index empty and still counts as loaded.
    if (XMLElement* first = Document()->FirstChildElement()) {
        IndexNodes(first);
    }
    // The embedded schema is parsed once per process and never changes, so
    // every node map shares that one parse instead of repeating it per load.
    schema_ = SharedEmbeddedSchema();
    return 0;
}

int Interface::Open(const char* path) {
    return AfterLoad(XMLBase::Open(path));
}

int Interface::OpenFromMem(std::string xml) {
    return AfterLoad(XMLBase::OpenFromMem(std::move(xml)));
}

XMLElement* Interface::DescriptionRoot() {
    tinyxml2::XMLDocument* document = Document();
    // Asks for the root by tag, while AfterLoad indexes below the first element whatever its tag.
    // With a differently named root, nodes can still be found by name, but the dependency table is
    // empty.
    return document != nullptr ? document->FirstChildElement("RegisterDescription") : nullptr;
}

XMLElement* Interface::FindNode(const std::string& name) const {
    const auto found = nodes_.find(name);
    return found != nodes_.end() ? found->second : nullptr;
}

void Interface::IndexName(XMLElement* element, XMLElement* target) {
    // Attribute keys are compared without regard to case, but their values are stored as written.
    // try_emplace leaves an existing entry alone and reports false, so nodeNames_ gains each name
    // once, in the order of the walk.
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        if (Schema::KeyIsNameIgnoringCase(a->Name()) && nodes_.try_emplace(a->Value(), target).second) {
            nodeNames_.emplace_back(a->Value());
        }
    }
}

void Interface::IndexNodes(XMLElement* parent) {
    // The same order as FindChildNode: a node's own names first, then what it
    // encloses; the first element met for a name keeps it. Recursion follows
    // only Group elements, bounded by the parser's depth limit.
    for (XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        IndexName(child, child);
        if (NameIs(child, "Group")) {
            IndexNodes(child);
            continue;
        }
        for (XMLElement* inner = child->FirstChildElement(); inner != nullptr;
             inner = inner->NextSiblingElement()) {
            // The inline test must come first: a Converter written inside a StructReg maps to
            // itself, whereas another named child maps to the StructReg around it. For a StructReg
            // R with an entry E, looking up E therefore yields R's element.
            if (IsInlineNode(inner)) {
                IndexName(inner, inner);
            } else if (NameIs(child, "StructReg")) {
                IndexName(inner, child);
            }
        }
    }
}

// Searches depth first in document order, so a match inside an early Group wins over a direct
// child that comes later. Null means that no node below parent answers to the name.
XMLElement* Interface::FindChildNode(XMLElement* parent, const std::string& name) {
    // Recursion follows only Group elements, so it is bounded by the parser's
    // element depth limit.
    for (XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (Schema::HasNameIgnoringKeyCase(child, name)) {
            return child;
        }
        if (NameIs(child, "Group")) {
            if (XMLElement* found = FindChildNode(child, name)) {
                return found;
            }
            continue;
        }
        for (XMLElement* inner = child->FirstChildElement(); inner != nullptr;
             inner = inner->NextSiblingElement()) {
            if (!Schema::HasNameIgnoringKeyCase(inner, name)) {
                continue;
            }
            if (IsInlineNode(inner)) {
                return inner;
            }
            // No row of kNodeKinds builds a StructEntry, so the enclosing register is returned for
            // it. A named child of another kind of node, such as an EnumEntry in an Enumeration,
            // is passed over and the search goes on.
            if (NameIs(child, "StructReg")) {
                return child;
            }
        }
    }
    return nullptr;
}

std::string Interface::GetElementSchemaType(const std::string& nodeKind, const std::string& element) const {
    if (!schema_) {
        return {};
    }
    std::string key = nodeKind;
    // The zero byte keeps the two parts apart: without it, kind "ab" with element "c" and kind "a"
    // with element "bc" would share one key. XML names cannot contain it.
    key.push_back('\0');
    key += element;
    const auto known = schemaTypes_.find(key);
    if (known != schemaTypes_.end()) {
        return known->second;
    }
    std::string type = schema_->GetElementType(nodeKind, element);
    // An empty answer is remembered too, so an element the schema does not know is not searched
    // for again. AfterLoad leaves this memo in place, which holds because each load attaches the
    // same schema.
    schemaTypes_.emplace(std::move(key), type);
    return type;
}

std::vector<std::string> Interface::GetCategories() {
    return GetCategoryFeatures("Root");
}

// Returns the names in document order, with duplicates kept and without checking that such nodes
// exist. An unknown category and one without features both give an empty list.
std::vector<std::string> Interface::GetCategoryFeatures(const std::string& name) {
    std::vector<std::string> features;
    XMLElement* node = FindNode(name);
    if (node == nullptr) {
        return features;
    }
    for (XMLElement* p = node->FirstChildElement("pFeature"); p != nullptr;
         p = p->NextSiblingElement("pFeature")) {
        if (const char* text = PointerText(p)) {
            features.emplace_back(text);
        }
    }
    return features;
}

// The object is made with the name that was asked for, not the element's own: the name of a
// StructReg entry finds the register's element, and the factory receives that element together
// with the entry's name.
ElementPtr Interface::CreateElement(const std::string& name) {
    XMLElement* node = FindNode(name);
    if (node == nullptr) {
        return nullptr;
    }
    const NodeKindEntry* entry = FindNodeKind(node->Name());
    if (entry == nullptr || !entry->byName) {
        return nullptr;
    }
    return entry->make(this, node, name);
}

ElementPtr Interface::CreateElement(XMLElement* node) {
    // NameAttribute accepts the exact key "Name", unlike the index, and gives an empty string when
    // it is absent; the object is then made with an empty name instead of being refused.
    return node != nullptr ? CreateElement(node, NameAttribute(node)) : nullptr;
}

ElementPtr Interface::CreateElement(XMLElement* node, const std::string& name) {
    if (node == nullptr) {
        return nullptr;
    }
    const NodeKindEntry* entry = FindNodeKind(node->Name());
    if (entry == nullptr || !entry->byElement) {
        return nullptr;
    }
    return entry->make(this, node, name);
}

ElementPtr Interface::CreateSchemaElement(const std::string& typeName, XMLElement* child) {
    if (child == nullptr) {
        return nullptr;
    }
    for (const SchemaTypeEntry& entry : kSchemaTypes) {
        if (entry.type == typeName) {
            return entry.make(this, child, NameAttribute(child));
        }
    }
    return nullptr;
}

// Returns -1 and leaves out untouched when the name is unknown or its kind cannot be created by
// name. Exceptions from GetValue are not caught here, so the return code covers creation alone.
int Interface::GetElementValue(const std::string& name, Variant& out, const std::string& element,
                               bool elementOnly) {
    const ElementPtr object = CreateElement(name);
    if (!object) {
        return -1;
    }
    // Everything this access follows shares one budget.
    const ReferenceScope access(this);
    out = object->GetValue(element, elementOnly);
    return 0;
}

int Interface::GetNodeValue(XMLElement* node, Variant& out, const std::string& element,
                            const std::string& openedAs) {
    // openedAs carries the name under which the node was found. For an entry of a StructReg it
    // matters: the element's own Name attribute would give the register's name instead.
    const ElementPtr object = openedAs.empty() ? CreateElement(node) : CreateElement(node, openedAs);
    if (!object) {
        return -1;
    }
    // Everything this access follows shares one budget.
    const ReferenceScope access(this);
    out = object->GetValue(element, false);
    return 0;
}

int Interface::SetNodeValue(XMLElement* node, Variant value, const std::string& openedAs) {
    const ElementPtr object = openedAs.empty() ? CreateElement(node) : CreateElement(node, openedAs);
    if (!object) {
        return -1;
    }
    // Everything this access follows shares one budget.
    const ReferenceScope access(this);
    object->SetValue(std::move(value));
    return 0;
}

void Interface::GetValueReferences(const std::string& name, std::vector<std::string>& list) {
    std::vector<std::string> path;
    CollectValueChain(name, path, list);
}

// path holds the ancestors of the current name, list all names met so far in depth-first order. If
// A points to B and C, and both point to D, the list becomes A, B, D, C, D: the second D is not on
// the path, so it is listed again. Callers must accept such repeats.
void Interface::CollectValueChain(const std::string& name, std::vector<std::string>& path,
                                  std::vector<std::string>& list) {
    // A name already on the way down is a pValue cycle: listing it once is enough.
    // The list bound stops lattices of shared references from growing it exponentially.
    if (list.size() >= kMaxValueChain || std::find(path.begin(), path.end(), name) != path.end()) {
        return;
    }
    XMLElement* node = FindNode(name);
    if (node == nullptr) {
        // A pointer to a name outside the index ends its branch without an error, and the name is
        // not listed.
        return;
    }
    list.push_back(name);
    path.push_back(name);
    for (XMLElement* child = node->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (!NameIs(child, "pValue") && !NameIs(child, "pVariable")) {
            continue;
        }
        if (const char* text = PointerText(child)) {
            CollectValueChain(text, path, list);
        }
    }
    // Without this, a name finished in one branch would look like a cycle in the next one and be
    // left out there.
    path.pop_back();
}

// nodeKind receives the node's Name, not its tag, and the later steps match pointer texts against
// it. A Group gets no record of its own, and neither do nodes written inside other nodes.
void Interface::CollectNodeRecords(XMLElement* parent, std::vector<NodeRecord>& records) {
    for (XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (NameIs(child, "Group")) {
            CollectNodeRecords(child, records);
        } else if (const char* name = child->Attribute("Name")) {
            NodeRecord record;
            record.nodeKind = name;
            records.push_back(std::move(record));
        }
    }
}

// Files each pointer under its target: if node S has a pIsLocked naming T, then S is added to the
// lockers of T's record. With lockers false, the same walk fills the invalidators. Targets without
// a record are skipped.
void Interface::CollectReferences(
    XMLElement* parent, const char* pointerName, bool lockers, std::vector<NodeRecord>& records,
    const std::unordered_map<std::string, std::vector<std::size_t>>& recordsOf) {
    for (XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (NameIs(child, "Group")) {
            CollectReferences(child, pointerName, lockers, records, recordsOf);
            continue;
        }
        const char* source = child->Attribute("Name");
        if (source == nullptr) {
            continue;
        }
        for (XMLElement* p = child->FirstChildElement(pointerName); p != nullptr;
             p = p->NextSiblingElement(pointerName)) {
            const char* target = PointerText(p);
            const auto found = target != nullptr ? recordsOf.find(target) : recordsOf.end();
            if (found == recordsOf.end()) {
                continue;
            }
            // A node name used more than once has one index per record, and each of those records
            // receives the source.
            for (const std::size_t index : found->second) {
                NodeRecord& record = records[index];
                (lockers ? record.complex.lockers : record.complex.invalidators).emplace_back(source);
            }
        }
    }
}

std::vector<NodeRecord> Interface::BuildDependencyTable(const std::vector<std::string>* features) {
    std::vector<NodeRecord> kept;
    XMLElement* root = DescriptionRoot();
    if (root == nullptr) {
        return kept;
    }
    std::vector<NodeRecord> records;
    CollectNodeRecords(root, records);
    // Each pointer finds its records through this index instead of a scan of all records.
    std::unordered_map<std::string, std::vector<std::size_t>> recordsOf;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The index stores positions, so records must not be reordered or lose elements until both
        // reference passes are done.
        recordsOf[records[i].nodeKind].push_back(i);
    }
    CollectReferences(root, "pInvalidator", false, records, recordsOf);
    CollectReferences(root, "pIsLocked", true, records, recordsOf);
    for (NodeRecord& record : records) {
        if (!record.complex.invalidators.empty() || !record.complex.lockers.empty()) {
            kept.push_back(std::move(record));
        }
    }
    // With no references left to translate, the costlier walk over the value chains is skipped.
    if (kept.empty()) {
        return kept;
    }

    // Node name -> the features whose value chain passes through it.
    std::unordered_map<std::string, std::vector<std::string>> featuresOf;
    // Inverts a value chain: for feature F with the chain F, V, R, the name F is added under F, V
    // and R. A node listed twice in one chain gets F twice, which is why the records below are
    // emitted with a duplicate check.
    const auto addChain = [&](const std::string& feature) {
        std::vector<std::string> chain;
        std::vector<std::string> path;
        CollectValueChain(feature, path, chain);
        for (const std::string& node : chain) {
            featuresOf[node].push_back(feature);
        }
    };
    // A null list stands for the features of the categories that Root names. An empty list is
    // different: no chain is built, so the records keep their plain node names.
    if (features != nullptr) {
        for (const std::string& feature : *features) {
            addChain(feature);
        }
    } else {
        for (const std::string& category : GetCategories()) {
            for (const std::string& feature : GetCategoryFeatures(category)) {
                addChain(feature);
            }
        }
    }
    // Replaces node names by the features that use them. A node outside all collected chains
    // disappears and repeats are kept, so a result can be empty or hold one feature several times.
    const auto translate = [&](const std::vector<std::string>& nodes) {
        std::vector<std::string> features;
        for (const std::string& node : nodes) {
            const auto it = featuresOf.find(node);
            if (it != featuresOf.end()) {
                features.insert(features.end(), it->second.begin(), it->second.end());
            }
        }
        return features;
    };

    // A node shared by several features' value chains gives each of those
    // features its own record, translated once from node names.
    std::vector<NodeRecord> table;
    for (NodeRecord& record : kept) {
        const auto it = featuresOf.find(record.nodeKind);
        if (it == featuresOf.end()) {
            // None of the collected chains passes through this node, so its record goes out
            // unchanged, with node names still in its lists.
            table.push_back(std::move(record));
            continue;
        }
        const std::vector<std::string> invalidators = translate(record.complex.invalidators);
        const std::vector<std::string> lockers = translate(record.complex.lockers);
        std::vector<std::string> emitted;
        for (const std::string& feature : it->second) {
            if (std::find(emitted.begin(), emitted.end(), feature) != emitted.end()) {
                continue;
            }
            emitted.push_back(feature);
            NodeRecord translated;
            translated.nodeKind = feature;
            translated.complex.invalidators = invalidators;
            translated.complex.lockers = lockers;
            table.push_back(std::move(translated));
        }
    }
    return table;
}

Interface::ReferenceScope::ReferenceScope(Interface* nodeMap) : nodeMap_(nodeMap) {
    // Depth 0 marks the outermost access, which starts a new count. A nested scope must not reset
    // it, or following a reference would renew the budget.
    if (nodeMap_->referenceDepth_ == 0) {
        nodeMap_->referencesFollowed_ = 0;
    }
    // Tested before this scope is counted, so with room in the total, a scope opened at depth
    // kMaxReferenceDepth - 1 is the deepest one allowed. The constructor does not throw when a
    // limit is reached; it records the verdict in allowed_.
    allowed_ = nodeMap_->referenceDepth_ < kMaxReferenceDepth &&
               nodeMap_->referencesFollowed_ < kMaxReferencesPerAccess;
    // Both counters rise even for a refused scope, so the destructor can lower the depth without a
    // test. The total is not lowered there: depth limits nesting, while the total limits an access
    // that fans out widely at a small depth.
    ++nodeMap_->referenceDepth_;
    ++nodeMap_->referencesFollowed_;
}

Interface::ReferenceScope::~ReferenceScope() {
    --nodeMap_->referenceDepth_;
}

}  // namespace zembrak::CameraAPI::GenICam
