/*
 * Gives one holder at a time an exclusive flock on a file named after a serial. Acquire() opens or
 * creates the file, then polls for the lock until the deadline. The LockFile it returns owns the
 * descriptor; on failure it is empty and `ec` is set. Release leaves the file on disk: were it
 * removed, a newcomer could lock a new file of that name while another process still held the old
 * one.
 */
#include "platform/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/Clock.h"

namespace zembrak::platform {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::system_category());
}

// Adding a file to a directory takes write and search permission. A relative path is refused
// because its meaning would depend on the working directory.
bool UsableDirectory(const char* path) {
    struct stat st {};
    return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(path, W_OK | X_OK) == 0;
}

// Opens the lock file without following a final symlink and without blocking on a FIFO.
int OpenLockFile(const std::filesystem::path& path, std::error_code& ec) {
    // Read access is enough for flock(), so a file that another user created with mode 0644 can be
    // locked too.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    // Retried because another process may create or remove the file between the two opens.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) {
            break;
        }
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        ec = LastError();
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

LockFile::~LockFile() {
    Release();
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void LockFile::Release() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file releases the flock.
        ::close(fd_);
        fd_ = -1;
    }
}

std::filesystem::path LockFile::DefaultDirectory() {
    if (UsableDirectory("/run/lock")) {
        return "/run/lock";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (UsableDirectory(runtime)) {
        return runtime;
    }
    return "/tmp";
}

// Writes two hex digits per byte: "A1" gives zembrak-4131.lock. A slash becomes 2f, so a serial
// cannot add a path component, and different serials get different names.
std::string LockFile::FileNameForSerial(std::string_view serial) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "zembrak-";
    for (const char c : serial) {
        const auto byte = static_cast<unsigned char>(c);
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name + ".lock";
}

LockFile LockFile::Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                           std::error_code& ec) {
    ec.clear();
    const int fd = OpenLockFile(path, ec);
    if (fd < 0) {
        return LockFile();
    }
    // Owns fd from here on, so each return below either hands it over or closes it.
    LockFile lock(fd);
    const Deadline deadline(std::max(wait, std::chrono::milliseconds::zero()));
    // flock() has no time-out, so poll; the step grows so that a long wait does not spin.
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ec = LastError();
            return LockFile();
        }
        // Tested after the attempt, so a wait of zero or less still tries once, and the lock is
        // tried again after the last sleep.
        if (deadline.Expired()) {
            ec = std::make_error_code(std::errc::timed_out);
            return LockFile();
        }
        std::this_thread::sleep_for(std::min(step, deadline.Remaining()));
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
}

LockFile LockFile::AcquireForSerial(std::string_view serial, std::chrono::milliseconds wait,
                                    std::error_code& ec) {
    return Acquire(DefaultDirectory() / FileNameForSerial(serial), wait, ec);
}

}  // namespace zembrak::platform
