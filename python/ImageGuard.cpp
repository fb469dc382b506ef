/*
 * Keeps a process-wide table of the images in use and turns conflicting use into a Python
 * BufferError. A guard's constructor merges its claims, checks them all and then marks them; its
 * destructor takes the same marks back. The static checks only read the table, for calls that
 * never give up the interpreter lock.
 */
#include "python/ImageGuard.h"

#include <string>
#include <unordered_map>

namespace py = pybind11;

namespace zembrak_python {
namespace {

using zembrak::CameraAPI::Image;

// Either one writer or any number of readers, never both at once.
struct Users {
    int readers = 0;
    bool writer = false;
};

// Only images that a guarded call works on right now have an entry.
std::unordered_map<const Image*, Users>& Busy() {
    // Allocated once and never destroyed, so a guard that ends late in process exit still finds a
    // valid table.
    static auto* busy = new std::unordered_map<const Image*, Users>();
    return *busy;
}

[[noreturn]] void RaiseBusy(const char* operation, const char* role) {
    const std::string message = std::string(operation) + ": the " + role +
                                " is in use by another thread; try again when that call has returned";
    // The Python error must be set first, because error_already_set picks up the pending one when
    // constructed.
    PyErr_SetString(PyExc_BufferError, message.c_str());
    throw py::error_already_set();
}

bool Conflicts(const Users& users, ImageGuard::Use use) {
    return users.writer || (use == ImageGuard::Use::Write && users.readers > 0);
}

}  // namespace

ImageGuard::ImageGuard(const char* operation, std::initializer_list<Claim> claims) {
    for (const Claim& claim : claims) {
        if (claim.image == nullptr) {
            continue;
        }
        bool merged = false;
        // Converting an image into itself claims it for Read and then for Write; this leaves one
        // Write claim, under the first claim's role "image".
        for (Claim& kept : held_) {
            if (kept.image == claim.image) {
                kept.use = kept.use == Use::Write || claim.use == Use::Write ? Use::Write : Use::Read;
                merged = true;
            }
        }
        if (!merged) {
            held_.push_back(claim);
        }
    }
    auto& busy = Busy();
    // All claims are checked before any is marked: a constructor that throws never gets its
    // destructor run, so marks made earlier would stay and keep the image busy for good.
    for (const Claim& claim : held_) {
        const auto it = busy.find(claim.image);
        if (it != busy.end() && Conflicts(it->second, claim.use)) {
            held_.clear();
            RaiseBusy(operation, claim.role);
        }
    }
    for (const Claim& claim : held_) {
        Users& users = busy[claim.image];
        if (claim.use == Use::Write) {
            users.writer = true;
        } else {
            ++users.readers;
        }
    }
}

ImageGuard::~ImageGuard() {
    auto& busy = Busy();
    for (const Claim& claim : held_) {
        const auto it = busy.find(claim.image);
        if (it == busy.end()) {
            continue;
        }
        if (claim.use == Use::Write) {
            it->second.writer = false;
        } else {
            --it->second.readers;
        }
        // Idle entries must go, since RequireIdle takes mere presence as busy. With two readers,
        // the first guard to end leaves a count of 1 and the entry stays.
        if (!it->second.writer && it->second.readers == 0) {
            busy.erase(it);
        }
    }
}

void ImageGuard::RequireIdle(const Image& image, const char* operation) {
    const auto& busy = Busy();
    if (busy.find(&image) != busy.end()) {
        RaiseBusy(operation, "image");
    }
}

void ImageGuard::RequireNotWritten(const Image& image, const char* operation) {
    const auto& busy = Busy();
    const auto it = busy.find(&image);
    if (it != busy.end() && it->second.writer) {
        RaiseBusy(operation, "image");
    }
}

}  // namespace zembrak_python
