#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/netns/NetNs.h"

namespace zembrak::CameraAPI::GenICam::testing_support {

// What arv-tool printed for one name: the value text (the whole rest of the line in `line`), the limits it
// gave, and the error it reported instead of a value.
struct ArvValue {
    std::string text;
    std::string line;
    std::optional<std::string> min;
    std::optional<std::string> max;
    std::optional<std::string> inc;
    std::string readError;
    std::string writeError;
};

// The output of one command of Debian's arv-tool run in host 0 of the network, against the camera at address.
inline std::string ArvToolOutput(const zembrak::testing::NetNs& net, const std::string& address,
                                 const std::string& command, const std::vector<std::string>& arguments,
                                 const std::string& options = "") {
    std::vector<std::string> argv{"arv-tool-0.8"};
    std::istringstream words(options);
    for (std::string word; words >> word;) {
        argv.push_back(word);
    }
    argv.insert(argv.end(), {"-a", address, command});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto run = net.Run(0, argv);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
    return run.output;
}

// One arv-tool control run: "Name = value [min:.. max:.. inc:..]" lines, and "Name read error: .." or
// "Name write error: .." lines, by name ("R[0x00008000]" for registers).
inline std::map<std::string, ArvValue> ArvTool(const zembrak::testing::NetNs& net, const std::string& address,
                                               const std::vector<std::string>& arguments,
                                               const std::string& options = "") {
    std::map<std::string, ArvValue> values;
    std::istringstream lines(ArvToolOutput(net, address, "control", arguments, options));
    for (std::string line; std::getline(lines, line);) {
        for (const char* error : {" read error: ", " write error: "}) {
            const std::size_t at = line.find(error);
            if (at != std::string::npos && line.find(" = ") == std::string::npos) {
                ArvValue& value = values[line.substr(0, at)];
                (std::string(error) == " read error: " ? value.readError : value.writeError) =
                    line.substr(at + std::string(error).size());
            }
        }
        const std::size_t equals = line.find(" = ");
        if (equals == std::string::npos) {
            continue;
        }
        ArvValue& value = values[line.substr(0, equals)];
        value.line = line.substr(equals + 3);
        std::istringstream words(value.line);
        words >> value.text;
        for (std::string word; words >> word;) {
            if (word.rfind("min:", 0) == 0) {
                value.min = word.substr(4);
            } else if (word.rfind("max:", 0) == 0) {
                value.max = word.substr(4);
            } else if (word.rfind("inc:", 0) == 0) {
                value.inc = word.substr(4);
            }
        }
    }
    return values;
}

// arv-tool's answers once the camera program at `address` answers (it needs a moment after it starts): runs
// again until `complete` holds of the answers, 50 times or a minute at most.
template <class Complete>
std::map<std::string, ArvValue> ArvToolOnceUp(const zembrak::testing::NetNs& net, const std::string& address,
                                              const std::vector<std::string>& arguments,
                                              Complete&& complete) {
    std::map<std::string, ArvValue> values;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int attempt = 0; attempt < 50 && !complete(values) && std::chrono::steady_clock::now() < deadline;
         ++attempt) {
        values = ArvTool(net, address, arguments);
    }
    return values;
}

// The access mode arv-tool lists for each feature of the category tree ("RW", "RO", "WO").
inline std::map<std::string, std::string> ArvAccess(const zembrak::testing::NetNs& net,
                                                    const std::string& address) {
    std::map<std::string, std::string> access;
    std::istringstream lines(ArvToolOutput(net, address, "features", {}));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find(" [");
        const std::size_t quote = line.find('\'');
        if (open == std::string::npos || quote == std::string::npos || line.size() < open + 6 ||
            line[open + 4] != ']') {
            continue;
        }
        const std::size_t end = line.find('\'', quote + 1);
        access[line.substr(quote + 1, end - quote - 1)] = line.substr(open + 2, 2);
    }
    return access;
}

inline std::string RegisterName(uint32_t address) {
    char name[32];
    std::snprintf(name, sizeof name, "R[0x%08x]", address);
    return name;
}

inline std::string Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", word);
    return text;
}

// arv-tool arguments that write register words ("R[0x00008000]=0x00000011").
inline std::vector<std::string> RegisterWrites(const std::vector<std::pair<uint32_t, uint32_t>>& words) {
    std::vector<std::string> arguments;
    for (const auto& [reg, word] : words) {
        arguments.push_back(RegisterName(reg) + "=" + Hex(word));
    }
    return arguments;
}

// arv-tool prints floating values with six significant digits.
inline bool SameNumber(const std::string& arv, double ours) {
    const double theirs = std::strtod(arv.c_str(), nullptr);
    if (std::isnan(theirs) || std::isnan(ours)) {
        return std::isnan(theirs) && std::isnan(ours);
    }
    return std::fabs(ours - theirs) <= std::fabs(theirs) * 1e-5 + 1e-30;
}

inline void ExpectSameNumber(const std::string& arv, double ours, const std::string& what) {
    EXPECT_TRUE(SameNumber(arv, ours)) << what << ": ours " << ours << ", arv-tool says " << arv;
}

// Host i of the namespaces' network.
inline std::string HostAddress(int host) {
    return "198.18.0." + std::to_string(host + 1);
}

}  // namespace zembrak::CameraAPI::GenICam::testing_support
