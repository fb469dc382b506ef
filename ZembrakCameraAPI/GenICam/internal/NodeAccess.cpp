#include "ZembrakCameraAPI/GenICam/internal/NodeAccess.h"

#include <tinyxml2.h>

#include <optional>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/internal/Interface.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

// The text of an Access_t element; nullopt when there is none or it names no mode.
std::optional<AccessMode> DeclaredMode(const tinyxml2::XMLElement* owner, const char* element) {
    const tinyxml2::XMLElement* child = owner != nullptr ? owner->FirstChildElement(element) : nullptr;
    const char* text = child != nullptr ? child->GetText() : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view mode = text;
    if (mode == "RW") {
        return RW;
    }
    if (mode == "RO") {
        return RO;
    }
    if (mode == "WO") {
        return WO;
    }
    return std::nullopt;
}

bool IsRegisterKind(std::string_view kind) {
    return kind == "IntReg" || kind == "MaskedIntReg" || kind == "FloatReg" || kind == "StringReg" ||
           kind == "StructReg" || kind == "Register";
}

}  // namespace

AccessMode NodeAccess::Of(const Interface& nodeMap, const tinyxml2::XMLElement* node,
                          const std::string& name) {
    return Resolve(nodeMap, node, name, 0);
}

AccessMode NodeAccess::Resolve(const Interface& nodeMap, const tinyxml2::XMLElement* node,
                               const std::string& name, int depth) {
    if (node == nullptr || depth > kMaxDepth) {
        return RW;
    }
    const AccessMode natural = Natural(nodeMap, node, name, depth);
    const std::optional<AccessMode> imposed = DeclaredMode(node, "ImposedAccessMode");
    // The imposed mode narrows the node's own. A read-only node imposed write-only (or the other way round)
    // is neither in GenApi; the imposed mode is kept for it, as this node map always answered.
    return !imposed || *imposed == RW ? natural : *imposed;
}

AccessMode NodeAccess::Natural(const Interface& nodeMap, const tinyxml2::XMLElement* node,
                               const std::string& name, int depth) {
    const std::string_view kind = node->Name();
    if (kind == "SwissKnife" || kind == "IntSwissKnife") {
        return RO;
    }
    if (IsRegisterKind(kind)) {
        // A StructEntry may declare its own mode within its StructReg.
        if (kind == "StructReg") {
            for (const tinyxml2::XMLElement* entry = node->FirstChildElement("StructEntry"); entry != nullptr;
                 entry = entry->NextSiblingElement("StructEntry")) {
                const char* entryName = entry->Attribute("Name");
                if (entryName != nullptr && name == entryName) {
                    if (const std::optional<AccessMode> own = DeclaredMode(entry, "AccessMode")) {
                        return *own;
                    }
                    break;
                }
            }
        }
        // The schema requires AccessMode of every register; one that has none has always been read-write
        // here.
        return DeclaredMode(node, "AccessMode").value_or(RW);
    }
    const tinyxml2::XMLElement* pointer = node->FirstChildElement("pValue");
    const char* target = pointer != nullptr ? pointer->GetText() : nullptr;
    if (target == nullptr) {
        return RW;
    }
    return Resolve(nodeMap, nodeMap.FindNode(target), target, depth + 1);
}

}  // namespace zembrak::CameraAPI::GenICam
