#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zembrak::testing {

struct ForkedResult {
    int exitCode = -1;   // -1 when the child did not exit normally
    std::string output;  // what the child wrote to standard output and standard error
};

// Runs body() in a forked child, optionally as the unprivileged user "nobody" (exit code 125 if dropping
// privileges fails), and returns body's return value as exit code. Meant for checks that need another
// process or fewer privileges; body should only call the code under test and return.
template <typename Body>
ForkedResult RunForked(Body body, bool unprivileged = false) {
    ForkedResult result;
    int out[2];
    if (::pipe(out) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (unprivileged && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(125);
        }
        ::_exit(body());
    }
    ::close(out[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace zembrak::testing
