#include "ZembrakCameraAPI/GenICam/ICategory.h"

#include "ZembrakCameraAPI/GenICam/FeatureHandleBasics.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase_impl.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(ICategory)

}  // namespace zembrak::CameraAPI::GenICam
