#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/internal/CameraRegisterAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"

namespace zembrak::CameraAPI {

class Camera;

// The short-lived node map that Camera::Start and Camera::Stop build on the camera to read the stream
// settings and run the acquisition commands. It is made afresh for every call.
class AcquisitionNodeMap {
public:
    // Loads the camera's held description; throws Exception ZBK_ERROR_FAILED_TO_LOAD_XML when the
    // camera has none and ZBK_ERROR_XML_PARSE_ERROR when it does not load.
    explicit AcquisitionNodeMap(Camera& camera);
    // The same over a copy of the description taken by the caller (empty: none).
    AcquisitionNodeMap(Camera& camera, const std::string& description);

    // The value of a Boolean or Integer feature; empty when the feature is missing, of another kind or
    // cannot be read.
    std::optional<bool> ReadBoolean(const std::string& name);
    std::optional<int64_t> ReadInteger(const std::string& name);
    // Executes a Command feature; false when there is no such command. A failing register write throws.
    bool Execute(const std::string& name);

private:
    tinyxml2::XMLElement* FindOfKind(const std::string& name, const char* kind);

    CameraRegisterAccess access_;
    GenICam::Interface nodeMap_;
};

}  // namespace zembrak::CameraAPI
