#pragma once

#include <string>
#include <string_view>

namespace zbk_camera {

// Texts that come from a camera (names, serial numbers, feature values) are the camera's to choose: shown
// as they came, control characters could move the cursor, clear the screen or retitle the terminal, and
// bidirectional controls could show a serial number other than the one it is.
class TerminalText {
public:
    // The text with every control character (C0, DEL, C1), every bidirectional control (U+061C,
    // U+200E-U+200F, U+202A-U+202E, U+2066-U+2069), every byte that is not part of valid UTF-8, and the
    // backslash written as an escape: \n, \t, \r, \\, \xNN or \u{NNNN}. Other UTF-8 stays as it is.
    static std::string Escape(std::string_view text);
};

}  // namespace zbk_camera
