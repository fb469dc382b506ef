/*
 * Computes the values of description nodes from their XML children and from the other nodes those
 * children name, and sends writes along the same routes. A lookup tries a literal child first and
 * then the child with a leading p, whose text names another node; the node map makes an element
 * object for that node, which is asked in turn. Reads and writes through such references first
 * open a reference scope on the node map and give up when it is not allowed. Register addresses
 * are summed from the same kinds of children, and limits a node does not state can come from the
 * node behind its value.
 */
#include "ZembrakCameraAPI/GenICam/internal/BaseXMLElement.h"

#include <tinyxml2.h>

#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

// A null node gives an empty kind, so the later comparisons with kind names simply do not match.
BaseXMLElement::BaseXMLElement(Interface* nodeMap, tinyxml2::XMLElement* node, std::string name,
                               bool isSimpleType, bool isRegister)
    : name_(std::move(name)),
      nodeKind_(node != nullptr ? node->Name() : ""),
      node_(node),
      nodeMap_(nodeMap),
      isSimpleType_(isSimpleType),
      isRegister_(isRegister) {}

BaseXMLElement::~BaseXMLElement() = default;

// This lookup ignores elementOnly and asks for a console message when a reference names a node
// that no object can be made for.
Variant BaseXMLElement::GetValue(std::string element, bool /*elementOnly*/) {
    return LookupElement(element, true);
}

// Writes have no effect unless a derived class overrides this.
void BaseXMLElement::SetValue(Variant /*value*/) {}

std::vector<std::shared_ptr<BaseXMLElement>> BaseXMLElement::GetEntries() {
    return {};
}

tinyxml2::XMLElement* BaseXMLElement::Child(const std::string& elementName) const {
    // An empty name would make tinyxml2 return any first child.
    if (node_ == nullptr || elementName.empty()) {
        return nullptr;
    }
    return node_->FirstChildElement(elementName.c_str());
}

