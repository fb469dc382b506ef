#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// One entry of an enumeration, taken only from IEnumeration::GetEntry.
class ZBK_API IEnumEntry : public ITypeBase {
public:
    IEnumEntry();
    IEnumEntry(const IEnumEntry& other);
    ~IEnumEntry() override;
    IEnumEntry& operator=(const IEnumEntry& other);

    int64_t GetValue();
};

}  // namespace zembrak::CameraAPI::GenICam
