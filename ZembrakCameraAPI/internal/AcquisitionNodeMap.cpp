#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"

#include <tinyxml2.h>

#include <cstring>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/internal/CameraDescription.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"

namespace zembrak::CameraAPI {

AcquisitionNodeMap::AcquisitionNodeMap(Camera& camera)
    : AcquisitionNodeMap(camera, [&camera] {
          CameraDescription source(camera);
          const char* text = source.GetXML(false);
          return std::string(text != nullptr ? text : "");
      }()) {}

AcquisitionNodeMap::AcquisitionNodeMap(Camera& camera, const std::string& description)
    : access_(camera), nodeMap_(&access_) {
    if (description.empty()) {
        throw Exception(ZBK_ERROR_FAILED_TO_LOAD_XML, nullptr);
    }
    if (nodeMap_.OpenFromMem(description) < 0) {
        throw Exception(ZBK_ERROR_XML_PARSE_ERROR, nullptr);
    }
}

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
    tinyxml2::XMLElement* node = FindOfKind(name, "IBoolean");
    Variant value;
    if (node == nullptr || nodeMap_.GetNodeValue(node, value, "") != 0 || !value.IsNumber()) {
        return std::nullopt;
    }
    return value.AsInt64() != 0;
}

std::optional<int64_t> AcquisitionNodeMap::ReadInteger(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "IInteger");
    Variant value;
    if (node == nullptr || nodeMap_.GetNodeValue(node, value, "") != 0 || !value.IsNumber()) {
        return std::nullopt;
    }
    return value.AsInt64();
}

bool AcquisitionNodeMap::Execute(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "ICommand");
    if (node == nullptr) {
        return false;
    }
    Variant commandValue;
    nodeMap_.GetElementValue(name, commandValue, "CommandValue", false);
    nodeMap_.SetNodeValue(node, commandValue);
    return true;
}

}  // namespace zembrak::CameraAPI
