// zbk-camera: lists cameras, shows and sets their features, and grabs, converts and saves frames, using
// only the public C++ interface of the ZembrakCameraAPI library. Run "zbk-camera --help" for the commands.
#include <iostream>
#include <stdexcept>
#include <string>

#include "CameraSession.h"
#include "FeatureView.h"
#include "Grabber.h"
#include "Options.h"
#include "Password.h"
#include "ZembrakCameraAPI/Exception.h"

namespace {

using namespace zbk_camera;

int Run(const Options& options) {
    const std::string& command = options.command;
    if (command == "help") {
        std::cout << Usage();
        return 0;
    }
    if (command == "list") {
        ListCameras(std::cout);
        return 0;
    }
    if (command != "info" && command != "get" && command != "set" && command != "grab") {
        throw std::invalid_argument("unknown command '" + command + "'");
    }
    if ((command == "get" || command == "set") && options.arguments.empty()) {
        throw std::invalid_argument(command + " needs at least one feature");
    }

    CameraSelection selection = options.camera;
    CompletePassword(selection);
    CameraSession session(selection);
    std::cout << "Camera: " << session.Description() << "\n";
    if (command == "grab") {
        Grabber(session.Camera(), options.grab, std::cout).Run();
        return 0;
    }
    FeatureView features(session.Camera());
    if (command == "info") {
        std::cout << "Features:\n";
        features.PrintTree(std::cout);
    }
    for (const auto& argument : options.arguments) {
        if (command == "get") {
            features.Print(argument, std::cout);
        } else {
            const size_t equals = argument.find('=');
            features.Set(argument.substr(0, equals),
                         equals == std::string::npos ? std::string() : argument.substr(equals + 1),
                         std::cout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::cerr << "zbk-camera: " << e.what() << "\n(zbk-camera --help lists the commands)\n";
        return 2;
    } catch (zembrak::CameraAPI::Exception& e) {
        std::cerr << "zbk-camera: " << e.What() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zbk-camera: " << e.what() << "\n";
        return 1;
    }
}
