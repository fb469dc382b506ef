#pragma once

#include <memory>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/GenICam/IBoolean.h"
#include "ZembrakCameraAPI/GenICam/ICategory.h"
#include "ZembrakCameraAPI/GenICam/ICommand.h"
#include "ZembrakCameraAPI/GenICam/IEnumEntry.h"
#include "ZembrakCameraAPI/GenICam/IEnumeration.h"
#include "ZembrakCameraAPI/GenICam/IFloat.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/GenICam/IString.h"
#include "ZembrakCameraAPI/GenICam/ITypeBase.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI::GenICam {

class CameraInterface_impl;
class NodeMapText;

// The node map of one camera description: its feature list, category tree and
// dependency lists, and typed feature handles. Handles, tree handles and texts
// it returns stay valid until the next Open, OpenFromMem, Close, assignment or
// destruction; a handle used after that throws ZBK_ERROR_INVALID_CAMERA_INTERFACE.
// The object is a table pointer and one owned implementation pointer; the
// Python module allocates it itself, so that layout and the slot order
// (destructor, then assignment) are fixed.
class ZBK_API CameraInterface {
public:
    CameraInterface();
    // Throws Exception ZBK_ERROR_FAILED_TO_LOAD_XML when the camera has no
    // description, ZBK_ERROR_XML_PARSE_ERROR when it does not load. The camera
    // must outlive this object.
    explicit CameraInterface(Camera* camera);
    CameraInterface(const CameraInterface& other);
    virtual ~CameraInterface();
    virtual CameraInterface& operator=(const CameraInterface& other);

    // 0 on success, negative when the description does not load.
    int Open(const char* path);
    int OpenFromMem(const char* xml);
    int Close();

    void* GetFirstChildFeature(void* handle);
    void* GetNextSiblingFeature(void* handle);
    const char* GetFeatureName(void* handle);
    const char* GetFeatureType(void* handle);
    const char* GetFeatureType(const char* name);
    unsigned int GetNumberOfInvalidator(const char* feature);
    const char* GetInvalidator(const char* feature, int index);
    unsigned int GetNumberOfLocker(const char* feature);
    const char* GetLocker(const char* feature, int index);

    // Throws ZBK_ERROR_FEATURE_NOT_FOUND or ZBK_ERROR_FEATURE_TYPE_MISMATCH.
    template <typename T>
    T GetFeature(const char* name);
    template <typename T>
    T GetFeature(void* handle);

private:
    friend class NodeMapText;

    std::unique_ptr<CameraInterface_impl> impl_;
};

}  // namespace zembrak::CameraAPI::GenICam
