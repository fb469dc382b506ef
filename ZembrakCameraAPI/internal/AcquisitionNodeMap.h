#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/internal/CameraRegisterAccess.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"

namespace zembrak::CameraAPI {

// The short-lived node map that a camera implementation builds on itself for each Start and Stop, to read
// the stream settings and run the acquisition commands of the camera's description.
class AcquisitionNodeMap {
public:
    // What a Start reads of the description before it opens the stream.
    struct StartSettings {
        int tcpStream = 0;
        int64_t payloadSize = 0;
    };

    // Over the implementation's held description; throws Exception ZBK_ERROR_FAILED_TO_LOAD_XML when it
    // has none and ZBK_ERROR_XML_PARSE_ERROR when it does not load.
    explicit AcquisitionNodeMap(Camera_impl_base& camera);
    // Over any register route and a description taken by the caller (tests build one on a Camera).
    AcquisitionNodeMap(GenICam::RegisterAccess& access, const std::string& description);

    // The TCP-stream flag (read only where `gigEVision`) and the payload size. A feature that is missing
    // or cannot be read keeps its default ("Payload size read failed." is printed for the payload size).
    StartSettings ReadStartSettings(bool gigEVision);
    // The value of a Boolean or Integer feature; empty when the feature is missing, of another kind or
    // cannot be read.
    std::optional<bool> ReadBoolean(const std::string& name);
    std::optional<int64_t> ReadInteger(const std::string& name);
    // Executes a Command feature; false when there is no such command. A failing register write throws.
    bool Execute(const std::string& name);
    // Executes a Command feature where the description has one; false only when the camera refused it.
    bool Command(const std::string& name);

private:
    AcquisitionNodeMap(std::unique_ptr<GenICam::RegisterAccess> access, const std::string& description);
    void Load(const std::string& description);
    tinyxml2::XMLElement* FindOfKind(const std::string& name, const char* kind);

    std::unique_ptr<GenICam::RegisterAccess> ownAccess_;
    GenICam::Interface nodeMap_;
};

}  // namespace zembrak::CameraAPI
