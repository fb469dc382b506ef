/*
 * Public entry point for thermal colour mapping; ThermalUtil_impl does the checks and the
 * conversion.
 */
#include "ZembrakCameraAPI/ThermalUtil.h"

#include "ZembrakCameraAPI/imaging/internal/ThermalUtil_impl.h"

namespace zembrak::CameraAPI {

Error ThermalUtil::ApplyColorMap(Image* src, Image* dst, ThermalColorMap map) {
    return ThermalUtil_impl::ApplyColorMap(src, dst, map);
}

}  // namespace zembrak::CameraAPI
