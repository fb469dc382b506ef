/*
 * Turns a list of GVCP commands and answers into a temporary capture file and has tshark read it
 * back, so the bytes are judged by a dissector independent of the codec. TsharkGVCPWrites calls
 * WriteGVCPCapture for the file, queries it twice and removes it. A caller of WriteGVCPCapture
 * alone has to remove the file itself.
 */
#include "tests/gev/GVCPCapture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/gev/PcapWriter.h"
#include "tests/gev/Tshark.h"

namespace zembrak::testing {

std::string WriteGVCPCapture(const std::string& name, const platform::SocketAddress& host,
                             const platform::SocketAddress& camera,
                             const std::vector<std::vector<uint8_t>>& commands,
                             const std::vector<std::vector<uint8_t>>& answers) {
    // The process id keeps parallel test processes apart; within one process, the same name gives
    // the same path.
    const std::string path =
        (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".pcap"))
            .string();
    PcapWriter pcap(path);
    for (size_t i = 0; i < commands.size(); ++i) {
        pcap.Add(host, camera, commands[i]);
        // Commands may go unanswered, but answers beyond the last command are not written.
        if (i < answers.size()) {
            pcap.Add(camera, host, answers[i]);
        }
    }
    return path;
}

GVCPWrites TsharkGVCPWrites(const std::string& name, const platform::SocketAddress& host,
                            const platform::SocketAddress& camera,
                            const std::vector<std::vector<uint8_t>>& commands,
                            const std::vector<std::vector<uint8_t>>& answers) {
    const std::string path = WriteGVCPCapture(name, host, camera, commands, answers);
    GVCPWrites writes;
    // The command's length field counts the 4-byte address before the data.
    for (const auto& row : TsharkFields(path, "gvcp.cmd.command == 0x0086", {"gvcp.cmd.payloadlength"})) {
        // Base 0 lets stoull take the field as decimal or as 0x-prefixed hex.
        const uint64_t length = row.empty() ? 0 : std::stoull(row[0], nullptr, 0);
        // A length of 8 gives 4 data bytes; anything below 4 becomes 0 instead of wrapping around.
        writes.writeMemDataLengths.push_back(length >= 4 ? length - 4 : 0);
    }
    for (const auto& row : TsharkFields(path, "gvcp.ack", {"gvcp.cmd.status"})) {
        writes.ackStatuses.push_back(row.empty() ? std::string() : row[0]);
    }
    std::remove(path.c_str());
    return writes;
}

}  // namespace zembrak::testing
