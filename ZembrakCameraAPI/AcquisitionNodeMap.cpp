/*
 * Answers typed questions about a connected camera by name, using a node map parsed from the
 * camera's own description text. Construction loads the description through the camera and throws
 * if there is none or it does not parse. Afterwards each call finds its node through FindOfKind,
 * which also checks the element type, before a value is read or a command written.
 */
#include "ZembrakCameraAPI/AcquisitionNodeMap.h"

#include <tinyxml2.h>

#include <cstring>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/Exception.h"

namespace zembrak::CameraAPI {

AcquisitionNodeMap::AcquisitionNodeMap(Camera& camera) : access_(camera), nodeMap_(&access_) {
    // Passing false accepts a description already held; null, as from an unconnected camera, ends
    // construction with an exception.
    const char* text = camera.GetXML(false);
    if (text == nullptr) {
        throw Exception(ZBK_ERROR_FAILED_TO_LOAD_XML, nullptr);
    }
    if (nodeMap_.OpenFromMem(std::string(text)) < 0) {
        throw Exception(ZBK_ERROR_XML_PARSE_ERROR, nullptr);
    }
}

tinyxml2::XMLElement* AcquisitionNodeMap::FindOfKind(const std::string& name, const char* kind) {
    tinyxml2::XMLElement* node = nodeMap_.FindNode(name);
    if (node == nullptr || std::strcmp(node->Name(), kind) != 0) {
        return nullptr;
    }
    return node;
}

std::optional<bool> AcquisitionNodeMap::ReadBoolean(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "Boolean");
    Variant value;
    if (node == nullptr || nodeMap_.GetNodeValue(node, value, "") != 0 || !value.IsInt64()) {
        return std::nullopt;
    }
    // Any nonzero integer counts as true.
    return value.GetInt64() != 0;
}

std::optional<int64_t> AcquisitionNodeMap::ReadInteger(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "Integer");
    Variant value;
    if (node == nullptr || nodeMap_.GetNodeValue(node, value, "") != 0 || !value.IsInt64()) {
        return std::nullopt;
    }
    return value.GetInt64();
}

bool AcquisitionNodeMap::Execute(const std::string& name) {
    tinyxml2::XMLElement* node = FindOfKind(name, "Command");
    if (node == nullptr) {
        return false;
    }
    // The command is triggered by writing the node's own CommandValue, so that has to be read
    // first.
    Variant commandValue;
    nodeMap_.GetElementValue(name, commandValue, "CommandValue", false);
    nodeMap_.SetNodeValue(node, commandValue);
    return true;
}

}  // namespace zembrak::CameraAPI
