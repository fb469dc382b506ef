// The codec's bytes as an independent dissector reads them: every command and acknowledge goes into a
// capture file that tshark's GVCP dissector decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "tests/gev/PcapWriter.h"
#include "tests/gev/Tshark.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using zembrak::platform::SocketAddress;
using zembrak::testing::PcapWriter;
using zembrak::testing::TsharkFields;

// Eleven datagrams are written in one order and read back in the same order, so the number beside
// each Add call is also the frame number and the row of the expected table. The comparison is on
// tshark's text, which is empty for a field that the packet does not carry.
TEST(GVCPTshark, DissectorReadsOurCommandsAndAcknowledges) {
    const std::string path =
        std::string(ZBK_BINARY_DIR) + "/gvcp_codec_" + std::to_string(::getpid()) + ".pcap";
    // The process ID in the name keeps test processes that run at the same time from writing over
    // each other's capture.
    const SocketAddress host(0xC6120001, 50000);
    const SocketAddress camera(0xC6120002, GVCP::kPort);
    {
        // The inner scope destroys the writer before tshark opens the path; with the writer still
        // alive, the capture might not be complete on disk.
        PcapWriter pcap(path);
        ASSERT_TRUE(pcap.IsOpen());
        // The address, mask and gateway all differ, so a builder that swapped two of them would
        // show up in row 3.
        GVCP::ForceIPFields f;
        f.mac = {0x00, 0x11, 0x1c, 0xaa, 0xbb, 0xcc};
        f.address = {198, 18, 0, 77};
        f.mask = {255, 255, 255, 0};
        f.gateway = {198, 18, 0, 254};
        const std::array<uint8_t, 4> ccp = {0, 0, 0, 2};
        const std::vector<uint8_t> mem = {0xDE, 0xAD, 0xBE, 0xEF};
        GVCP::DiscoveryIdentity id;
        id.mac = f.mac;
        id.address = {198, 18, 0, 2};
        id.mask = {255, 255, 255, 0};
        id.manufacturer = "Vendor";
        id.model = "Model-X";
        id.serial = "SN-42";

        // An acknowledge carries the request ID of its command. ID 0x1004 therefore appears three
        // times: the write, the pending acknowledge that asks for more time, and the final one.
        pcap.Add(host, camera, GVCP::BuildDiscovery(0x1001));                                      // 1
        pcap.Add(camera, host, GVCP::BuildDiscoveryAck(0x1001, GVCP::BuildDiscoveryPayload(id)));  // 2
        pcap.Add(host, camera, GVCP::BuildForceIP(0x1002, f));                                     // 3
        pcap.Add(host, camera, GVCP::BuildReadReg(0x1003, std::vector<uint32_t>{0x0A00}));         // 4
        pcap.Add(camera, host, GVCP::BuildReadRegAck(0x1003, ccp));                                // 5
        pcap.Add(host, camera, GVCP::BuildWriteReg(0x1004, 0x0A00, ccp));                          // 6
        // The 2000 given here must come back as 0x07d0 in the pending time column of row 7.
        pcap.Add(camera, host, GVCP::BuildPendingAck(0x1004, 2000));                               // 7
        pcap.Add(camera, host, GVCP::BuildWriteRegAck(0x1004, 1));                                 // 8
        pcap.Add(host, camera, GVCP::BuildReadMem(0x1005, 0x10000, 512));                          // 9
        pcap.Add(host, camera, GVCP::BuildWriteMem(0x1006, 0xA000, mem));                          // 10
        pcap.Add(camera, host,
                 GVCP::BuildErrorAck(GVCP::WRITEMEM_CMD, 0x1006, GVCP::STATUS_ACCESS_DENIED));  // 11
    }
    // The order of these field names fixes the columns of the expected rows, so a field added or
    // moved here needs the same change in each row.
    const auto rows = TsharkFields(
        path, "gvcp",
        {"frame.number", "gvcp.cmd.command", "gvcp.cmd.flags", "gvcp.cmd.req_id", "gvcp.ack",
         "gvcp.cmd.status", "gvcp.cmd.forceip.macaddress", "gvcp.cmd.forceip.ip",
         "gvcp.cmd.forceip.subnetmask", "gvcp.cmd.forceip.defaultgateway", "gvcp.cmd.readmem.address",
         "gvcp.cmd.readmem.count", "gvcp.ack.pendingack.timetocompletion", "gvcp.bootstrap.serialnumber",
         "gvcp.bootstrap.modelname", "gvcp.cmd.writemem.data"});
    // Removed before the first check on the rows, since a failed ASSERT returns from the test and
    // would leave the capture behind.
    std::remove(path.c_str());
    // Has to stop the test on a mismatch: the loop below runs over rows but also indexes expected,
    // which holds eleven entries.
    ASSERT_EQ(rows.size(), 11u) << "tshark must dissect every datagram as GVCP";
    // Columns: frame, command, flags, request id, ack code, status, ForceIP MAC/IP/mask/gateway,
    // READMEM address and count, pending time, serial, model, WRITEMEM data.
    const std::vector<std::vector<std::string>> expected = {
        {"1", "0x0002", "0x11", "0x1001", "", "", "", "", "", "", "", "", "", "", "", ""},
        {"2", "", "", "0x1001", "0x0003", "0x0000", "", "", "", "", "", "", "", "SN-42", "Model-X", ""},
        {"3", "0x0004", "0x11", "0x1002", "", "", "00:11:1c:aa:bb:cc", "198.18.0.77", "255.255.255.0",
         "198.18.0.254", "", "", "", "", "", ""},
        {"4", "0x0080", "0x01", "0x1003", "", "", "", "", "", "", "", "", "", "", "", ""},
        {"5", "", "", "0x1003", "0x0081", "0x0000", "", "", "", "", "", "", "", "", "", ""},
        {"6", "0x0082", "0x01", "0x1004", "", "", "", "", "", "", "", "", "", "", "", ""},
        {"7", "", "", "0x1004", "0x0089", "0x0000", "", "", "", "", "", "", "0x07d0", "", "", ""},
        {"8", "", "", "0x1004", "0x0083", "0x0000", "", "", "", "", "", "", "", "", "", ""},
        {"9", "0x0084", "0x01", "0x1005", "", "", "", "", "", "", "", "0x0200", "", "", "", ""},
        {"10", "0x0086", "0x01", "0x1006", "", "", "", "", "", "", "", "", "", "", "", "deadbeef"},
        {"11", "", "", "0x1006", "0x0087", "0x8006", "", "", "", "", "", "", "", "", "", ""},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], expected[i]) << "packet " << i + 1;
    }
}

}  // namespace
