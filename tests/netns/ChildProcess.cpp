/*
 * Starts a program with fork and exec, optionally inside a named network namespace, and makes sure
 * it is ended and reaped. Start returns an object that owns the child's PID and a pidfd for it.
 * Wait sleeps on the pidfd, reaps the child and gives both up; Stop sends the signals and leaves
 * the reaping to Wait. A pid_ of -1 means that no process is owned, as after a move or a
 * successful Wait, and Stop and the destructor then do nothing.
 */
#include "tests/netns/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zembrak::testing {

ChildProcess::~ChildProcess() {
    Stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
    // The source must give up the process, or its destructor would stop the one now owned here.
    other.pid_ = -1;
    other.pidfd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The process held so far is ended and reaped first, which can block for the grace period;
        // overwriting pid_ without this would lose it.
        Stop();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        other.pid_ = -1;
        other.pidfd_ = -1;
    }
    return *this;
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const std::string& netns) {
    if (argv.empty()) {
        throw std::runtime_error("ChildProcess::Start: empty command");
    }
    // Everything the child needs is prepared before fork(): after it only async-signal-safe calls run.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int nsfd = -1;
    if (!netns.empty()) {
        nsfd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0) {
            throw std::runtime_error("cannot open network namespace " + netns + ": " + std::strerror(errno));
        }
    }
    // The child reports a failed setns/exec through this close-on-exec pipe; EOF means exec succeeded.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        int err = 0;
        // Only the child changes its namespace. When none was asked for, or it was entered, the
        // else branch runs, and execvp returns only if it failed.
        if (nsfd >= 0 && ::setns(nsfd, CLONE_NEWNET) != 0) {
            err = errno;
        } else {
            ::execvp(args[0], args.data());
            err = errno;
        }
        (void)!::write(status[1], &err, sizeof(err));
        ::_exit(127);
    }
    // Saved at once because the close calls below may change errno. The parent's write end has to
    // be closed before the read, which would otherwise never see EOF.
    const int forkErrno = errno;
    ::close(status[1]);
    if (nsfd >= 0) {
        ::close(nsfd);
    }
    if (pid < 0) {
        ::close(status[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(forkErrno));
    }
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &childErr, sizeof(childErr));
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    ChildProcess p;
    p.pid_ = pid;
    p.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (n > 0) {
        // The child that reported the error exits with 127 by itself; Stop is called to reap it
        // before the exception leaves.
        p.Stop();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(childErr));
    }
    return p;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    if (pidfd_ >= 0) {
        // The pidfd turns readable when the process ends, so no polling loop is needed.
        pollfd p{pidfd_, POLLIN, 0};
        int n;
        do {
            n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            return std::nullopt;
        }
    }
    int status = 0;
    pid_t r;
    do {
        // Once poll has reported the end, a blocking waitpid returns at once and just collects the
        // status.
        r = ::waitpid(pid_, &status, pidfd_ >= 0 ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) {
        return std::nullopt;
    }
    // After reaping, the kernel may give the same PID to another process, so it is forgotten here
    // and a later Stop cannot signal a stranger.
    pid_ = -1;
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    return status;
}

// Returns the raw wait status, not an exit code: 15 for a child ended by SIGTERM, 768 for one that
// exited with 3.
int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    if (auto status = Wait(grace)) {
        return *status;
    }
    ::kill(pid_, SIGKILL);
    const auto status = Wait(std::chrono::seconds(60));
    return status.value_or(-1);
}

}  // namespace zembrak::testing
