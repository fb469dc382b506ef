/*
 * Starts a child process with its standard input and output on two pipes and talks to it in lines
 * of text. The constructor waits for the READY line; after that a command is one Send followed by
 * one ReadLine, and Log reads as many further lines as the first answer announces. Bytes read past
 * the end of a line wait in pending_ for the next call, so answers must be taken in the order of
 * the commands. Stop closes the pipes and reaps the child, and the constructor's failure paths,
 * the destructor and move assignment all go through it.
 */
#include "tests/https/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace zembrak::testing {
namespace {

using Clock = std::chrono::steady_clock;
// The limit holds for one line, so a log of many entries may take longer in total.
constexpr std::chrono::seconds kAnswerLimit{20};

// How a reaped peer ended, for a test's failure message.
std::string Ending(int status) {
    if (status == -1) {
        return "it could not be reaped";
    }
    if (WIFEXITED(status)) {
        return "it exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("it was killed by signal ") + strsignal(WTERMSIG(status));
    }
    return "it ended";
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. If a child inherited the write end
    // of its own input, closing toPeer_ would not give it end of file. The copies made by dup2 do
    // not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    if (rc != 0) {
        // After a failed spawn pid_ has no usable value. With -1, Stop has nothing to wait for and
        // just closes the pipes, which the destructor would not do for a constructor that throws.
        pid_ = -1;
        Stop();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    std::string ready;
    std::string why;
    try {
        ready = ReadLine(kAnswerLimit);
    } catch (const std::runtime_error& e) {
        // The reason is kept for now, so that the message can also tell how the process ended.
        why = e.what();
    }
    if (ready.rfind("READY ", 0) != 0) {
        // The simulator's script names the peer better than the interpreter (or the namespace runner).
        const auto script = std::find_if(argv.begin(), argv.end(), [](const std::string& a) {
            return a.size() > 3 && a.compare(a.size() - 3, 3, ".py") == 0;
        });
        const std::string program = script != argv.end() ? *script : argv[0];
        const std::string said = why.empty() ? "it said '" + ready + "'" : why;
        const std::string ending = Ending(Stop());
        throw std::runtime_error(program + " did not get ready: " + said + "; " + ending +
                                 " (its own messages are on standard error)");
    }
    port_ = static_cast<uint16_t>(std::stoi(ready.substr(6)));
}

PeerProcess::~PeerProcess() {
    Stop();
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept {
    *this = std::move(other);
}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        // The process held so far is ended first, or its descriptors and its pid would be lost.
        // For the move constructor the members still hold -1, and this does nothing.
        Stop();
        pid_ = std::exchange(other.pid_, -1);
        toPeer_ = std::exchange(other.toPeer_, -1);
        fromPeer_ = std::exchange(other.fromPeer_, -1);
        // These bytes were already read from the pipe that moves along, so they have to follow it.
        pending_ = std::move(other.pending_);
        port_ = other.port_;
    }
    return *this;
}

std::string PeerProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // One read may bring several lines: from "OK 1\nx47" the first call returns "OK 1" and
        // leaves "x47" for later. A buffered line is returned even when the time is up.
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (fromPeer_ < 0 || left.count() <= 0) {
            throw std::runtime_error("the simulated peer did not answer");
        }
        pollfd p{fromPeer_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again. The time left is computed from the
        // fixed deadline, so interruptions do not lengthen the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(fromPeer_, buffer, sizeof buffer);
        if (n <= 0) {
            throw std::runtime_error("the simulated peer ended");
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool PeerProcess::Send(const std::string& text) {
    if (toPeer_ < 0) {
        return false;
    }
    // A write to a pipe nobody reads raises SIGPIPE, which would end the whole test run without a word.
    // The signal is blocked on this thread while writing, and one that the write raised is taken back
    // before it is unblocked; the process's own disposition of SIGPIPE stays as it was.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before must stay pending, so the one raised here is taken back
    // only if there was none.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool sent = true;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(toPeer_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            sent = false;
            if (errno == EPIPE && !alreadyPending) {
                const timespec noWait{};
                // With a zero timeout this returns at once, whether or not a signal is waiting.
                while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return sent;
}

std::string PeerProcess::Command(const std::string& line) {
    if (!Send(line + "\n")) {
        throw std::runtime_error("cannot send '" + line + "' to the simulated peer: it is gone");
    }
    std::string answer = ReadLine(kAnswerLimit);
    if (answer.rfind("OK", 0) != 0) {
        throw std::runtime_error("peer refused '" + line + "': " + answer);
    }
    return answer;
}

std::vector<PeerProcess::Entry> PeerProcess::Log() {
    const std::string head = Command("log");
    const int count = std::stoi(head.substr(3));
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::istringstream words(ReadLine(kAnswerLimit));
        Entry entry;
        for (std::string word; words >> word;) {
            // An empty field is sent as the bare word "x", so it still counts as a word and the
            // fields after it keep their positions.
            entry.push_back(UnhexWord(word));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void PeerProcess::ClearLog() {
    Command("log clear");
}

int PeerProcess::Handshakes() {
    const std::string stats = Command("log stats");
    // 11 is the length of "handshakes=", and stoi stops at the first character after the number.
    return std::stoi(stats.substr(stats.find("handshakes=") + 11));
}

int PeerProcess::HandshakeFailures() {
    const std::string stats = Command("log stats");
    return std::stoi(stats.substr(stats.find("failures=") + 9));
}

// May be called again: the members are reset as they are released, and a later call returns -1.
int PeerProcess::Stop() {
    if (toPeer_ >= 0) {
        // A peer that is gone already needs no word.
        (void)Send("quit\n");
        ::close(toPeer_);
        toPeer_ = -1;
    }
    int status = -1;
    if (pid_ > 0) {
        int reaped = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &reaped, WNOHANG)) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                done = ::waitpid(pid_, &reaped, 0);
                break;
            }
            // poll() skips a closed (negative) descriptor and just waits.
            pollfd p{fromPeer_, POLLIN, 0};
            // Output is read and thrown away while waiting, because a peer blocked on a full pipe
            // could not get to its exit.
            if (::poll(&p, 1, 20) > 0 && fromPeer_ >= 0) {
                char sink[4096];
                if (::read(fromPeer_, sink, sizeof sink) <= 0) {
                    ::close(fromPeer_);
                    fromPeer_ = -1;
                }
            }
        }
        if (done == pid_) {
            status = reaped;
        }
        pid_ = -1;
    }
    if (fromPeer_ >= 0) {
        ::close(fromPeer_);
        fromPeer_ = -1;
    }
    return status;
}

std::string PeerProcess::HexWord(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string word = "x";
    for (const unsigned char c : bytes) {
        // The bytes 01 ff become "x01ff". The loop variable is unsigned, so a byte above 0x7F
        // cannot give a negative index.
        word += kDigits[c >> 4];
        word += kDigits[c & 0x0F];
    }
    return word;
}

std::string PeerProcess::UnhexWord(const std::string& word) {
    std::string bytes;
    // Starts after the leading "x" and takes two digits at a time; a single digit left at the end
    // is ignored.
    for (size_t i = 1; i + 1 < word.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace zembrak::testing
