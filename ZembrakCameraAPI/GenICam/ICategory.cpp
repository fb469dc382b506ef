/*
 * Takes the category handle's common members from the shared macro and adds no operations.
 */
#include "ZembrakCameraAPI/GenICam/ICategory.h"

#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"
#include "ZembrakCameraAPI/GenICam/internal/ITypeBase_impl.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(ICategory)

}  // namespace zembrak::CameraAPI::GenICam
