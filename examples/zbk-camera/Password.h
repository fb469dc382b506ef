#pragma once

#include "Options.h"

namespace zbk_camera {

// Where a password comes from when --user is given without --password: the environment variable, or
// else a question on the terminal (without echo) when standard input is one. --password stays for
// scripts, but every user of the machine can read a command line in the process list.
inline constexpr const char* kPasswordVariable = "ZEMBRAK_CAMERA_PASSWORD";

// Fills in the password of a selection with a user and no password; throws std::invalid_argument when
// there is no way to get one.
void CompletePassword(CameraSelection& selection);

}  // namespace zbk_camera
