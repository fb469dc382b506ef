// The USB3 Vision control codec held against tshark's u3v dissector, an outside reading of the same
// bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "gentl/zu3/U3VControlCodec.h"
#include "tests/gev/Tshark.h"
#include "tests/zu3/USBPcapWriter.h"

namespace zembrak::GenTL {
namespace {

using Row = std::vector<std::string>;

// Writes five control packets, a read with a pending reply and a final one, then a write with its
// reply, to a temporary capture and compares the fields tshark extracts with the arguments given
// to the builders. Rows come back in the order the packets were added, so each index below follows
// that order.
TEST(U3VTshark, CommandsAndAcknowledgesAsTsharkReadsThem) {
    // The process id keeps test processes running at once from sharing a capture.
    const auto path =
        std::filesystem::temp_directory_path() / ("zu3-u3v-" + std::to_string(::getpid()) + ".pcap");
    {
        // The inner block destroys the writer before tshark opens the path.
        testing::USBPcapWriter pcap(path.string());
        ASSERT_TRUE(pcap.IsOpen());
        const uint8_t value[4] = {0x01, 0x02, 0x03, 0x04};
        // Bit 7 of a USB endpoint address gives the direction: 0x01 carries commands out, 0x81
        // replies in.
        pcap.AddBulk(0x01, U3V::BuildReadMem(0x1234, 0x50000100, 4));
        pcap.AddBulk(0x81, U3V::BuildPendingAck(0x1234, 500));
        pcap.AddBulk(0x81, U3V::BuildAck(0, U3V::READMEM_ACK, 0x1234, value));
        pcap.AddBulk(0x01, U3V::BuildWriteMem(0x0042, 0x0000000000000496ULL, value, 1024));
        const uint8_t written[4] = {0, 0, 4, 0};
        pcap.AddBulk(0x81, U3V::BuildAck(0, U3V::WRITEMEM_ACK, 0x0042, written));
    }
    const auto rows =
        testing::TsharkFields(path.string(), "u3v",
                              {"u3v.gencp.command_id", "u3v.gencp.req_id", "u3v.gencp.payloadlength",
                               "u3v.gencp.custom_addr", "u3v.gencp.count", "u3v.gencp.timetocompletion"});
    // Removed before the row checks, so a failed ASSERT there leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (Row{"0x0800", "0x1234", "0x000c", "0x0000000050000100", "0x0004", ""}));
    EXPECT_EQ(rows[1][0], "0x0805");
    EXPECT_EQ(rows[1][1], "0x1234");
    EXPECT_EQ(rows[1][5], "500");
    EXPECT_EQ(rows[2][0], "0x0801");
    EXPECT_EQ(rows[2][2], "0x0004");
    EXPECT_EQ(rows[3][0], "0x0802");
    EXPECT_EQ(rows[3][1], "0x0042");
    // 8 address bytes plus 4 data bytes give 0x000c.
    EXPECT_EQ(rows[3][2], "0x000c");
    EXPECT_EQ(rows[3][3], "0x0000000000000496");
    EXPECT_EQ(rows[4][0], "0x0803");
}

}  // namespace
}  // namespace zembrak::GenTL
