#include "platform/ThreadRunDelay.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace zembrak::platform {
namespace {

// The calling thread's schedstat file, opened on first use and closed when the thread ends.
class SchedstatFile {
public:
    SchedstatFile() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~SchedstatFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SchedstatFile(const SchedstatFile&) = delete;
    SchedstatFile& operator=(const SchedstatFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<uint64_t> ThreadRunDelay::Read() {
    thread_local const SchedstatFile file;
    if (file.Fd() < 0) {
        return std::nullopt;
    }
    // "<time on a processor> <time waiting for one> <time slices>", all from the start of the thread.
    char text[96];
    const ssize_t n = ::pread(file.Fd(), text, sizeof text - 1, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    const char* const end = text + n;
    const char* at = static_cast<const char*>(std::memchr(text, ' ', static_cast<std::size_t>(n)));
    if (at == nullptr) {
        return std::nullopt;
    }
    ++at;
    uint64_t delay = 0;
    const auto [next, error] = std::from_chars(at, end, delay);
    if (error != std::errc() || next == at) {
        return std::nullopt;
    }
    return delay;
}

}  // namespace zembrak::platform
