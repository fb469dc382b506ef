#pragma once

#include <string>

#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zembrak::CameraAPI::GenICam {

class Interface;

// A node's access mode as GenApi composes it, from the description alone
// (nothing is read from the device). A formula (SwissKnife, IntSwissKnife) is
// read-only; a register has its AccessMode; a node that holds its value
// behind pValue (Integer, Float, Boolean, Enumeration, String, Command,
// Converter, IntConverter) has the access of that node, and one with a literal
// value is read-write. An ImposedAccessMode then narrows it: RO over RW is RO,
// RW over RO stays RO. Locks and availability are not part of it.
class NodeAccess {
public:
    // A chain of pValue references is followed at most this deep.
    static constexpr int kMaxDepth = 64;

    // node is the feature's element (a StructEntry's name finds its StructReg;
    // name then selects the entry); null gives RW.
    static AccessMode Of(const Interface& nodeMap, const tinyxml2::XMLElement* node, const std::string& name);

private:
    static AccessMode Resolve(const Interface& nodeMap, const tinyxml2::XMLElement* node,
                              const std::string& name, int depth);
    static AccessMode Natural(const Interface& nodeMap, const tinyxml2::XMLElement* node,
                              const std::string& name, int depth);
};

}  // namespace zembrak::CameraAPI::GenICam
