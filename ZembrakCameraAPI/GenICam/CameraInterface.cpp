/*
 * Loads a camera's feature description from a file, a text or a camera, walks its tree by handle
 * and hands out typed copies of its features. The state sits in one CameraInterface_impl per
 * object, and readers hold that body's lock: Lookup for names, types, tree steps and dependencies,
 * Evaluate for feature copies. Assignment takes Reload on its target. GetFeature by handle
 * resolves the entry's name and continues as GetFeature by name, where CopyAs checks the requested
 * type. Failures there are thrown as Exception, while the plain queries answer null or zero.
 */
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/ITypeBase_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeMapLock.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

using Level = NodeMapLock::Level;

// The result must be kept in a named local: a discarded temporary would be destroyed at the end of
// its statement, before the guarded work starts.
NodeMapLock::Hold Hold(CameraInterface_impl& impl, Level level) {
    return NodeMapLock::Hold(&impl.Lock(), level);
}

}  // namespace

CameraInterface::CameraInterface() : impl_(std::make_unique<CameraInterface_impl>(nullptr)) {}

CameraInterface::CameraInterface(Camera* camera) {
    auto impl = std::make_unique<CameraInterface_impl>(camera);
    const char* text = impl->CameraDescription();
    // A null message makes Exception store the text of the code, here "Failed to load xml file."
    if (text == nullptr) {
        throw Exception(ZBK_ERROR_FAILED_TO_LOAD_XML, nullptr);
    }
    if (impl->OpenFromMem(text) < 0) {
        throw Exception(ZBK_ERROR_XML_PARSE_ERROR, nullptr);
    }
    // The body is handed over only after the description has loaded; when a throw leaves the
    // constructor earlier, the local unique_ptr frees it.
    impl_ = std::move(impl);
}

// An empty body has to exist first, because the assignment dereferences impl_ to reach its lock.
CameraInterface::CameraInterface(const CameraInterface& other)
    : impl_(std::make_unique<CameraInterface_impl>(nullptr)) {
    *this = other;
}

CameraInterface::~CameraInterface() = default;

CameraInterface& CameraInterface::operator=(const CameraInterface& other) {
    // Copied first: a facade assigned to itself reloads its own text.
    std::string text;
    Camera* camera = nullptr;
    {
        // The inner scope ends this hold before Reload is requested below. The two holds therefore
        // do not overlap, neither in a self-assignment, where both concern the same lock, nor when
        // two facades are assigned to each other on different threads.
        const auto hold = Hold(*other.impl_, Level::Lookup);
        text = other.impl_->XMLText();
        camera = other.impl_->GetCamera();
    }
    const auto hold = Hold(*impl_, Level::Reload);
    impl_->SetCamera(camera);
    if (!text.empty()) {
        impl_->OpenFromMem(text);
    }
    return *this;
}

int CameraInterface::Open(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    return impl_->Open(path);
}

int CameraInterface::OpenFromMem(const char* xml) {
    // Constructing a std::string from a null pointer is undefined, so null is passed on as an
    // empty description, whereas Open answers -1 for a null path.
    return impl_->OpenFromMem(xml != nullptr ? std::string(xml) : std::string());
}

int CameraInterface::Close() {
    return impl_->Close();
}

void* CameraInterface::GetFirstChildFeature(void* handle) {
    const auto hold = Hold(*impl_, Level::Lookup);
    return impl_->GetFirstChildFeature(handle);
}

void* CameraInterface::GetNextSiblingFeature(void* handle) {
    const auto hold = Hold(*impl_, Level::Lookup);
    return impl_->GetNextSiblingFeature(handle);
}

// The returned pointer leads into the entry's own string and the hold ends on return, so callers
// should copy the text before the description is reloaded or closed.
const char* CameraInterface::GetFeatureName(void* handle) {
    const auto hold = Hold(*impl_, Level::Lookup);
    // Only current entries are read; a stale tree handle is never followed.
    ITypeBase* entry = impl_->EntryAt(handle);
    return entry != nullptr ? entry->impl_->featureName.c_str() : nullptr;
}

const char* CameraInterface::GetFeatureType(void* handle) {
    const auto hold = Hold(*impl_, Level::Lookup);
    ITypeBase* entry = impl_->EntryAt(handle);
    return entry != nullptr ? entry->impl_->type.c_str() : nullptr;
}

const char* CameraInterface::GetFeatureType(const char* name) {
    const auto hold = Hold(*impl_, Level::Lookup);
    return name != nullptr ? impl_->GetFeatureType(name) : nullptr;
}

unsigned int CameraInterface::GetNumberOfInvalidator(const char* feature) {
    const auto hold = Hold(*impl_, Level::Lookup);
    const FeatureDependency* found = impl_->FindDependency(impl_->Invalidators(), feature);
    // A feature without a dependency record counts as zero, the same answer as an empty list.
    return found != nullptr ? static_cast<unsigned int>(found->names.size()) : 0;
}

const char* CameraInterface::GetInvalidator(const char* feature, int index) {
    const auto hold = Hold(*impl_, Level::Lookup);
    const FeatureDependency* found = impl_->FindDependency(impl_->Invalidators(), feature);
    // With two names, indexes 0 and 1 are answered, while -1 and 2 give null.
    if (found == nullptr || index < 0 || static_cast<std::size_t>(index) >= found->names.size()) {
        return nullptr;
    }
    return found->names[static_cast<std::size_t>(index)].c_str();
}

