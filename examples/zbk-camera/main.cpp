// zbk-camera: lists cameras, shows and sets their features, and grabs, converts and saves frames, using
// only the public C++ interface of the ZembrakCameraAPI library. Run "zbk-camera --help" for the commands.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "CameraSession.h"
#include "FeatureView.h"
#include "Grabber.h"
#include "Options.h"
#include "Password.h"
#include "TerminalText.h"
#include "UsageError.h"
#include "ZembrakCameraAPI/Exception.h"

namespace {

using namespace zbk_camera;

void SayNoSuchFeature(const std::string& name) {
    std::cerr << "zbk-camera: this camera has no feature '" + TerminalText::Escape(name) + "'\n";
}

int Run(const Options& options) {
    const std::string& command = options.command;
    if (command.empty()) {
        std::cerr << UsageLine() << "(zbk-camera --help lists the commands)\n";
        return kExitUsage;
    }
    if (command == "help") {
        std::cout << Usage();
        return 0;
    }
    if (command == "list") {
        ListCameras(std::cout);
        return 0;
    }
    if (command != "info" && command != "get" && command != "set" && command != "grab") {
        throw std::invalid_argument("unknown command '" + TerminalText::Escape(command) + "'");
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
    // Every feature asked for is shown that the camera has; any it lacks makes the exit status say so.
    bool missing = false;
    for (const auto& argument : options.arguments) {
        if (command == "get") {
            if (!features.Print(argument, std::cout)) {
                SayNoSuchFeature(argument);
                missing = true;
            }
            continue;
        }
        // Settings stop at the first that fails: a later one may count on it.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (!features.Has(name)) {
            SayNoSuchFeature(name);
            return kExitNoSuchFeature;
        }
        features.Set(name, equals == std::string::npos ? std::string() : argument.substr(equals + 1),
                     std::cout);
    }
    return missing ? kExitNoSuchFeature : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Output whose reader has gone (zbk-camera info | head) ends the program quietly. The signal's default
    // would end it at once, leaving a GigE Vision camera held for control until its heartbeat time-out;
    // ignored, the write fails instead and the camera is released on the way out.
    std::signal(SIGPIPE, SIG_IGN);
    std::cout.exceptions(std::ios::badbit);
    try {
        const int status = Run(ParseOptions(argc, argv));
        std::cout.flush();
        // The library's own messages share the C stream under std::cout: when one of them is what first
        // meets the closed pipe, the stream's error flag is all that is left of it.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            return kExitOutputClosed;
        }
        return status;
    } catch (const std::ios_base::failure& e) {
        if (std::cout.bad()) {
            return kExitOutputClosed;
        }
        std::cerr << "zbk-camera: " << e.what() << "\n";
        return 1;
    } catch (const UsageError& e) {
        std::cerr << "zbk-camera: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::invalid_argument& e) {
        std::cerr << "zbk-camera: " << e.what() << "\n(zbk-camera --help lists the commands)\n";
        return kExitUsage;
    } catch (zembrak::CameraAPI::Exception& e) {
        std::cerr << "zbk-camera: " << TerminalText::Escape(e.What()) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zbk-camera: " << e.what() << "\n";
        return 1;
    }
}
