/*
 * Runs tshark as a child process and turns its text output into a table. The child's standard
 * output goes into a pipe that the parent drains before it reaps the child. Only then is the text
 * split, a row per line and a cell per requested field.
 */
#include "tests/gev/Tshark.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace zembrak::testing {

std::vector<std::vector<std::string>> TsharkFields(const std::string& capture,
                                                   const std::string& displayFilter,
                                                   const std::vector<std::string>& fields,
                                                   const std::string& decodeAs,
                                                   const std::vector<std::string>& preferences) {
    // With occurrence=f a field found several times in a packet gives just its first value, so it
    // fills one cell.
    std::vector<std::string> args = {"tshark", "-n",     "-r", capture,       "-Y", displayFilter,
                                     "-T",     "fields", "-E", "separator=|", "-E", "occurrence=f"};
    if (!decodeAs.empty()) {
        args.push_back("-d");
        args.push_back(decodeAs);
    }
    for (const auto& p : preferences) {
        args.push_back("-o");
        args.push_back(p);
    }
    for (const auto& f : fields) {
        args.push_back("-e");
        args.push_back(f);
    }
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // These pointers reach into the strings of args, which must stay unchanged until the exec.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Draining comes before waitpid: a child with more output than the pipe holds would block
    // writing and never exit.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) {
            row.push_back(cell);
        }
        // getline yields no cell after a final separator: with three fields, "a||" splits into "a"
        // and "", and this adds the third.
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

}  // namespace zembrak::testing
