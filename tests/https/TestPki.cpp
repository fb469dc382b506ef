/*
 * Prepares the folder of test certificates and describes trust in a single file from it. Get takes
 * an exclusive file lock, looks at the age of the stamp file, runs the shell script if needed, and
 * keeps the resulting object for the rest of the process. TrustFile works on any path and does not
 * touch that state.
 */
#include "tests/https/TestPki.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace zembrak::testing {
namespace {

constexpr time_t kMaxAge = 24 * 60 * 60;

bool Fresh(const std::string& stamp) {
    struct stat st {};
    return ::stat(stamp.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < kMaxAge;
}

}  // namespace

const TestPki& TestPki::Get() {
    // A throw leaves the static uninitialised, so the next call to Get tries again.
    static const TestPki pki = [] {
        const std::string directory = std::string(ZBK_BINARY_DIR) + "/tests/https/pki";
        const std::string lockPath = std::string(ZBK_BINARY_DIR) + "/tests/https/pki.lock";
        const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + lockPath);
        }
        if (!Fresh(directory + "/complete")) {
            // The quotes keep paths with spaces whole as shell words.
            const std::string command = "/bin/bash '" + std::string(ZBK_SOURCE_DIR) +
                                        "/sim/pki/make_test_pki.sh' '" + directory + "' " + kAddress + " " +
                                        kWrongAddress;
            if (std::system(command.c_str()) != 0) {
                ::close(lock);
                throw std::runtime_error("the test PKI could not be made (openssl CLI missing?)");
            }
        }
        ::close(lock);
        return TestPki(directory);
    }();
    return pki;
}

GenTL::CameraTls::Trust TestPki::TrustFile(const std::string& path, bool legacy) {
    GenTL::CameraTls::Trust trust;
    trust.file = path;
    trust.legacy = legacy;
    return trust;
}

}  // namespace zembrak::testing
