#pragma once

#include <stdexcept>

namespace zbk_camera {

// A request the camera cannot serve as asked, found once connected: a value a feature does not take, a
// --convert its frames cannot become. The exit status says wrong usage, as for a wrong command line, but
// the message needs no pointer to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zbk_camera
