#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/GenICam/IEnumEntry.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

class CameraInterface_impl;

// The record behind every feature handle. Copies take every field; two copies
// share state only through the canonical entry of the owner's feature list.
class ITypeBase_impl {
public:
    std::string category;
    std::string featureName;
    // Not owned; null for default-made handles.
    CameraInterface_impl* owner = nullptr;
    // Element of the owner's document; null for "Root" and default-made handles.
    tinyxml2::XMLElement* node = nullptr;
    bool valid = false;
    std::string type;
    std::string typeName;
    std::string stringValue;
    Variant cache;
    std::vector<IEnumEntry> entries;
    // Texts that GetElement handed out, by element name: each stays valid
    // until that element is read again with another text through this handle.
    std::map<std::string, std::string> elementTexts;
    // Entry names that GetSymbolicValue handed out, kept for the handle's
    // lifetime: the description they come from goes with a close or reload.
    std::set<std::string> symbolicNames;
    // Expires when the description the handle was taken from is unloaded, so a
    // handle that outlives it fails instead of touching freed nodes.
    std::weak_ptr<const int> loaded;
};

}  // namespace zembrak::CameraAPI::GenICam
