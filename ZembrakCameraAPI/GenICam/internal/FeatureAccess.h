#pragma once

#include <exception>
#include <string>
#include <utility>

#include "ZembrakCameraAPI/ErrorType.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase.h"
#include "ZembrakCameraAPI/GenICam/internal/ITypeBase_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeMapLock.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"

namespace zembrak::CameraAPI::GenICam {

class Interface;

// The steps every handle operation shares: the binding check, the document
// reads and writes, and the canonical entry's value cache.
class FeatureAccess {
public:
    static ITypeBase_impl& Record(ITypeBase& handle) { return *handle.impl_; }
    static const ITypeBase_impl& Record(const ITypeBase& handle) { return *handle.impl_; }

    // Holds the owner's node-map lock for one handle operation, so a close or
    // reload on another thread waits for it and another value call never runs
    // beside it. Holds nothing for a handle whose description is gone (or that
    // was never bound): Bound then refuses it without touching the owner.
    static NodeMapLock::Hold Lock(const ITypeBase& handle,
                                  NodeMapLock::Level level = NodeMapLock::Level::Evaluate);

    // The owner's document; throws ZBK_ERROR_INVALID_CAMERA_INTERFACE when the
    // handle is not bound, its description is no longer loaded, or (withName)
    // it has no feature name.
    static Interface& Bound(ITypeBase& handle, bool withName);
    // True when the handle is bound and its description still loaded.
    static bool IsLive(const ITypeBase& handle);

    // The node's value; empty when there is none. Checks the binding.
    static Variant NodeValue(ITypeBase& handle, bool withName);
    // The node's access mode (NodeAccess); checks the binding.
    static AccessMode Access(ITypeBase& handle);
    // The node's value for a feature read: as NodeValue, but a write-only
    // feature is never read (GenApi refuses it) and throws the read failure.
    static Variant ReadValue(ITypeBase& handle, bool withName);
    // Throws the node map's access error for a read-only feature.
    static void RequireWritable(ITypeBase& handle);
    // The node's element (or the node its p-form names), looked up by name.
    static Variant ElementValue(ITypeBase& handle, const std::string& element, bool elementOnly);
    // Min, Max or Inc of a number handle: its own, or its node chain's. One
    // stated anywhere on the chain that cannot be read throws the access error.
    // When nothing on the chain states one, an integer feature, and a Float
    // whose value an integer node holds (also through further Floats), has
    // GenApi's integer defaults (the int64 range and step 1); anything else is
    // empty.
    static Variant Limit(ITypeBase& handle, const std::string& element);

    // Negative when no element object exists for the node's kind. A read-only
    // feature is refused before anything is written.
    static int Write(ITypeBase& handle, Variant value);

    // The cache of the handle's canonical entry, shared by all its handles.
    static Variant& Cache(ITypeBase& handle);
    // The cache as the answer of a read that got no value: throws the handle's
    // read failure when it is empty or when the node map's device is gone.
    static const Variant& Fallback(ITypeBase& handle);

    // The Has* queries of the number handles, true whenever the matching Get*
    // answers: the element or its p-form is declared, or the node computes it
    // (the limits of the node behind pValue, a register's width, a converter's
    // converted limits).
    static bool HasElement(ITypeBase& handle, const std::string& element);
    // The node's literal Unit text; the bound check applies.
    static const char* Unit(ITypeBase& handle) { return handle.GetElement("Unit"); }
    // IncMode of the number handles: the node map knows only linear steps.
    static IncMode LinearIncrement(ITypeBase& handle) {
        const auto hold = Lock(handle);
        Bound(handle, false);
        return IM_Linear;
    }

    // Runs one step into the document. Its code may fail with a standard exception (a formula that
    // does not parse or grows too long, a failed allocation); that leaves as the library's Exception,
    // the one type callers of the node map catch.
    template <typename Step>
    static decltype(auto) Guarded(Step&& step) {
        try {
            return std::forward<Step>(step)();
        } catch (const std::exception& e) {
            Throw(ZBK_ERROR_FAILED, e.what());
        }
    }

    [[noreturn]] static void Throw(ErrorType type, const char* message = nullptr);
    [[noreturn]] static void ThrowReadFailed(const ITypeBase& handle);
    [[noreturn]] static void ThrowAccessDenied(const ITypeBase& handle, AccessMode mode);
    [[noreturn]] static void ThrowBadVariant();
    [[noreturn]] static void ThrowNoRegister();
};

}  // namespace zembrak::CameraAPI::GenICam
