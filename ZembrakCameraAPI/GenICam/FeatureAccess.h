#pragma once

#include <string>

#include "ZembrakCameraAPI/ErrorType.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase_impl.h"
#include "ZembrakCameraAPI/GenICam/NodeMapLock.h"
#include "ZembrakCameraAPI/GenICam/Variant.h"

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
    // The node's element (or the node its p-form names), looked up by name.
    static Variant ElementValue(ITypeBase& handle, const std::string& element, bool elementOnly);
    // Negative when no element object exists for the node's kind.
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

    [[noreturn]] static void Throw(ErrorType type, const char* message = nullptr);
    [[noreturn]] static void ThrowReadFailed(const ITypeBase& handle);
    [[noreturn]] static void ThrowBadVariant();
    [[noreturn]] static void ThrowNoRegister();
};

}  // namespace zembrak::CameraAPI::GenICam
