#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zembrak::platform {

// An exclusive flock() on a lock file, shared between processes (and between separately opened LockFile
// objects inside one process). The lock ends with the object; the file itself stays, because removing a
// lock file races with a process that has just opened it.
//
// The file is opened with O_NOFOLLOW and must be a regular file, so a planted symlink or FIFO cannot
// redirect or block the open. An existing file is opened read-only without O_CREAT (flock needs no write
// access), so the lock also works when another user created the file in a sticky directory such as
// /run/lock, where fs.protected_regular would refuse O_CREAT. The descriptor is close-on-exec, but a
// child made by fork() alone shares the lock until it releases its copy or exits.
class LockFile {
public:
    LockFile() = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // /run/lock when usable, else $XDG_RUNTIME_DIR, else /tmp.
    static std::filesystem::path DefaultDirectory();
    // "zembrak-<hex of the serial's bytes>.lock": a camera's serial text never becomes a path component.
    static std::string FileNameForSerial(std::string_view serial);

    // Polls for the lock until it is free or `wait` has passed (std::errc::timed_out; zero tries once).
    static LockFile Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                            std::error_code& ec);
    static LockFile AcquireForSerial(std::string_view serial, std::chrono::milliseconds wait,
                                     std::error_code& ec);

    bool Held() const { return fd_ >= 0; }
    void Release();

private:
    explicit LockFile(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace zembrak::platform