unsigned int CameraInterface::GetNumberOfLocker(const char* feature) {
    const auto hold = Hold(*impl_, Level::Lookup);
    const FeatureDependency* found = impl_->FindDependency(impl_->Lockers(), feature);
    return found != nullptr ? static_cast<unsigned int>(found->names.size()) : 0;
}

const char* CameraInterface::GetLocker(const char* feature, int index) {
    const auto hold = Hold(*impl_, Level::Lookup);
    const FeatureDependency* found = impl_->FindDependency(impl_->Lockers(), feature);
    if (found == nullptr || index < 0 || static_cast<std::size_t>(index) >= found->names.size()) {
        return nullptr;
    }
    return found->names[static_cast<std::size_t>(index)].c_str();
}

namespace {

// Formats into the exception's capacity; the name is an argument, never the format.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // Same size as the exception's buffer: snprintf cuts at 2047 characters and terminates, so
    // Exception shortens nothing further. Arguments pass through C varargs, so strings must be
    // given as char pointers.
    char text[Exception::kMessageCapacity];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

// The entry is known only as an ITypeBase, so a T cannot be copied from it directly. A
// default-built T is made instead and its record is overwritten with the entry's.
template <typename T>
T CopyAs(ITypeBase& entry, const char* name, CameraInterface& facade) {
    T result;
    // ITypeBase accepts an entry of any type. For the other types the fresh object's typeName is
    // the expected one, so asking for an IInteger when the entry's typeName differs throws before
    // anything is copied.
    if constexpr (!std::is_same_v<T, ITypeBase>) {
        if (FeatureAccess::Record(entry).typeName != FeatureAccess::Record(result).typeName) {
            // This takes a Lookup hold while GetFeature already has Evaluate, so the lock must
            // admit a nested hold by the same thread. The answer may be null, which must not reach
            // %s, hence the fallback to the record's own type.
            const char* type = facade.GetFeatureType(name);
            const std::string message =
                Format("Feature type is not matched. Feature '%s' is '%s' type.", name,
                       type != nullptr ? type : FeatureAccess::Record(entry).type.c_str());
            throw Exception(ZBK_ERROR_FEATURE_TYPE_MISMATCH, message.c_str());
        }
    }
    FeatureAccess::Record(result) = FeatureAccess::Record(entry);
    return result;
}

}  // namespace

template <typename T>
T CameraInterface::GetFeature(const char* name) {
    if (name == nullptr) {
        throw Exception(ZBK_ERROR_FEATURE_NOT_FOUND, nullptr);
    }
    // The copy takes the entry's value cache, which value calls write.
    const auto hold = Hold(*impl_, Level::Evaluate);
    ITypeBase* entry = impl_->FindFeature(name);
    if (entry == nullptr) {
        // For a missing feature named Gain the message reads: Could not find feature 'Gain'.
        const std::string message = Format("Could not find feature '%s'.", name);
        throw Exception(ZBK_ERROR_FEATURE_NOT_FOUND, message.c_str());
    }
    return CopyAs<T>(*entry, name, *this);
}

template <typename T>
T CameraInterface::GetFeature(void* handle) {
    if (handle == nullptr) {
        throw Exception(ZBK_ERROR_FEATURE_NOT_FOUND, nullptr);
    }
    const auto hold = Hold(*impl_, Level::Evaluate);
    // A tree handle of a description that is no longer loaded names no entry.
    ITypeBase* entry = impl_->EntryAt(handle);
    if (entry == nullptr) {
        throw Exception(ZBK_ERROR_INVALID_CAMERA_INTERFACE, nullptr);
    }
    // The name is copied so that the text passed on does not depend on the entry. The call by name
    // then takes a second Evaluate hold inside this one, which keeps the description in place
    // between the two lookups.
    const std::string name = entry->impl_->featureName;
    return GetFeature<T>(name.c_str());
}

// The template bodies exist only in this source file, so callers elsewhere can link only to the
// types instantiated here. A new feature type needs its own line below, which yields both the name
// and the handle form.
#define ZBK_INSTANTIATE_GET_FEATURE(T)                                   \
    template ZBK_API T CameraInterface::GetFeature<T>(const char* name); \
    template ZBK_API T CameraInterface::GetFeature<T>(void* handle);
ZBK_INSTANTIATE_GET_FEATURE(ITypeBase)
ZBK_INSTANTIATE_GET_FEATURE(ICategory)
ZBK_INSTANTIATE_GET_FEATURE(IInteger)
ZBK_INSTANTIATE_GET_FEATURE(IFloat)
ZBK_INSTANTIATE_GET_FEATURE(IString)
ZBK_INSTANTIATE_GET_FEATURE(IEnumeration)
ZBK_INSTANTIATE_GET_FEATURE(IBoolean)
ZBK_INSTANTIATE_GET_FEATURE(ICommand)
ZBK_INSTANTIATE_GET_FEATURE(IEnumEntry)
#undef ZBK_INSTANTIATE_GET_FEATURE

}  // namespace zembrak::CameraAPI::GenICam
