/*
 * Answers questions about one feature through a handle that owns a record with its kind texts,
 * names, validity flag and node pointer. The plain getters return fields of that record without
 * locking. The queries that consult the description take the feature lock first and work through
 * FeatureAccess or the node itself. Text is handed out as pointers into the record, so it lives no
 * longer than the handle that returned it.
 */
#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

#include <tinyxml2.h>

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/ITypeBase_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"

namespace zembrak::CameraAPI::GenICam {

ITypeBase::ITypeBase() : impl_(std::make_unique<ITypeBase_impl>()) {
    SetKind("ITypeBase", "class zembrak::CameraAPI::GenICam::ITypeBase");
}

// Each handle owns a separate record, so a copy gets its own and later changes to one handle's
// record leave the other's alone. No move operations are declared, so even a temporary is copied
// and impl_ is never left null.
ITypeBase::ITypeBase(const ITypeBase& other) : impl_(std::make_unique<ITypeBase_impl>(*other.impl_)) {}

ITypeBase::~ITypeBase() = default;

ITypeBase& ITypeBase::operator=(const ITypeBase& other) {
    if (this != &other) {
        *impl_ = *other.impl_;
    }
    return *this;
}

void ITypeBase::SetKind(const char* type, const char* typeName) {
    impl_->type = type;
    impl_->typeName = typeName;
}

bool ITypeBase::IsValid() {
    return impl_->valid;
}
const char* ITypeBase::GetType() {
    return impl_->type.c_str();
}
const char* ITypeBase::GetTypeName() {
    return impl_->typeName.c_str();
}
const char* ITypeBase::GetCategory() {
    return impl_->category.c_str();
}
const char* ITypeBase::GetFeatureName() {
    return impl_->featureName.c_str();
}

// A feature counts as implemented unless the node named by pIsImplemented delivers a value of
// zero. A handle without a node, a missing or textless reference and a reference without a value
// all answer true.
bool ITypeBase::IsImplemented() {
    if (impl_->node == nullptr) {
        return true;
    }
    // The node belongs to a document that may be gone.
    const auto hold = FeatureAccess::Lock(*this);
    Interface& nodeMap = FeatureAccess::Bound(*this, false);
    const tinyxml2::XMLElement* pointer = impl_->node->FirstChildElement("pIsImplemented");
    const char* referenced = pointer != nullptr ? pointer->GetText() : nullptr;
    if (referenced == nullptr) {
        return true;
    }
    Variant value;
    FeatureAccess::Guarded([&] { nodeMap.GetElementValue(referenced, value, "", false); });
    if (value.IsEmpty()) {
        return true;
    }
    return value.AsInt64() != 0;
}

bool ITypeBase::IsLocked() {
    const auto hold = FeatureAccess::Lock(*this);
    FeatureAccess::Bound(*this, true);
    const Variant value = FeatureAccess::ElementValue(*this, "IsLocked", false);
    // No value for IsLocked means unlocked; otherwise any nonzero number means locked.
    return value.IsEmpty() ? false : value.AsInt64() != 0;
}

AccessMode ITypeBase::GetAccessMode() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Access(*this);
}

Visibility ITypeBase::GetVisibility() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::ElementValue(*this, "Visibility", false);
    if (value.IsEmpty()) {
        return BEGINNER;
    }
    const std::string& text = value.GetString();
    if (text == "Expert") {
        return EXPERT;
    }
    if (text == "Guru") {
        return GURU;
    }
    if (text == "Invisible") {
        return INVISIBLE;
    }
    // Unrecognised text is treated like a missing Visibility element and gives the lowest level.
    return BEGINNER;
}

const char* ITypeBase::GetElement(const char* element) {
    const auto hold = FeatureAccess::Lock(*this);
    FeatureAccess::Bound(*this, true);
    if (impl_->node == nullptr || element == nullptr) {
        return nullptr;
    }
    const tinyxml2::XMLElement* child = impl_->node->FirstChildElement(element);
    const tinyxml2::XMLNode* content = child != nullptr ? child->FirstChild() : nullptr;
    // Only text that is the element's first child is returned. An absent or empty element, or one
    // that starts with a nested element, gives null.
    if (content == nullptr || content->ToText() == nullptr) {
        return nullptr;
    }
    // The handle keeps its own copy: the document's text goes with a close or
    // reload on another thread, and a literal value's text with the next write.
    std::string& kept = impl_->elementTexts[element];
    // Assigning only on a real change leaves a pointer returned earlier for the same element
    // untouched while the text stays the same.
    if (kept != content->Value()) {
        kept = content->Value();
    }
    return kept.c_str();
}

const char* ITypeBase::GetDisplayName() {
    return GetElement("DisplayName");
}
const char* ITypeBase::GetToolTip() {
    return GetElement("ToolTip");
}
const char* ITypeBase::GetDescription() {
    return GetElement("Description");
}

}  // namespace zembrak::CameraAPI::GenICam
