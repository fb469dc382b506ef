#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/Variant.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

class Interface;
class RegisterAccess;

// A short-lived view of one node (or one literal child element) of a loaded
// description. It holds no value of its own: reads compute from the document
// and the camera, writes go to the document or the camera at once. Made by the
// factories of Interface and valid only while that document stays loaded.
class BaseXMLElement {
public:
    BaseXMLElement(Interface* nodeMap, tinyxml2::XMLElement* node, std::string name, bool isSimpleType,
                   bool isRegister);
    BaseXMLElement(const BaseXMLElement&) = delete;
    BaseXMLElement& operator=(const BaseXMLElement&) = delete;
    virtual ~BaseXMLElement();

    // element names the child asked for ("" is the node's own value);
    // elementOnly asks for a declared element of the node that finally holds
    // the value (such as the AccessMode of the register behind an Integer).
    virtual Variant GetValue(std::string element, bool elementOnly);
    virtual void SetValue(Variant value);
    virtual std::vector<std::shared_ptr<BaseXMLElement>> GetEntries();

    const std::string& Name() const { return name_; }
    const std::string& NodeKind() const { return nodeKind_; }
    tinyxml2::XMLElement* Node() const { return node_; }
    Interface* NodeMap() const { return nodeMap_; }
    bool IsSimpleType() const { return isSimpleType_; }
    bool IsRegister() const { return isRegister_; }

    // Node kinds whose value is an integer number with limits (a StructReg for
    // its entries), or a double.
    static bool IsIntegerKind(std::string_view kind);
    static bool IsFloatKind(std::string_view kind);
    // Min, Max or Inc of an integer node that has none of its own: the int64
    // range and a step of 1, as GenApi gives them.
    static Variant DefaultIntegerLimit(const std::string& element);

protected:
    // How the Integer-like nodes follow a declared element to the node behind it.
    enum class Forwarding {
        Integer,      // elementOnly asks for "Value"'s reference; ValueDefault as fallback
        Command,      // as Integer, without ValueDefault
        Enumeration,  // elementOnly keeps the asked name
    };

    // First child element of the node with this element name, or null.
    tinyxml2::XMLElement* Child(const std::string& elementName) const;
    // The text of an element's first child when that is a text node, else "".
    static std::string TextOf(const tinyxml2::XMLElement* element);

    // Parses a child element with the parser its schema type selects; empty
    // when the type has none.
    Variant ParseChild(tinyxml2::XMLElement* child) const;
    // Reads the node named by a pointer element's text. `made` reports whether
    // an element object existed for that name; when not, the result is empty.
    Variant ReadReferenced(const tinyxml2::XMLElement* pointer, const std::string& element, bool elementOnly,
                           bool* made = nullptr) const;
    // The same for a node given by name.
    Variant ReadNode(const std::string& name, const std::string& element, bool elementOnly,
                     bool* made = nullptr) const;
    // The value of a node written inline as a child element (an IntSwissKnife
    // address term); empty when it has none.
    Variant ReadInline(tinyxml2::XMLElement* element) const;
    // A register's address: the sum of its Address elements, the values of its
    // pAddress nodes and inline IntSwissKnife elements, and each pIndex value
    // times the pIndex's Offset (or the value of its pOffset node, else
    // indexOffset), taken to its low 32 bits as
    // the camera's transport takes it. nullopt when a referenced node has no
    // value, the sum overflows, or the block of `length` bytes runs past the end
    // of the 32-bit space.
    std::optional<uint32_t> RegisterAddress(int64_t indexOffset, uint64_t length) const;
    // The device a register node reads and writes; null when the node map has
    // none, and for a register whose pPort names a chunk port (a Port with a
    // ChunkID) or an event port (with an EventID): its bytes belong to a
    // buffer's chunk data or an event's data, not to the device's registers,
    // and the node map attaches neither.
    RegisterAccess* Device() const;
    // The kind of the node a pointer element names ("" when there is none).
    std::string ReferencedKind(const tinyxml2::XMLElement* pointer) const;
    // Writes the node named by a pointer element's text, a number in that
    // node's own kind (a Float over an Integer writes it truncated); nothing
    // when no element object exists for that name.
    void WriteReferenced(const tinyxml2::XMLElement* pointer, Variant value) const;

    // The shared element lookup: literal child, else the p-form's node.
    Variant LookupElement(const std::string& element, bool reportUnknownReference) const;
    Variant ForwardingLookup(const std::string& element, bool elementOnly, Forwarding rule) const;
    // The literal writes of the value nodes: a "Value" child gets the value as
    // text (the typed accessor throws before the document changes), otherwise
    // the value goes unchanged to the node named by "pValue".
    void WriteIntegerValue(Variant value);
    void WriteFloatValue(Variant value);
    void WriteStringValue(Variant value);

    static bool IsLimit(const std::string& element);
    // A limit the node states through its p-form (pMin, pMax, pInc): the value of the node named there.
    // A stated limit never gives way to the default range: one that cannot be had (that node's read
    // fails, or there is no such node) throws the access error, here and through every pValue above.
    Variant StatedLimit(const tinyxml2::XMLElement* pointer) const;

    // The value of a node without Value or pValue: its ValueIndexed or pValueIndexed
    // entry selected by pIndex, else ValueDefault or pValueDefault; empty without them.
    Variant IndexedValue(bool floating) const;
    // That entry (or default) element; null when there is none. indexKnown is
    // false when the pIndex node has no value.
    const tinyxml2::XMLElement* IndexedEntry(bool& indexKnown) const;
    // Min, Max or Inc of the node named by pValue (or selected by pIndex);
    // empty without one.
    Variant LimitOfValueNode(const std::string& element) const;

private:
    void WriteOwnValue(Variant value, std::string (*format)(const Variant&));

    std::string name_;
    std::string nodeKind_;
    tinyxml2::XMLElement* node_;
    Interface* nodeMap_;
    bool isSimpleType_;
    bool isRegister_;
};

using ElementPtr = std::shared_ptr<BaseXMLElement>;

}  // namespace zembrak::CameraAPI::GenICam
