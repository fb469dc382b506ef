/*
 * Lists the cameras that discovery finds and opens a connection to one of them. A session gets a
 * handle from the device manager, connects the camera object with it, and then builds a one-line
 * description from what the manager, the handle and the camera report. Failures while finding or
 * connecting become std::runtime_error, so a constructed session has a connected camera.
 * Manufacturer, model, serial number and user-defined name go through TerminalText::Escape before
 * they are shown.
 */
#include "CameraSession.h"

#include <cstring>
#include <stdexcept>

#include "TerminalText.h"
#include "ZembrakCameraAPI/CameraInfo.h"

namespace zbk_camera {

using namespace zembrak::CameraAPI;

void Check(Error error, const std::string& what) {
    if (error != ZBK_OK) {
        throw std::runtime_error(what + ": " + error.GetDescription());
    }
}

// Returns string literals, so the pointer stays valid and needs no release. A type not listed here
// gives "?".
const char* FamilyName(InterfaceType type) {
    switch (type) {
        case GEV:
            return "GEV";
        case ZU3:
            return "ZU3";
        case ZBK:
            return "ZBK";
        case HXS:
            return "HXS";
        case JWD:
            return "JWD";
        case U3V:
            return "U3V";
        default:
            return "?";
    }
}

void ListCameras(std::ostream& out) {
    DeviceManager manager;
    Check(manager.Update(), "discovery");
    unsigned count = 0;
    Check(manager.GetNumberOfCameras(&count), "counting the cameras");
    // Gives "Found 0 cameras.", "Found 1 camera:" or "Found 2 cameras:".
    out << "Found " << count << " camera" << (count == 1 ? "" : "s") << (count == 0 ? "." : ":") << "\n";
    for (unsigned i = 0; i < count; ++i) {
        CameraInfo info;
        Handle handle;
        // A camera that cannot be read ends the listing with an exception; lines already written
        // stay.
        Check(manager.GetCameraInfo(i, &info), "reading camera " + std::to_string(i));
        Check(manager.GetCameraHandle(i, &handle), "reading camera " + std::to_string(i));
        // Each line goes out whole, its camera texts escaped.
        std::string line = "  [" + std::to_string(i) + "] " + FamilyName(handle.GetInterfaceType()) + "  " +
                           TerminalText::Escape(info.GetManufacturer()) + " " +
                           TerminalText::Escape(info.GetModelName()) + "  serial " +
                           TerminalText::Escape(info.GetSerialNumber());
        if (*handle.GetIPAddress() != '\0') {
            line += std::string("  ") + handle.GetIPAddress();
        }
        if (*info.GetUserDefinedName() != '\0') {
            line += "  \"" + TerminalText::Escape(info.GetUserDefinedName()) + "\"";
        }
        out << line + "\n";
    }
}

// The selected address is kept because the handle may carry none; error text and description then
// fall back on it. If the constructor throws, the destructor does not run, but the members are
// still destroyed in reverse order.
CameraSession::CameraSession(const CameraSelection& selection) : address_(selection.address) {
    Find(selection);
    const InterfaceType family = handle_.GetInterfaceType();
    // Checked only after Find, since the family is known from the handle and not from the
    // selection.
    if (family == HXS || family == JWD) {
        if (selection.user.empty()) {
            throw std::runtime_error(std::string(FamilyName(family)) +
                                     " cameras need a user name and password: give --user (see --help)");
        }
    }
    // The handle names the camera found; what fails from here on is the connection to it.
    Error connected = selection.user.empty()
                          ? camera_.Connect(&handle_, AM_CONTROL)
                          : camera_.Connect(&handle_, selection.user.c_str(), selection.password.c_str());
    if (connected != ZBK_OK) {
        const std::string address = *handle_.GetIPAddress() != '\0' ? handle_.GetIPAddress() : address_;
        throw std::runtime_error("connecting failed: " + std::string(connected.GetDescription()) + " (" +
                                 FamilyName(family) + " camera" + (address.empty() ? "" : " at " + address) +
                                 ")");
    }
    Describe();
}

CameraSession::~CameraSession() {
    camera_.Disconnect();
}

// The first criterion present wins: direct family, then serial number, then address, then index.
// The direct way returns before Update, so it runs no discovery, while the other three look the
// camera up in the discovery result.
void CameraSession::Find(const CameraSelection& selection) {
    if (!selection.directFamily.empty()) {
        // Text other than "HXS" and "JWD" selects GEV.
        const InterfaceType family = selection.directFamily == "HXS"   ? HXS
                                     : selection.directFamily == "JWD" ? JWD
                                                                       : GEV;
        Check(manager_.GetCameraHandleByIPAddressDirect(selection.address.c_str(), &handle_, family),
              "reaching " + selection.address);
        return;
    }
    Check(manager_.Update(), "discovery");
    if (!selection.serial.empty()) {
        Check(manager_.GetCameraHandleBySerial(selection.serial.c_str(), &handle_),
              "finding the camera with serial number " + selection.serial);
    } else if (!selection.address.empty()) {
        Check(manager_.GetCameraHandleByIPAddress(selection.address.c_str(), &handle_),
              "finding the camera at " + selection.address);
    } else {
        unsigned count = 0;
        Check(manager_.GetNumberOfCameras(&count), "counting the cameras");
        // Without an index the first camera is taken. Indexes start at 0, so with two cameras
        // found, index 2 fails with "there is no camera 2 (found 2)".
        const unsigned index = selection.index.value_or(0);
        if (index >= count) {
            throw std::runtime_error(count == 0 ? std::string("no camera found")
                                                : "there is no camera " + std::to_string(index) + " (found " +
                                                      std::to_string(count) + ")");
        }
        Check(manager_.GetCameraHandle(index, &handle_), "opening camera " + std::to_string(index));
    }
}

void CameraSession::Describe() {
    // A discovered camera's record is the one whose ID the handle carries.
    unsigned count = 0;
    // The result is not checked: a description is optional, and a count left at 0 skips the loop
    // and leads to the fallback below.
    manager_.GetNumberOfCameras(&count);
    // The descriptor is read as a C string and compared with each record's ID. The loop condition
    // covers a null descriptor.
    const auto* id = static_cast<const char*>(handle_.GetDescriptor());
    for (unsigned i = 0; i < count && id != nullptr; ++i) {
        CameraInfo info;
        if (manager_.GetCameraInfo(i, &info) == ZBK_OK && std::strcmp(info.GetID(), id) == 0) {
            // Leaves the parenthesis open; the family, the address and the closing parenthesis are
            // added at the end.
            description_ = TerminalText::Escape(info.GetManufacturer()) + " " +
                           TerminalText::Escape(info.GetModelName()) + " (serial " +
                           TerminalText::Escape(info.GetSerialNumber()) + ", ";
            break;
        }
    }
    // No record matched, so the handle's model name is used, or plain "camera", without a serial
    // number. A GEV camera with neither model nor address becomes "camera (GEV)".
    if (description_.empty()) {
        description_ =
            (*handle_.GetModelName() != '\0' ? TerminalText::Escape(handle_.GetModelName()) : "camera") +
            " (";
    }
    description_ += FamilyName(camera_.GetInterfaceType());
    // The handle's address comes before the one the user selected; with neither, the " at" part is
    // left out.
    const std::string address = *handle_.GetIPAddress() != '\0' ? handle_.GetIPAddress() : address_;
    if (!address.empty()) {
        description_ += " at " + address;
    }
    description_ += ")";
}

}  // namespace zbk_camera
