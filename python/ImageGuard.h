#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <vector>

#include "ZembrakCameraAPI/Image.h"

namespace zembrak_python {

// Marks the images that a call works on while it runs without the interpreter lock, so that no other
// thread frees or refills them meanwhile. A call that only reads an image shares it with other readers;
// a call that writes into it (fills, creates, loads, copies into it) has it alone. What cannot be had
// at once raises BufferError naming the busy image, instead of waiting or touching memory in use.
// Calls that change an image with the interpreter lock held (release, field writes, new views) ask
// RequireIdle / RequireNotWritten first.
//
// Every member runs with the interpreter lock held, which also guards the bookkeeping; the guard ends
// after the call has taken the lock back.
class ImageGuard {
public:
    enum class Use { Read, Write };
    struct Claim {
        // Null claims nothing.
        const zembrak::CameraAPI::Image* image;
        Use use;
        // How the message names the image: "image", "src image", "dst image".
        const char* role;
    };

    // Takes every claim or none; an image claimed twice is claimed once, for writing if either claim
    // writes. `operation` names the method in the message.
    ImageGuard(const char* operation, std::initializer_list<Claim> claims);
    ~ImageGuard();
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;

    // Raises BufferError when any guarded call works on the image.
    static void RequireIdle(const zembrak::CameraAPI::Image& image, const char* operation);
    // Raises BufferError when a guarded call writes into the image.
    static void RequireNotWritten(const zembrak::CameraAPI::Image& image, const char* operation);

private:
    std::vector<Claim> held_;
};

}  // namespace zembrak_python
