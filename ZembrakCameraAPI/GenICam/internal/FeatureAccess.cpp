#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"

#include <tinyxml2.h>

#include <string_view>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/BaseXMLElement.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam {

bool FeatureAccess::IsLive(const ITypeBase& handle) {
    const ITypeBase_impl& record = Record(handle);
    return record.valid && record.owner != nullptr && !record.loaded.expired();
}

NodeMapLock::Hold FeatureAccess::Lock(const ITypeBase& handle, NodeMapLock::Level level) {
    return NodeMapLock::Hold(IsLive(handle) ? &Record(handle).owner->Lock() : nullptr, level);
}

Interface& FeatureAccess::Bound(ITypeBase& handle, bool withName) {
    const ITypeBase_impl& record = Record(handle);
    if (!IsLive(handle) || (withName && record.featureName.empty())) {
        Throw(ZBK_ERROR_INVALID_CAMERA_INTERFACE);
    }
    return record.owner->NodeMap();
}

Variant FeatureAccess::NodeValue(ITypeBase& handle, bool withName) {
    Interface& nodeMap = Bound(handle, withName);
    Variant value;
    // Under the feature's name: a StructEntry's feature holds its StructReg, and only the name selects
    // the entry.
    const ITypeBase_impl& record = Record(handle);
    Guarded([&] { nodeMap.GetNodeValue(record.node, value, "", record.featureName); });
    return value;
}

AccessMode FeatureAccess::Access(ITypeBase& handle) {
    const Interface& nodeMap = Bound(handle, false);
    const ITypeBase_impl& record = Record(handle);
    // The root entry has no element of its own; its category has.
    const tinyxml2::XMLElement* node =
        record.node != nullptr ? record.node : nodeMap.FindNode(record.featureName);
    return NodeAccess::Of(nodeMap, node, record.featureName);
}

Variant FeatureAccess::ReadValue(ITypeBase& handle, bool withName) {
    Bound(handle, withName);
    if (Access(handle) == WO) {
        ThrowAccessDenied(handle, WO);
    }
    return NodeValue(handle, withName);
}

void FeatureAccess::RequireWritable(ITypeBase& handle) {
    if (Access(handle) == RO) {
        ThrowAccessDenied(handle, RO);
    }
}

Variant FeatureAccess::ElementValue(ITypeBase& handle, const std::string& element, bool elementOnly) {
    Interface& nodeMap = Bound(handle, false);
    Variant value;
    Guarded([&] { nodeMap.GetElementValue(Record(handle).featureName, value, element, elementOnly); });
    return value;
}

Variant FeatureAccess::Limit(ITypeBase& handle, const std::string& element) {
    Variant value = ElementValue(handle, element, false);
    const ITypeBase_impl& record = Record(handle);
    if (!value.IsEmpty() || handle.GetElement(element.c_str()) != nullptr ||
        handle.GetElement(("p" + element).c_str()) != nullptr) {
        return value;
    }
    // A stated limit that cannot be had has thrown on the way: nothing on the chain states one. A Float
    // whose value an integer node holds, directly or through further Floats, takes the integer's defaults;
    // a converter's node behind holds the value in another unit.
    bool integer = record.type == "IInteger";
    const tinyxml2::XMLElement* node = record.node;
    for (int depth = 0; !integer && node != nullptr && std::string_view(node->Name()) == "Float" &&
                        depth < Interface::kMaxReferenceDepth;
         ++depth) {
        const tinyxml2::XMLElement* pointer = node->FirstChildElement("pValue");
        const char* target = pointer != nullptr ? pointer->GetText() : nullptr;
        node = target != nullptr ? record.owner->NodeMap().FindNode(target) : nullptr;
        integer = node != nullptr && BaseXMLElement::IsIntegerKind(node->Name());
    }
    return integer ? BaseXMLElement::DefaultIntegerLimit(element) : value;
}

bool FeatureAccess::HasElement(ITypeBase& handle, const std::string& element) {
    const auto hold = Lock(handle);
    if (handle.GetElement(element.c_str()) != nullptr ||
        handle.GetElement(("p" + element).c_str()) != nullptr) {
        return true;
    }
    // A computed limit that cannot be had now (a register behind it fails) is one Get* does not answer.
    try {
        return ElementValue(handle, element, false).IsNumber();
    } catch (const Exception&) {
        return false;
    }
}

int FeatureAccess::Write(ITypeBase& handle, Variant value) {
    Interface& nodeMap = Bound(handle, false);
    RequireWritable(handle);
    const ITypeBase_impl& record = Record(handle);
    return Guarded([&] { return nodeMap.SetNodeValue(record.node, std::move(value), record.featureName); });
}

Variant& FeatureAccess::Cache(ITypeBase& handle) {
    ITypeBase_impl& record = Record(handle);
    Bound(handle, false);
    ITypeBase* canonical = record.owner->FindFeature(record.featureName);
    // Every value handle comes from the feature list, so its entry is there;
    // the handle's own copy only stands in should that ever change.
    return canonical != nullptr ? Record(*canonical).cache : record.cache;
}

const Variant& FeatureAccess::Fallback(ITypeBase& handle) {
    const Variant& cache = Cache(handle);
    RegisterAccess* device = Record(handle).owner->NodeMap().Camera();
    if (cache.IsEmpty() || (device != nullptr && !device->Connected())) {
        ThrowReadFailed(handle);
    }
    return cache;
}

void FeatureAccess::Throw(ErrorType type, const char* message) {
    throw Exception(type, message);
}

void FeatureAccess::ThrowReadFailed(const ITypeBase& handle) {
    const std::string message = "failed to get feature value, featureName = " + Record(handle).featureName;
    throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, message.c_str());
}

void FeatureAccess::ThrowAccessDenied(const ITypeBase& handle, AccessMode mode) {
    const std::string message = std::string(mode == RO ? "feature is read-only" : "feature is write-only") +
                                ", featureName = " + Record(handle).featureName;
    throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, message.c_str());
}

void FeatureAccess::ThrowBadVariant() {
    throw Exception(ZBK_ERROR_FAILED, "bad variant access");
}

void FeatureAccess::ThrowNoRegister() {
    throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
}

}  // namespace zembrak::CameraAPI::GenICam
