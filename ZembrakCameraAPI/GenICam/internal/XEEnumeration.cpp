/*
 * Reads and writes an enumeration's value through the shared lookup and integer write, and wraps
 * its EnumEntry children as node objects. GetEntries filters what AllEntries returns, so both
 * lists keep document order and each call builds a new vector.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEEnumeration.h"

#include <utility>

#include <tinyxml2.h>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEEnumeration::GetValue(std::string element, bool elementOnly) {
    return ForwardingLookup(element, elementOnly, Forwarding::Enumeration);
}

void XEEnumeration::SetValue(Variant value) {
    WriteIntegerValue(std::move(value));
}

std::vector<std::shared_ptr<BaseXMLElement>> XEEnumeration::AllEntries() {
    std::vector<std::shared_ptr<BaseXMLElement>> entries;
    // The children come from the XML node and their wrappers from the node map, so lacking either
    // gives an empty list.
    if (Node() == nullptr || NodeMap() == nullptr) {
        return entries;
    }
    for (tinyxml2::XMLElement* child = Node()->FirstChildElement("EnumEntry"); child != nullptr;
         child = child->NextSiblingElement("EnumEntry")) {
        if (child->Attribute("Name") == nullptr) {
            continue;
        }
        // A child for which no object is created is dropped, so the list holds no null pointers.
        if (ElementPtr entry = NodeMap()->CreateSchemaElement("EnumEntry", child)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<std::shared_ptr<BaseXMLElement>> XEEnumeration::GetEntries() {
    std::vector<std::shared_ptr<BaseXMLElement>> entries;
    for (ElementPtr& entry : AllEntries()) {
        // An entry whose implementation flag cannot be read is listed; only a
        // definite 0 hides it. A flag of the wrong kind hides it as well.
        try {
            const Variant implemented = entry->GetValue("IsImplemented", false);
            // A text flag makes AsInt64 throw; catching that inside the loop skips one entry
            // instead of ending the listing.
            if (!implemented.IsEmpty() && implemented.AsInt64() == 0) {
                continue;
            }
        } catch (const Exception&) {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace zembrak::CameraAPI::GenICam