std::string BaseXMLElement::TextOf(const tinyxml2::XMLElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

Variant BaseXMLElement::ParseChild(tinyxml2::XMLElement* child) const {
    if (child == nullptr || nodeMap_ == nullptr) {
        return {};
    }
    // The parser depends on both this node's kind and the child's tag, so the same tag can be
    // parsed differently under another kind of node.
    const ElementPtr parser =
        nodeMap_->CreateSchemaElement(nodeMap_->GetElementSchemaType(nodeKind_, child->Name()), child);
    if (!parser) {
        return {};
    }
    // Simple types are read without a reference scope, so literal children stay readable even
    // where a scope would be refused.
    if (parser->IsSimpleType()) {
        return parser->GetValue(std::string(), false);
    }
    // A child of a complex type (an EnumEntry) computes like a node of its own.
    const Interface::ReferenceScope scope(nodeMap_);
    return scope.Allowed() ? parser->GetValue(std::string(), false) : Variant();
}

Variant BaseXMLElement::ReadReferenced(const tinyxml2::XMLElement* pointer, const std::string& element,
                                       bool elementOnly, bool* made) const {
    if (pointer == nullptr) {
        if (made != nullptr) {
            *made = false;
        }
        return {};
    }
    return ReadNode(TextOf(pointer), element, elementOnly, made);
}

// Only the tag of the named node is looked at; no element object is made and no value is computed.
std::string BaseXMLElement::ReferencedKind(const tinyxml2::XMLElement* pointer) const {
    const tinyxml2::XMLElement* node =
        pointer != nullptr && nodeMap_ != nullptr ? nodeMap_->FindNode(TextOf(pointer)) : nullptr;
    return node != nullptr ? node->Name() : "";
}

Variant BaseXMLElement::ReadNode(const std::string& name, const std::string& element, bool elementOnly,
                                 bool* made) const {
    // Cleared before the early exits, so a refused scope looks to the caller just like a missing
    // node.
    if (made != nullptr) {
        *made = false;
    }
    if (nodeMap_ == nullptr) {
        return {};
    }
    // The scope lives until the nested read at the end has returned, so a chain of references
    // holds one scope for each step.
    const Interface::ReferenceScope scope(nodeMap_);
    if (!scope.Allowed()) {
        return {};
    }
    const ElementPtr target = nodeMap_->CreateElement(name);
    if (!target) {
        return {};
    }
    // This says only that an object existed; its read may still give an empty value.
    if (made != nullptr) {
        *made = true;
    }
    return target->GetValue(element, elementOnly);
}

Variant BaseXMLElement::ReadInline(tinyxml2::XMLElement* element) const {
    if (nodeMap_ == nullptr) {
        return {};
    }
    const Interface::ReferenceScope scope(nodeMap_);
    // The element itself is handed over instead of a name, so the lookup by name plays no part
    // here.
    const ElementPtr target = scope.Allowed() ? nodeMap_->CreateElement(element) : nullptr;
    return target ? target->GetValue(std::string(), false) : Variant();
}

RegisterAccess* BaseXMLElement::Device() const {
    if (nodeMap_ == nullptr) {
        return nullptr;
    }
    const tinyxml2::XMLElement* port = nodeMap_->FindNode(TextOf(Child("pPort")));
    // A port that cannot be found does not count as a data port, so such a register still goes to
    // the camera.
    const bool dataPort =
        port != nullptr && std::string_view(port->Name()) == "Port" &&
        (port->FirstChildElement("ChunkID") != nullptr || port->FirstChildElement("EventID") != nullptr);
    return dataPort ? nullptr : nodeMap_->Camera();
}

std::optional<uint32_t> BaseXMLElement::RegisterAddress(int64_t indexOffset, uint64_t length) const {
    // Every term is summed, as GenApi does; a sum that overflows or leaves the
    // 32-bit address space names no register.
    int64_t address = 0;
    // The builtin returns true on overflow, so add returns false when the sum no longer fits and
    // the address must be given up.
    const auto add = [&address](int64_t term) { return !__builtin_add_overflow(address, term, &address); };
    for (const tinyxml2::XMLElement* child = node_ != nullptr ? node_->FirstChildElement() : nullptr;
         child != nullptr; child = child->NextSiblingElement()) {
        const std::string_view kind = child->Name();
        if (kind == "Address") {
            if (!add(ParseChild(const_cast<tinyxml2::XMLElement*>(child)).AsInt64())) {
                return std::nullopt;
            }
        } else if (kind == "pAddress" || kind == "IntSwissKnife") {
            // An address term may be a formula written in place; it adds like a pAddress node.
            const Variant value = kind == "pAddress" ? ReadReferenced(child, std::string(), false)
                                                     : ReadInline(const_cast<tinyxml2::XMLElement*>(child));
            // An empty value is not taken as 0, since that would yield a plausible address for the
            // wrong register.
            if (value.IsEmpty() || !add(value.AsInt64())) {
                return std::nullopt;
            }
        } else if (kind == "pIndex") {
            const Variant index = ReadReferenced(child, std::string(), false);
            if (index.IsEmpty()) {
                return std::nullopt;
            }
            // A literal Offset wins over pOffset, and indexOffset applies only when neither
            // attribute is present. With an index of 3 and an Offset of 0x10 the term is 48.
            int64_t offset = indexOffset;
            if (const char* literal = child->Attribute("Offset")) {
                offset = ParseHexOrDecimal(literal);
            } else if (const char* node = child->Attribute("pOffset")) {
                const Variant value = ReadNode(node, std::string(), false);
                if (value.IsEmpty()) {
                    return std::nullopt;
                }
                offset = value.AsInt64();
            }
            int64_t term = 0;
            // The product is checked before it is added, and the short circuit keeps an overflowed
            // term out of the sum.
            if (__builtin_mul_overflow(index.AsInt64(), offset, &term) || !add(term)) {
                return std::nullopt;
            }
        }
    }
    // The sum is the register's 64-bit address. The camera's register space is 32 bits wide and its
    // transport takes the address's low 32 bits, as a GigE Vision port does (and Aravis reads such an
    // address: Basler's file access registers lie at 0xffffd0000000 and up). A block that runs past the end
    // of the 32-bit space names no register.
    const uint64_t low = static_cast<uint64_t>(address) & 0xFFFFFFFFu;
    // A block may end exactly at the limit: low 0xFFFFFFFC with length 4 reaches 2^32 and passes,
    // while length 5 does not. A negative sum wraps first, so -4 also gives 0xFFFFFFFC.
    if (low + length > (uint64_t{1} << 32)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(low);
}

void BaseXMLElement::WriteReferenced(const tinyxml2::XMLElement* pointer, Variant value) const {
    if (pointer == nullptr || nodeMap_ == nullptr) {
        return;
    }
    const Interface::ReferenceScope scope(nodeMap_);
    if (!scope.Allowed()) {
        return;
    }
    if (const ElementPtr target = nodeMap_->CreateElement(TextOf(pointer))) {
        const std::string_view kind = target->NodeKind();
        // Enumeration, Boolean and Command take integers as well, though IsIntegerKind leaves them
        // out.
        const bool integer =
            IsIntegerKind(kind) || kind == "Enumeration" || kind == "Boolean" || kind == "Command";
        // The target's kind decides the conversion, so 2.7 sent to an Integer arrives as 2. Values
        // that are not numbers, and numbers for other kinds, go on unchanged.
        if (value.IsNumber() && integer) {
            value = Variant::FromInt64(value.AsInt64());
        } else if (value.IsNumber() && IsFloatKind(kind)) {
            value = Variant::FromDouble(value.AsDouble());
        }
        target->SetValue(std::move(value));
    }
}

Variant BaseXMLElement::LookupElement(const std::string& element, bool reportUnknownReference) const {
    // An empty request means the node's own value, which is looked up as Value and then pValue.
    // The original element is kept, because the limit tests below must see what was really asked.
    const std::string name = element.empty() ? std::string("Value") : element;
    if (tinyxml2::XMLElement* literal = Child(name)) {
        return ParseChild(literal);
    }
    // A request already in p-form ends here; going on would look for a doubled prefix such as
    // ppMin.
    if (name[0] == 'p') {
        return {};
    }
    const tinyxml2::XMLElement* pointer = Child("p" + name);
    // Only a Float asked for its own value falls back to the indexed entries, and only when it has
    // no pValue.
    if (pointer == nullptr && element.empty() && nodeKind_ == "Float") {
        return IndexedValue(true);
    }
    if (pointer == nullptr) {
        // A node takes Min and Max from the node behind it; a Float its step too, from an integer node or
        // a Float that takes it so (a converter's steps lie in another unit).
        const std::string behind = ReferencedKind(Child("pValue"));
        const bool inherited =
            IsLimit(element) &&
            (element != "Inc" || (nodeKind_ == "Float" && (IsIntegerKind(behind) || behind == "Float")));
        return inherited ? LimitOfValueNode(element) : Variant();
    }
    if (IsLimit(element)) {
        return StatedLimit(pointer);
    }
    bool made = false;
    Variant value = ReadReferenced(pointer, std::string(), false, &made);
    // The message depends on whether an object was made, not on the value, so an existing node
    // that has no value stays silent.
    if (!made && reportUnknownReference) {
        std::printf("[ERROR] not implemented type\n");
        std::fflush(stdout);
    }
    return value;
}

Variant BaseXMLElement::ForwardingLookup(const std::string& element, bool elementOnly,
                                         Forwarding rule) const {
    // With elementOnly the Integer and Command rules follow pValue whatever was asked, and the
    // Enumeration rule follows the p-form of the asked name. An Integer asked this way for
    // AccessMode goes to its pValue node and asks for AccessMode there.
    const bool askValue = element.empty() || (elementOnly && rule != Forwarding::Enumeration);
    const std::string name = askValue ? std::string("Value") : element;
    // Literals are skipped for elementOnly, because the answer has to come from the node behind
    // and not from this one.
    if (!elementOnly) {
        if (tinyxml2::XMLElement* literal = Child(name)) {
            return ParseChild(literal);
        }
    }
    if (name[0] == 'p') {
        return {};
    }
    if (const tinyxml2::XMLElement* pointer = Child("p" + name)) {
        if (elementOnly) {
            // The asked name and the flag are both passed on, so a further forwarding node can
            // pass the question along in turn.
            return ReadReferenced(pointer, element, true);
        }
        return IsLimit(element) ? StatedLimit(pointer) : ReadReferenced(pointer, std::string(), false);
    }
    // Command and Enumeration nodes do not get this fallback, and neither does a request for a
    // named element.
    if (rule == Forwarding::Integer && element.empty() && !elementOnly) {
        return IndexedValue(false);
    }
    if (!elementOnly && IsLimit(element)) {
        return LimitOfValueNode(element);
    }
    return {};
}

const tinyxml2::XMLElement* BaseXMLElement::IndexedEntry(bool& indexKnown) const {
    // The entry whose Index equals the value of the pIndex node, else the default.
    indexKnown = true;
    if (const tinyxml2::XMLElement* index = Child("pIndex")) {
        const Variant selected = ReadReferenced(index, std::string(), false);
        if (selected.IsEmpty()) {
            // An unknown index does not lead to the default entry; the flag lets the write path
            // tell this case from an entry that is not there.
            indexKnown = false;
            return nullptr;
        }
        const int64_t wanted = selected.AsInt64();
        for (const tinyxml2::XMLElement* entry = node_->FirstChildElement(); entry != nullptr;
             entry = entry->NextSiblingElement()) {
            const std::string_view kind = entry->Name();
            const char* at = entry->Attribute("Index");
            // Entries without an Index attribute are skipped, and the first match in document
            // order wins. With entries for 0 and 1 and a selected 2 nothing matches, so the
            // default below is used.
            if ((kind == "ValueIndexed" || kind == "pValueIndexed") && at != nullptr &&
                ParseHexOrDecimal(at) == wanted) {
                return entry;
            }
        }
    }
    // A literal default takes precedence over pValueDefault.
    if (const tinyxml2::XMLElement* fallback = Child("ValueDefault")) {
        return fallback;
    }
    return Child("pValueDefault");
}

Variant BaseXMLElement::IndexedValue(bool floating) const {
    bool indexKnown = false;
    const tinyxml2::XMLElement* entry = IndexedEntry(indexKnown);
    // A read treats an unknown index and a missing entry alike: both give an empty value.
    if (entry == nullptr) {
        return {};
    }
    const std::string_view kind = entry->Name();
    if (kind == "pValueIndexed" || kind == "pValueDefault") {
        return ReadReferenced(entry, std::string(), false);
    }
    if (kind == "ValueDefault") {
        return ParseChild(const_cast<tinyxml2::XMLElement*>(entry));
    }
    // Only a literal ValueIndexed is left at this point, and the caller's flag decides how its
    // text is parsed.
    const std::string text = TextOf(entry);
    return floating ? Variant::FromDouble(ParseFloatPrefix(text))
                    : Variant::FromInt64(ParseHexOrDecimal(text));
}

Variant BaseXMLElement::StatedLimit(const tinyxml2::XMLElement* pointer) const {
    Variant value = ReadReferenced(pointer, std::string(), false);
    if (value.IsEmpty()) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    return value;
}

bool BaseXMLElement::IsLimit(const std::string& element) {
    return element == "Min" || element == "Max" || element == "Inc";
}

bool BaseXMLElement::IsIntegerKind(std::string_view kind) {
    return kind == "Integer" || kind == "IntReg" || kind == "MaskedIntReg" || kind == "IntSwissKnife" ||
           kind == "IntConverter" || kind == "StructReg";
}

bool BaseXMLElement::IsFloatKind(std::string_view kind) {
    return kind == "Float" || kind == "FloatReg" || kind == "SwissKnife" || kind == "Converter";
}

// A name other than Min and Max gets the step of 1, so callers should check that they hold a limit
// name first.
Variant BaseXMLElement::DefaultIntegerLimit(const std::string& element) {
    if (element == "Min") {
        return Variant::FromInt64(std::numeric_limits<int64_t>::min());
    }
    if (element == "Max") {
        return Variant::FromInt64(std::numeric_limits<int64_t>::max());
    }
    return Variant::FromInt64(1);
}

Variant BaseXMLElement::LimitOfValueNode(const std::string& element) const {
    // Without limits of its own a node has those of the node that holds its value.
    const tinyxml2::XMLElement* pointer = Child("pValue");
    if (pointer == nullptr && Child("pIndex") != nullptr) {
        // An indexed value is held by the node its current index selects (or the default one).
        bool indexKnown = false;
        const tinyxml2::XMLElement* entry = IndexedEntry(indexKnown);
        const std::string_view kind = entry != nullptr ? entry->Name() : "";
        // A literal entry has no node behind it and so gives no limits.
        pointer = kind == "pValueIndexed" || kind == "pValueDefault" ? entry : nullptr;
    }
    if (pointer == nullptr) {
        return {};
    }
    return ReadReferenced(pointer, element, false);
}

// The targets are tried in the order Value, pValue, indexed entry, as reads try them, so a later
// read finds what was written.
void BaseXMLElement::WriteOwnValue(Variant value, std::string (*format)(const Variant&)) {
    if (tinyxml2::XMLElement* literal = Child("Value")) {
        const std::string text = format(value);
        literal->SetText(text.c_str());
        return;
    }
    if (const tinyxml2::XMLElement* pointer = Child("pValue")) {
        WriteReferenced(pointer, std::move(value));
        return;
    }
    if (Child("pIndex") == nullptr) {
        return;
    }
    // An indexed value is written where the current index reads it from: the selected entry (a literal
    // one keeps the new value in the document) or the default.
    bool indexKnown = false;
    const tinyxml2::XMLElement* entry = IndexedEntry(indexKnown);
    // Throwing tells the caller that nothing was written. A known index without an entry or a
    // default ends quietly instead.
    if (!indexKnown) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    if (entry == nullptr) {
        return;
    }
    const std::string_view kind = entry->Name();
    if (kind == "pValueIndexed" || kind == "pValueDefault") {
        WriteReferenced(entry, std::move(value));
        return;
    }
    const std::string text = format(value);
    const_cast<tinyxml2::XMLElement*>(entry)->SetText(text.c_str());
}

void BaseXMLElement::WriteIntegerValue(Variant value) {
    WriteOwnValue(std::move(value), [](const Variant& v) { return std::to_string(v.GetInt64()); });
}

// Seventeen significant digits are enough to read back the same double; 0.1 is stored as
// 0.10000000000000001. The longest such text is far shorter than the buffer.
void BaseXMLElement::WriteFloatValue(Variant value) {
    WriteOwnValue(std::move(value), [](const Variant& v) {
        char text[200];
        std::snprintf(text, sizeof(text), "%.17g", v.GetDouble());
        return std::string(text);
    });
}

void BaseXMLElement::WriteStringValue(Variant value) {
    WriteOwnValue(std::move(value), [](const Variant& v) { return v.GetString(); });
}

}  // namespace zembrak::CameraAPI::GenICam
