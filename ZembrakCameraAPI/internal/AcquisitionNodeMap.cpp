/*
 * Loads a camera description into a GenICam node map and uses it to read stream settings and run
 * commands. The constructors all end in Load, which throws when there is no usable document, so an
 * object that exists has one loaded. Public calls take lock_ and pass to the Locked variants,
 * which look the feature up by name and kind before touching its value. A missing feature is
 * reported through the return value, whereas a failing access may surface as an Exception.
 */
#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"

#include <tinyxml2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

namespace {

std::atomic<uint64_t> loads{0};

// A failed read becomes an empty string, which Load turns into ZBK_ERROR_FAILED_TO_LOAD_XML.
std::string HeldDescription(Camera_impl_base& camera) {
    std::string text;
    if (camera.ReadXML(text, false) != ZBK_OK) {
        text.clear();
    }
    return text;
}

}  // namespace

AcquisitionNodeMap::AcquisitionNodeMap(Camera_impl_base& camera)
    : AcquisitionNodeMap(std::make_unique<CameraRegisterAccessOf<Camera_impl_base>>(camera),
                         HeldDescription(camera)) {}

// nodeMap_ holds only a raw pointer to the access object. ownAccess_ must stay declared before
// nodeMap_, so that it is set first and destroyed last.
AcquisitionNodeMap::AcquisitionNodeMap(std::unique_ptr<GenICam::RegisterAccess> access,
                                       const std::string& description)
    : ownAccess_(std::move(access)), nodeMap_(ownAccess_.get()) {
    Load(description);
}

AcquisitionNodeMap::AcquisitionNodeMap(GenICam::RegisterAccess& access, const std::string& description)
    : nodeMap_(&access) {
    Load(description);
}

uint64_t AcquisitionNodeMap::LoadsSoFar() {
    return loads.load();
}

void AcquisitionNodeMap::Load(const std::string& description) {
    // Counted before the checks, so attempts that throw are included.
    loads.fetch_add(1);
    const platform::MutexLock guard(lock_);
    if (description.empty()) {
        throw Exception(ZBK_ERROR_FAILED_TO_LOAD_XML, nullptr);
    }
    if (nodeMap_.OpenFromMem(description) < 0) {
        throw Exception(ZBK_ERROR_XML_PARSE_ERROR, nullptr);
    }
}

// Holds lock_ across both reads, which is why it calls the Locked variants. Each read has its own
// try block, so a failing flag does not keep the payload size from being read.
AcquisitionNodeMap::StartSettings AcquisitionNodeMap::ReadStartSettings(bool gigEVision) {
    const platform::MutexLock guard(lock_);
    StartSettings settings;
    if (gigEVision) {
        try {
            // A missing flag counts as false and leaves tcpStream at 0; only an Exception sets
            // SP_GVSP.
            if (ReadBooleanLocked("zbkTCPStreamServerEn").value_or(false)) {
                settings.tcpStream = SP_TCP;
            }
        } catch (const Exception&) {
            settings.tcpStream = SP_GVSP;
        }
    }
    std::optional<int64_t> payloadSize;
    try {
        payloadSize = ReadIntegerLocked("PayloadSize");
    } catch (const Exception&) {
        payloadSize.reset();
    }
    if (!payloadSize) {
        std::printf("Payload size read failed.\n");
    }
    settings.payloadSize = payloadSize.value_or(0);
    return settings;
}

// Returns null both for an unknown name and for a feature of another kind, so callers need a
// single check.
tinyxml2::XMLElement* AcquisitionNodeMap::FindOfKind(const std::string& name, const char* kind) {
    // Kinds as the feature handles see them: PayloadSize may be an IntReg or a
    // formula as well as an Integer.
    const char* type = GenICam::CameraInterface_impl::FeatureTypeOf(nodeMap_, name);
    if (type == nullptr || std::strcmp(type, kind) != 0) {
        return nullptr;
    }
    return nodeMap_.FindNode(name);
}

std::optional<bool> AcquisitionNodeMap::ReadBoolean(const std::string& name) {
    const platform::MutexLock guard(lock_);
    return ReadBooleanLocked(name);
}

std::optional<bool> AcquisitionNodeMap::ReadBooleanLocked(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "IBoolean");
    Variant value;
    // The order matters: the node is checked before it is read, and the value is looked at only
    // after a read that returned 0.
    if (node == nullptr || nodeMap_.GetNodeValue(node, value, "") != 0 || !value.IsNumber()) {
        return std::nullopt;
    }
    return value.AsInt64() != 0;
}

std::optional<int64_t> AcquisitionNodeMap::ReadInteger(const std::string& name) {
    const platform::MutexLock guard(lock_);
    return ReadIntegerLocked(name);
}

std::optional<int64_t> AcquisitionNodeMap::ReadIntegerLocked(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "IInteger");
    Variant value;
    if (node == nullptr || nodeMap_.GetNodeValue(node, value, "") != 0 || !value.IsNumber()) {
        return std::nullopt;
    }
    return value.AsInt64();
}

bool AcquisitionNodeMap::Execute(const std::string& name) {
    const platform::MutexLock guard(lock_);
    return ExecuteLocked(name);
}

// The value to write is taken from the feature's own CommandValue element. Exceptions pass through
// to the caller: Execute lets them out, Command turns them into false.
bool AcquisitionNodeMap::ExecuteLocked(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "ICommand");
    if (node == nullptr) {
        return false;
    }
    Variant commandValue;
    nodeMap_.GetElementValue(name, commandValue, "CommandValue", false);
    nodeMap_.SetNodeValue(node, commandValue);
    return true;
}

bool AcquisitionNodeMap::Command(const std::string& name) {
    const platform::MutexLock guard(lock_);
    try {
        // The result is dropped, so a description without this command still yields true.
        ExecuteLocked(name);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace zembrak::CameraAPI
