#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/IEnumEntry.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase.h"
namespace zembrak::CameraAPI::GenICam {

// An enumeration feature, read and written as a number or by entry name.
class ZBK_API IEnumeration : public ITypeBase {
public:
    IEnumeration();
    IEnumeration(const IEnumeration& other);
    ~IEnumeration() override;
    IEnumeration& operator=(const IEnumeration& other);

    int GetIntValue();
    int GetCacheIntValue();
    void SetIntValue(int64_t value);
    // Kept in the handle: valid while it lives and is not assigned to, also after its map was closed.
    const char* GetSymbolicValue();
    // ZBK_ERROR_INVALID_ARGUMENT for a null text, ZBK_ERROR_ELEMENT_NOT_FOUND for a name no entry has.
    void SetSymbolicValue(const char* text);
    // Builds this handle's entry list on the first call and keeps it.
    int GetNumberOfEntries();
    IEnumEntry GetEntry(int index);
};

}  // namespace zembrak::CameraAPI::GenICam
