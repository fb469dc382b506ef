#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/internal/CameraRegisterAccess.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI {

// The node map that a camera implementation builds on itself to read the stream settings and run the
// acquisition commands of the camera's description. A camera keeps one per held description
// (AcquisitionNodeMapCache) and its Starts and Stops share it, one call at a time.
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

    // Test seam: how many descriptions node maps of this kind have loaded in the process so far.
    static uint64_t LoadsSoFar();

    // The TCP-stream flag (read only where `gigEVision`) and the payload size. A feature that is missing
    // or cannot be read keeps its default ("Payload size read failed." is printed for the payload size).
    StartSettings ReadStartSettings(bool gigEVision) ZBK_EXCLUDES(lock_);
    // The value of a Boolean or Integer feature; empty when the feature is missing, of another kind or
    // cannot be read.
    std::optional<bool> ReadBoolean(const std::string& name) ZBK_EXCLUDES(lock_);
    std::optional<int64_t> ReadInteger(const std::string& name) ZBK_EXCLUDES(lock_);
    // Executes a Command feature; false when there is no such command. A failing register write throws.
    bool Execute(const std::string& name) ZBK_EXCLUDES(lock_);
    // Executes a Command feature where the description has one; false only when the camera refused it.
    bool Command(const std::string& name) ZBK_EXCLUDES(lock_);

private:
    AcquisitionNodeMap(std::unique_ptr<GenICam::RegisterAccess> access, const std::string& description);
    void Load(const std::string& description) ZBK_EXCLUDES(lock_);
    tinyxml2::XMLElement* FindOfKind(const std::string& name, const char* kind) ZBK_REQUIRES(lock_);
    std::optional<bool> ReadBooleanLocked(const std::string& name) ZBK_REQUIRES(lock_);
    std::optional<int64_t> ReadIntegerLocked(const std::string& name) ZBK_REQUIRES(lock_);
    bool ExecuteLocked(const std::string& name) ZBK_REQUIRES(lock_);

    std::unique_ptr<GenICam::RegisterAccess> ownAccess_;
    // The document keeps per-access state (the reference budget, literal values written back): one
    // evaluation at a time. Held while features read and write the camera's registers.
    platform::Mutex lock_{platform::LockLevel::AcquisitionNodeMap};
    GenICam::Interface nodeMap_ ZBK_GUARDED_BY(lock_);
};

}  // namespace zembrak::CameraAPI
