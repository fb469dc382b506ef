#include "Password.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace zbk_camera {
namespace {

// Terminal echo off for as long as it lives, and back on however the read ends.
class EchoOff {
public:
    EchoOff() : active_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (active_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_;
};

std::string AskOnTerminal(const std::string& user) {
    std::string password;
    {
        // Echo goes off (dropping what was typed ahead) before the question shows, so that no answer
        // typed after it is lost.
        const EchoOff quiet;
        std::cerr << "Password for " << user << ": " << std::flush;
        std::getline(std::cin, password);
    }
    std::cerr << "\n";
    return password;
}

}  // namespace

void CompletePassword(CameraSelection& selection) {
    if (selection.user.empty() || !selection.password.empty()) {
        return;
    }
    if (const char* fromEnvironment = std::getenv(kPasswordVariable);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        selection.password = fromEnvironment;
        return;
    }
    if (::isatty(STDIN_FILENO) == 1) {
        selection.password = AskOnTerminal(selection.user);
    }
    if (selection.password.empty()) {
        throw std::invalid_argument(std::string("--user needs a password: set ") + kPasswordVariable +
                                    ", answer the question on a terminal, or give --password");
    }
}

}  // namespace zbk_camera
