/*
 * Turns a loaded XML schema into tables that answer which type an element has inside a given node
 * kind. After a successful load the element list of one named group is read first, then the named
 * top-level simple and complex types, and last each type is tied to the node kind it describes.
 * Group references are followed by mutual recursion while the document is walked. GetElementType
 * consults only the finished records, so it depends on that whole sequence having run.
 */
#include "ZembrakCameraAPI/GenICam/internal/Schema.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>

#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

using tinyxml2::XMLElement;

bool NameIs(const XMLElement* element, std::string_view name) {
    return std::string_view(element->Name()) == name;
}

// The first attribute with exactly this key, or "" when there is none.
std::string_view AttributeText(const XMLElement* element, const char* key) {
    const char* value = element->Attribute(key);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

// Visits start, then its descendants, then each following sibling with its
// descendants, in document order. The depth is bounded by the parser's element
// depth limit.
template <typename Visit>
void WalkDepthFirst(const XMLElement* start, const Visit& visit) {
    // Siblings are taken in the loop and only children recurse, so a long list of siblings costs
    // no stack depth.
    for (const XMLElement* e = start; e != nullptr; e = e->NextSiblingElement()) {
        visit(e);
        if (const XMLElement* child = e->FirstChildElement()) {
            WalkDepthFirst(child, visit);
        }
    }
}

// Records an xs:element or xs:attribute that has both a name and a type; one
// with an inline anonymous type adds nothing.
void AppendNamedAndTyped(const XMLElement* e, std::vector<ElementRecord>& list, const std::string& context) {
    const std::string_view name = AttributeText(e, "name");
    const std::string_view type = AttributeText(e, "type");
    if (!name.empty() && !type.empty()) {
        list.push_back(ElementRecord{std::string(name), context, std::string(type)});
    }
}

}  // namespace

