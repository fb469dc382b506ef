/*
 * Turns camera options into the command line of a Python simulator and drives the running process
 * through short text commands. The constructor builds the arguments and starts the peer process;
 * memory access, the login count and the request log then all go through that same peer. Restart
 * replaces the process but keeps its port, so clients can find it again. The network variant only
 * builds arguments and leaves starting the process to its caller.
 */
#include "tests/https/HTTPSSim.h"

#include "tests/https/TestPKI.h"

namespace zembrak::testing {

// The port is passed on even when it is 0; the port really in use is then known from the peer, not
// from the options.
std::vector<std::string> HTTPSSim::Command(const Options& options) {
    const TestPKI& pki = TestPKI::Get();
    const bool hxs = options.family == Family::HXS;
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(ZBK_SOURCE_DIR) + (hxs ? "/sim/hxs/hxs_sim.py" : "/sim/jwd/jwd_sim.py"),
        "--address",
        TestPKI::kAddress,
        "--port",
        std::to_string(options.port),
        "--cert",
        pki.File(options.certificate + ".pem"),
        "--key",
        pki.File(options.certificate + ".key"),
        "--user",
        options.user,
        "--password",
        options.password};
    // Only the HXS login encrypts the password, so only that simulator gets the key pair: the
    // public half to hand out and the private half to decrypt with.
    if (hxs) {
        argv.insert(argv.end(),
                    {"--login-key", pki.File("login.key"), "--login-public", pki.File("login-pub.pem")});
    }
    // An empty setting leaves the argument out, so the simulator's own default applies.
    if (!options.maxTLS.empty()) {
        argv.push_back("--max-tls");
        argv.push_back(options.maxTLS);
    }
    argv.insert(argv.end(), options.extra.begin(), options.extra.end());
    return argv;
}

std::vector<std::string> HTTPSSim::NetworkCommand(const NetworkOptions& o) {
    const bool hxs = o.family == Family::HXS;
    // Names both the folder and the script: "hxs" gives /sim/hxs/hxs_sim.py.
    const std::string name = hxs ? "hxs" : "jwd";
    std::vector<std::string> argv = {"/usr/sbin/ip",
                                     "netns",
                                     "exec",
                                     o.netns,
                                     "/usr/bin/python3",
                                     std::string(ZBK_SOURCE_DIR) + "/sim/" + name + "/" + name + "_sim.py"};
    const std::vector<std::string> common = {"--address",
                                             "0.0.0.0",
                                             "--port",
                                             "443",
                                             "--camera-address",
                                             o.address,
                                             "--cert",
                                             o.pki + "camera.pem",
                                             "--key",
                                             o.pki + "camera.key",
                                             "--user",
                                             o.user,
                                             "--password",
                                             o.password,
                                             "--discovery",
                                             "--device",
                                             "veth0",
                                             "--mac",
                                             o.mac,
                                             "--serial",
                                             o.serial,
                                             "--model",
                                             o.model,
                                             "--stream-port",
                                             "4902",
                                             "--description",
                                             std::string(ZBK_SOURCE_DIR) + "/sim/common_py/https_camera.xml"};
    argv.insert(argv.end(), common.begin(), common.end());
    if (hxs) {
        argv.insert(argv.end(),
                    {"--login-key", o.pki + "login.key", "--login-public", o.pki + "login-pub.pem"});
    }
    argv.insert(argv.end(), o.extra.begin(), o.extra.end());
    return argv;
}

// Members are initialised in declaration order, so options_ must stay declared before peer_: the
// command is built from the stored copy, after the parameter has been moved from.
HTTPSSim::HTTPSSim(Options options) : options_(std::move(options)), peer_(Command(options_)) {}

std::vector<HTTPSSim::Request> HTTPSSim::Requests() {
    std::vector<Request> requests;
    for (const auto& entry : peer_.Log()) {
        // Log entries that do not have exactly five fields are skipped, since only those map onto
        // a Request.
        if (entry.size() == 5) {
            requests.push_back({entry[0], entry[1], entry[2], entry[3], entry[4]});
        }
    }
    return requests;
}

void HTTPSSim::SetMemory(uint64_t address, const std::string& bytes) {
    // The address goes out in decimal, so 0x0A00 is sent as 2560. Hex keeps arbitrary bytes in one
    // word of the command line.
    peer_.Command("set " + std::to_string(address) + " " + PeerProcess::HexWord(bytes));
}

std::string HTTPSSim::Memory(uint64_t address, size_t size) {
    const std::string answer = peer_.Command("get " + std::to_string(address) + " " + std::to_string(size));
    // The first three characters of the answer come before the data. A shorter answer makes substr
    // throw, which fails the test.
    return PeerProcess::UnhexWord(answer.substr(3));
}

int HTTPSSim::Logins() {
    // Skips the same three-character prefix; an answer without a number makes stoi throw.
    return std::stoi(peer_.Command("logins").substr(3));
}

void HTTPSSim::Restart() {
    // Works on a copy, so options_ keeps the port first asked for, possibly 0. The actual port is
    // read before Stop, and the old process must end before the new one can bind to that port.
    Options again = options_;
    again.port = peer_.Port();
    peer_.Stop();
    peer_ = PeerProcess(Command(again));
}

}  // namespace zembrak::testing
