#include "ZembrakCameraAPI/GenICam/IEnumeration.h"

#include <tinyxml2.h>

#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"
#include "ZembrakCameraAPI/GenICam/internal/XEEnumeration.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IEnumeration)

int IEnumeration::GetIntValue() {
    const auto hold = FeatureAccess::Lock(*this);
    // As the symbolic value reads it: a write-only feature is refused, and a failed read answers the
    // cached value or fails with the access error (never a made-up 0).
    Variant value = FeatureAccess::ReadValue(*this, false);
    if (value.IsEmpty()) {
        value = FeatureAccess::Fallback(*this);
    } else {
        value = Variant::FromInt64(value.AsInt64());
        FeatureAccess::Cache(*this) = value;
    }
    return static_cast<int>(static_cast<int32_t>(value.AsInt64()));
}

int IEnumeration::GetCacheIntValue() {
    const auto hold = FeatureAccess::Lock(*this);
    return static_cast<int>(static_cast<int32_t>(FeatureAccess::Cache(*this).GetInt64()));
}

void IEnumeration::SetIntValue(int64_t value) {
    const auto hold = FeatureAccess::Lock(*this);
    FeatureAccess::Write(*this, Variant::FromInt64(value));
    FeatureAccess::Cache(*this) = Variant::FromInt64(value);
}

int IEnumeration::GetNumberOfEntries() {
    const auto hold = FeatureAccess::Lock(*this);
    Interface& nodeMap = FeatureAccess::Bound(*this, false);
    ITypeBase_impl& record = FeatureAccess::Record(*this);
    // Rebuilt on every call: which entries are implemented and available may change with the registers
    // behind them. The node-map lock keeps another thread's GetEntry off the list while it is replaced;
    // entries are handed out as copies.
    const std::vector<ElementPtr> objects = FeatureAccess::Guarded([&] {
        const ElementPtr element = nodeMap.CreateElement(record.node);
        return element ? element->GetEntries() : std::vector<ElementPtr>{};
    });
    std::vector<IEnumEntry> entries;
    for (const ElementPtr& object : objects) {
        IEnumEntry entry;
        const char* name = object->Node()->Attribute("Name");
        record.owner->Bind(entry, name != nullptr ? name : "", object->Node());
        entries.push_back(entry);
    }
    record.entries = std::move(entries);
    return static_cast<int>(record.entries.size());
}

IEnumEntry IEnumeration::GetEntry(int index) {
    const auto hold = FeatureAccess::Lock(*this);
    FeatureAccess::Bound(*this, false);
    ITypeBase_impl& record = FeatureAccess::Record(*this);
    if (index < 0 || static_cast<std::size_t>(index) >= record.entries.size()) {
        FeatureAccess::Throw(ZBK_ERROR_INVALID_ARGUMENT);
    }
    return record.entries[static_cast<std::size_t>(index)];
}

const char* IEnumeration::GetSymbolicValue() {
    const auto hold = FeatureAccess::Lock(*this);
    Variant value = FeatureAccess::ReadValue(*this, false);
    Variant& cache = FeatureAccess::Cache(*this);
    if (!value.IsEmpty()) {
        cache = value;
    } else if (!cache.IsEmpty()) {
        value = FeatureAccess::Fallback(*this);
    }
    ITypeBase_impl& record = FeatureAccess::Record(*this);
    // The current value names its entry even when that entry is not implemented (GenApi's rule; such an entry
    // is not listed); of entries that share a value, the first in the description. The name is handed out
    // from the handle, not the description, which another thread may close or reload once this call ends.
    Interface& nodeMap = FeatureAccess::Bound(*this, false);
    const auto enumeration = std::dynamic_pointer_cast<XEEnumeration>(nodeMap.CreateElement(record.node));
    if (!enumeration) {
        return nullptr;
    }
    for (const ElementPtr& entry : enumeration->AllEntries()) {
        const int64_t wanted = value.AsInt64();
        Variant own;
        nodeMap.GetNodeValue(entry->Node(), own, "");
        if ((own.IsInt64() ? own.GetInt64() : 0) == wanted) {
            const char* name = entry->Node()->Attribute("Name");
            return name != nullptr ? record.symbolicNames.insert(name).first->c_str() : nullptr;
        }
    }
    return nullptr;
}

void IEnumeration::SetSymbolicValue(const char* text) {
    const auto hold = FeatureAccess::Lock(*this);
    FeatureAccess::Bound(*this, false);
    if (text == nullptr) {
        FeatureAccess::Throw(ZBK_ERROR_INVALID_ARGUMENT);
    }
    GetNumberOfEntries();
    ITypeBase_impl& record = FeatureAccess::Record(*this);
    for (IEnumEntry& entry : record.entries) {
        if (FeatureAccess::Record(entry).featureName == text) {
            SetIntValue(entry.GetValue());
            return;
        }
    }
    FeatureAccess::Throw(ZBK_ERROR_ELEMENT_NOT_FOUND);
}

}  // namespace zembrak::CameraAPI::GenICam