// The sizes are compared first because std::equal is given no end for kName. "Name" and "NAME"
// match, "names" does not. The cast matters: std::tolower is undefined for negative char values.
bool Schema::KeyIsNameIgnoringCase(const char* key) {
    static constexpr std::string_view kName = "name";
    const std::string_view text(key);
    return text.size() == kName.size() &&
           std::equal(text.begin(), text.end(), kName.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

int Schema::Open(const char* path) {
    const int result = XMLBase::Open(path);
    // A negative result is passed on without rebuilding the tables; anything else is reported as
    // 0.
    if (result < 0) {
        return result;
    }
    BuildTables();
    return 0;
}

int Schema::OpenFromMem(std::string xml) {
    const int result = XMLBase::OpenFromMem(std::move(xml));
    if (result < 0) {
        return result;
    }
    BuildTables();
    return 0;
}

// ResolveTypes needs both the group's entries and the type records, so it runs last. The result of
// ReadGroup is not needed: without that group nodesTemplate_ stays empty and node kinds come from
// the type names alone.
void Schema::BuildTables() {
    nodesTemplate_.clear();
    openGroups_.clear();
    ReadGroup("NodesTemplate", nodesTemplate_);
    ReadTypes();
    ResolveTypes();
}

// The first record of that node kind decides, even if it lacks the element. An unknown kind, an
// unknown element and a simple type, whose element list is empty, all give an empty string.
std::string Schema::GetElementType(std::string_view nodeKind, std::string_view element) const {
    const auto record = std::find_if(types_.begin(), types_.end(),
                                     [&](const NodeRecord& r) { return r.nodeKind == nodeKind; });
    if (record == types_.end()) {
        return {};
    }
    const auto& elements = record->complex.elements;
    const auto entry = std::find_if(elements.begin(), elements.end(),
                                    [&](const ElementRecord& e) { return e.name == element; });
    return entry != elements.end() ? entry->type : std::string();
}

// Looks at direct children only and returns the first match in document order. A null element
// gives null, so callers can pass SchemaRoot() unchecked.
const XMLElement* Schema::FindChildByName(const XMLElement* element, std::string_view name) {
    if (element == nullptr) {
        return nullptr;
    }
    for (const XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (HasNameIgnoringKeyCase(child, name)) {
            return child;
        }
    }
    return nullptr;
}

// Letter case is ignored for the attribute's key but not for its value. All attributes are tried,
// since an element may carry keys that differ only in case, such as name and Name.
bool Schema::HasNameIgnoringKeyCase(const XMLElement* element, std::string_view name) {
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        if (KeyIsNameIgnoringCase(a->Name()) && name == a->Value()) {
            return true;
        }
    }
    return false;
}

// The prefix is part of the compared tag, so a root written with another prefix is not found. Null
// then makes the name lookups fail and leaves types_ empty.
const XMLElement* Schema::SchemaRoot() const {
    const tinyxml2::XMLDocument* document = Document();
    return document != nullptr ? document->FirstChildElement("xs:schema") : nullptr;
}

void Schema::ReadTypes() {
    types_.clear();
    const XMLElement* root = SchemaRoot();
    if (root == nullptr) {
        return;
    }
    for (const XMLElement* child = root->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const char* name = child->Attribute("name");
        // Children without a name cannot be referred to and get no record.
        if (name == nullptr) {
            continue;
        }
        if (NameIs(child, "xs:simpleType")) {
            NodeRecord record;
            record.kind = NodeRecord::kSimpleType;
            record.name = name;
            record.simple = ReadRestriction(record.name);
            types_.push_back(std::move(record));
        } else if (NameIs(child, "xs:complexType")) {
            NodeRecord record;
            record.kind = NodeRecord::kComplexType;
            record.name = name;
            record.complex = ReadSequence(record.name);
            types_.push_back(std::move(record));
        }
    }
}

NodeRecord::SimplePart Schema::ReadRestriction(const std::string& typeName) const {
    NodeRecord::SimplePart simple;
    const XMLElement* type = FindChildByName(SchemaRoot(), typeName);
    if (type == nullptr) {
        return simple;
    }
    simple.name = typeName;
    // With several restrictions the enumerations add up, while base, pattern and the numeric
    // limits keep the last value read.
    for (const XMLElement* r = type->FirstChildElement("xs:restriction"); r != nullptr;
         r = r->NextSiblingElement("xs:restriction")) {
        ReadFacets(r, simple);
    }
    return simple;
}

void Schema::ReadFacets(const XMLElement* restriction, NodeRecord::SimplePart& simple) {
    if (const char* base = restriction->Attribute("base")) {
        simple.base = base;
    }
    for (const XMLElement* facet = restriction->FirstChildElement(); facet != nullptr;
         facet = facet->NextSiblingElement()) {
        const char* value = facet->Attribute("value");
        // This also passes over children that are not facets, such as an annotation directly under
        // the restriction.
        if (value == nullptr) {
            continue;
        }
        if (NameIs(facet, "xs:enumeration")) {
            // Stays empty when the annotation, its documentation or the text is absent; the
            // enumeration value is recorded all the same.
            std::string documentation;
            if (const XMLElement* annotation = facet->FirstChildElement("xs:annotation")) {
                if (const XMLElement* doc = annotation->FirstChildElement("xs:documentation")) {
                    if (const char* text = doc->GetText()) {
                        documentation = text;
                    }
                }
            }
            simple.enumerations.emplace_back(value, std::move(documentation));
        } else if (NameIs(facet, "xs:pattern")) {
            simple.pattern = value;
        } else if (NameIs(facet, "xs:minInclusive")) {
            // Limits are clamped to int32: 4294967295 is stored as 2147483647. An absent limit
            // leaves the field at 0, the same as a declared 0.
            simple.minInclusive = ParseDecimalPrefix32(value);
        } else if (NameIs(facet, "xs:maxInclusive")) {
            simple.maxInclusive = ParseDecimalPrefix32(value);
        } else if (NameIs(facet, "xs:minLength")) {
            simple.minLength = ParseDecimalPrefix32(value);
        }
    }
}

NodeRecord::ComplexPart Schema::ReadSequence(const std::string& typeName) {
    NodeRecord::ComplexPart complex;
    const XMLElement* type = FindChildByName(SchemaRoot(), typeName);
    if (type == nullptr) {
        return complex;
    }
    complex.name = typeName;
    for (const XMLElement* child = type->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (NameIs(child, "xs:sequence")) {
            // The walk covers the sequence and the siblings after it, which in a
            // well-formed type hold only attributes and add no element entries.
            ReadGroupElements(child, complex.elements, "");
        } else if (NameIs(child, "xs:attributeGroup")) {
            // The result is dropped on purpose of the table: a reference that cannot be resolved
            // simply adds no attributes.
            ReadAttributeGroupRef(child, complex.attributes);
        }
    }
    return complex;
}

int Schema::ReadGroup(const std::string& name, std::vector<ElementRecord>& list) {
    const XMLElement* group = FindChildByName(SchemaRoot(), name);
    if (group == nullptr || group->FirstChildElement() == nullptr) {
        return -2;
    }
    // openGroups_ holds the groups being read right now. If A refers to B and B back to A, the
    // second A stops here with -2 and adds nothing. Names are popped when their group is done, so
    // two references side by side are both expanded.
    if (std::find(openGroups_.begin(), openGroups_.end(), name) != openGroups_.end()) {
        return -2;
    }
    openGroups_.push_back(name);
    // The walk starts at the first child because it also visits the siblings of its start;
    // starting at the group itself would run on into the definitions after it.
    ReadGroupElements(group->FirstChildElement(), list, name);
    openGroups_.pop_back();
    return 0;
}

void Schema::ReadGroupElements(const XMLElement* start, std::vector<ElementRecord>& list,
                               const std::string& context) {
    // Entries of a referenced group land in the list where the reference stands and carry that
    // group's name as context, not the caller's. A failed reference is skipped and the walk goes
    // on.
    WalkDepthFirst(start, [&](const XMLElement* e) {
        if (NameIs(e, "xs:element")) {
            AppendNamedAndTyped(e, list, context);
        } else if (NameIs(e, "xs:group")) {
            const std::string_view ref = AttributeText(e, "ref");
            if (!ref.empty()) {
                ReadGroup(std::string(ref), list);
            }
        }
    });
}

int Schema::ReadAttributeGroupRef(const XMLElement* element, std::vector<ElementRecord>& list) {
    const std::string_view ref = AttributeText(element, "ref");
    if (ref.empty()) {
        return -1;
    }
    return ReadAttributeGroup(std::string(ref), list);
}

int Schema::ReadAttributeGroup(const std::string& name, std::vector<ElementRecord>& list) {
    const XMLElement* group = FindChildByName(SchemaRoot(), name);
    if (group == nullptr || group->FirstChildElement() == nullptr) {
        return -2;
    }
    ReadAttributes(group->FirstChildElement(), list, name);
    return 0;
}

// Only attributes are collected and no reference is followed, so unlike ReadGroup this needs no
// guard against cycles.
void Schema::ReadAttributes(const XMLElement* start, std::vector<ElementRecord>& list,
                            const std::string& context) {
    WalkDepthFirst(start, [&](const XMLElement* e) {
        if (NameIs(e, "xs:attribute")) {
            AppendNamedAndTyped(e, list, context);
        }
    });
}

void Schema::ResolveTypes() {
    for (NodeRecord& record : types_) {
        // There is no early exit, so when several entries share this type the last one names the
        // node kind.
        for (const ElementRecord& entry : nodesTemplate_) {
            if (record.name == entry.type) {
                record.nodeKind = entry.name;
            }
        }
        if (!record.nodeKind.empty()) {
            continue;
        }
        std::string kind = record.name;
        // Fallback for types the group does not mention: every "Type" is cut out. In "IntegerType"
        // it is found at 7 and four characters are erased, leaving "Integer". The search resumes
        // at the cut, where the remaining text has moved up.
        for (std::size_t pos = kind.find("Type"); pos != std::string::npos; pos = kind.find("Type", pos)) {
            kind.erase(pos, 4);
        }
        record.nodeKind = std::move(kind);
    }
}

}  // namespace zembrak::CameraAPI::GenICam
