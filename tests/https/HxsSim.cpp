/*
 * Runs the simulated camera as a child process and turns its text commands into typed calls. The
 * options become a command line, which peer_ starts; the helpers then send one line each and cut
 * the result out of the answer. The options are kept so that Restart can build the same command
 * line again.
 */
#include "tests/https/HxsSim.h"

#include "tests/https/TestPki.h"

namespace zembrak::testing {

std::vector<std::string> HxsSim::Command(const Options& options) {
    const TestPki& pki = TestPki::Get();
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(ZBK_SOURCE_DIR) + "/sim/hxs/hxs_sim.py",
                                     "--address",
                                     TestPki::kAddress,
                                     "--port",
                                     std::to_string(options.port),
                                     "--cert",
                                     pki.File(options.certificate + ".pem"),
                                     "--key",
                                     pki.File(options.certificate + ".key"),
                                     "--login-key",
                                     pki.File("login.key"),
                                     "--login-public",
                                     pki.File("login-pub.pem"),
                                     "--user",
                                     options.user,
                                     "--password",
                                     options.password};
    if (!options.maxTls.empty()) {
        argv.push_back("--max-tls");
        argv.push_back(options.maxTls);
    }
    return argv;
}

// peer_ is started from the member, because the parameter has been moved from. This needs options_
// to stay declared before peer_.
HxsSim::HxsSim(Options options) : options_(std::move(options)), peer_(Command(options_)) {}

std::vector<HxsSim::Request> HxsSim::Requests() {
    std::vector<Request> requests;
    for (const auto& entry : peer_.Log()) {
        // Entries with another number of fields are skipped, which keeps the five indexes in
        // range.
        if (entry.size() == 5) {
            requests.push_back({entry[0], entry[1], entry[2], entry[3], entry[4]});
        }
    }
    return requests;
}

void HxsSim::SetMemory(uint64_t address, const std::string& bytes) {
    peer_.Command("set " + std::to_string(address) + " " + PeerProcess::HexWord(bytes));
}

std::string HxsSim::Memory(uint64_t address, size_t size) {
    const std::string answer = peer_.Command("get " + std::to_string(address) + " " + std::to_string(size));
    // "OK x0102" loses its first three characters, and "x0102" becomes the bytes 01 02.
    return PeerProcess::UnhexWord(answer.substr(3));
}

int HxsSim::Logins() {
    return std::stoi(peer_.Command("logins").substr(3));
}

void HxsSim::Restart() {
    Options again = options_;
    // The option may be 0, so the port really in use is taken, before Stop frees it for the new
    // process.
    again.port = peer_.Port();
    peer_.Stop();
    peer_ = PeerProcess(Command(again));
}

}  // namespace zembrak::testing
