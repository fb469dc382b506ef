/*
 * Carries out the shared steps behind the operations of feature handles. A handle is first checked
 * against the load it was bound to; only then is its owner followed to the node map, for a read or
 * write by node pointer or by feature name. A value that cannot be read can be answered from a
 * cache kept on the feature's first entry in the owner's list, and failures leave as exceptions.
 */
#include "ZembrakCameraAPI/GenICam/FeatureAccess.h"

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface_impl.h"
#include "ZembrakCameraAPI/GenICam/Interface.h"
#include "ZembrakCameraAPI/GenICam/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam {

// The token is what makes owner usable: once a close, reload or destruction has released it, the
// raw pointer is not followed.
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
    nodeMap.GetNodeValue(Record(handle).node, value, "");
    return value;
}

Variant FeatureAccess::ElementValue(ITypeBase& handle, const std::string& element, bool elementOnly) {
    Interface& nodeMap = Bound(handle, false);
    Variant value;
    nodeMap.GetElementValue(Record(handle).featureName, value, element, elementOnly);
    return value;
}

bool FeatureAccess::HasElement(ITypeBase& handle, const std::string& element) {
    const auto hold = Lock(handle);
    // Asked for Max, this tries Max and then pMax before it falls back to computing the value.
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
    return nodeMap.SetNodeValue(Record(handle).node, std::move(value));
}

Variant& FeatureAccess::Cache(ITypeBase& handle) {
    ITypeBase_impl& record = Record(handle);
    // Called for its check alone: it throws before owner is followed below.
    Bound(handle, false);
    ITypeBase* canonical = record.owner->FindFeature(record.featureName);
    // Every value handle comes from the feature list, so its entry is there;
    // the handle's own copy only stands in should that ever change.
    return canonical != nullptr ? Record(*canonical).cache : record.cache;
}

const Variant& FeatureAccess::Fallback(ITypeBase& handle) {
    const Variant& cache = Cache(handle);
    RegisterAccess* device = Record(handle).owner->NodeMap().Camera();
    // Without a device there is no connection to lose, so a filled cache still answers; with one,
    // it must also be connected.
    if (cache.IsEmpty() || (device != nullptr && !device->Connected())) {
        ThrowReadFailed(handle);
    }
    return cache;
}

void FeatureAccess::Throw(ErrorType type, const char* message) {
    throw Exception(type, message);
}

void FeatureAccess::ThrowReadFailed(const ITypeBase& handle) {
    // The feature name is put into the message because the error type alone does not tell which
    // read failed.
    const std::string message = "failed to get feature value, featureName = " + Record(handle).featureName;
    throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, message.c_str());
}

void FeatureAccess::ThrowBadVariant() {
    throw Exception(ZBK_ERROR_FAILED, "bad variant access");
}

void FeatureAccess::ThrowNoRegister() {
    throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
}

}  // namespace zembrak::CameraAPI::GenICam
