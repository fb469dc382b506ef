#pragma once

#include <memory>

#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI::GenICam {

class ITypeBase_impl;
class CameraInterface;
class CameraInterface_impl;
class FeatureAccess;

// A feature handle: names one node of a loaded description and computes
// everything on demand. The object is a table pointer and one owned record
// that only the library allocates and frees; the Python module relies on that
// layout and on the destructor being the only virtual operation.
class ZBK_API ITypeBase {
public:
    ITypeBase();
    ITypeBase(const ITypeBase& other);
    virtual ~ITypeBase();
    ITypeBase& operator=(const ITypeBase& other);

    bool IsValid();
    const char* GetType();
    const char* GetTypeName();
    const char* GetCategory();
    const char* GetFeatureName();
    bool IsImplemented();
    bool IsLocked();
    AccessMode GetAccessMode();
    Visibility GetVisibility();
    const char* GetElement(const char* element);
    const char* GetDisplayName();
    const char* GetToolTip();
    const char* GetDescription();

protected:
    // Gives a freshly made handle the kind texts of its own class.
    void SetKind(const char* type, const char* typeName);

private:
    friend class CameraInterface;
    friend class CameraInterface_impl;
    friend class FeatureAccess;

    std::unique_ptr<ITypeBase_impl> impl_;
};

}  // namespace zembrak::CameraAPI::GenICam
