// The firmware wire message and the USB3 firmware file header byte for byte, and the updaters' shared
// message queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/internal/FirmwareFileHeader.h"
#include "ZembrakCameraAPI/internal/FirmwareMessage.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The caller keeps n within kSize, as nothing here checks it. Returning a vector lets a test
// compare against a braced byte list.
Bytes Prefix(const std::array<uint8_t, FirmwareMessage::kSize>& bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Together with Prefix this covers a whole message: the leading bytes are compared one by one and
// the rest must be zero. A start at or past the end leaves nothing to look at and gives true.
bool ZeroFrom(const std::array<uint8_t, FirmwareMessage::kSize>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Each message is a code in bytes 0 to 3, a data length in bytes 4 to 7 and the data from byte 8,
// with both numbers low byte first. So 01 00 00 80 is the code 0x80000001.
TEST(FirmwareMessage, HostMessagesAsTheyGoOnTheWire) {
    const auto start = FirmwareMessage::Plain(FirmwareMessage::kStart).Build();
    EXPECT_EQ(Prefix(start, 8), (Bytes{0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(ZeroFrom(start, 8));

    // 600 is 0x0258, hence 58 02 on the wire; the length field then counts these four bytes, not
    // the 600.
    const uint8_t size[] = {0x58, 0x02, 0x00, 0x00};  // 600
    const auto declared = FirmwareMessage::WithData(FirmwareMessage::kImageSize, size).Build();
    EXPECT_EQ(Prefix(declared, 12),
              (Bytes{0x05, 0x00, 0x00, 0x80, 0x04, 0x00, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
    EXPECT_TRUE(ZeroFrom(declared, 12));

    // Longer than the data area, to force the cut. Neighbouring bytes differ, so data copied from
    // a shifted position would not match.
    Bytes chunk(1500);
    for (size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    // A chunk carries at most the 1024 data bytes.
    const auto full = FirmwareMessage::WithData(FirmwareMessage::kImageChunk, chunk).Build();
    // The length field states what was kept, not what was offered: 1024 is 0x0400, sent as 00 04
    // 00 00.
    EXPECT_EQ(Prefix(full, 8), (Bytes{0x07, 0x00, 0x00, 0x80, 0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(Bytes(full.begin() + 8, full.end()), Bytes(chunk.begin(), chunk.begin() + 1024));

    const auto end = FirmwareMessage::Plain(FirmwareMessage::kImageEnd).Build();
    EXPECT_EQ(Prefix(end, 8), (Bytes{0x0B, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}));
    // A message without data still has the full size, 8 header bytes plus 1024 data bytes.
    EXPECT_EQ(end.size(), 1032u);
}

TEST(FirmwareMessage, CameraRepliesAreParsedOnlyWhole) {
    std::array<uint8_t, FirmwareMessage::kSize> bytes{};
    // The length says 5 but XY follows with no zero between, so the text can end after "hello"
    // only if the length is honoured.
    const uint8_t head[] = {0x0E, 0x00, 0x00, 0x80, 0x05, 0x00, 0x00, 0x00,
                            'h',  'e',  'l',  'l',  'o',  'X',  'Y'};
    std::memcpy(bytes.data(), head, sizeof head);
    auto reply = FirmwareMessage::Parse(bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, FirmwareMessage::kProgress);
    EXPECT_EQ(reply->length, 5u);
    // Only the meaningful bytes make the text.
    reply->TerminateText();
    EXPECT_STREQ(reply->Text(), "hello");

    // One byte less and one byte more than 1032 are both refused.
    EXPECT_FALSE(FirmwareMessage::Parse(std::span<const uint8_t>(bytes).first(1031)));
    const Bytes longer(1033, 0);
    EXPECT_FALSE(FirmwareMessage::Parse(longer));
}

TEST(FirmwareMessage, TextWithoutItsZeroIsEndedInsideTheData) {
    std::array<uint8_t, FirmwareMessage::kSize> bytes;
    bytes.fill('A');
    // A length field beyond the data: the text still ends inside it.
    bytes[4] = 0xFF;
    bytes[5] = 0xFF;
    bytes[6] = 0xFF;
    bytes[7] = 0xFF;
    auto reply = FirmwareMessage::Parse(bytes);
    ASSERT_TRUE(reply);
    reply->TerminateText();
    // The last of the 1024 data bytes gives way to the closing zero, which leaves 1023 characters.
    EXPECT_EQ(std::string(reply->Text()), std::string(1023, 'A'));

    // The length passed in is stored as given, apart from the text: 128 in the field, while 1023
    // of the 2000 characters are kept.
    const auto text = FirmwareMessage::WithText(FirmwareMessage::kFailed, std::string(2000, 'b'), 128);
    EXPECT_EQ(text.length, 128u);
    EXPECT_EQ(std::strlen(text.Text()), 1023u);
}

// A header as the table of the file lays it out.
Bytes FileWith(const char* magic, const char* family, uint16_t vendor, uint16_t product,
               const std::string& version, uint32_t imageSize, size_t imageBytes) {
    // The zero fill also ends a version shorter than its field. imageSize is only the declared
    // size and imageBytes the real one, so a test can make them disagree.
    Bytes file(FirmwareFileHeader::kSize + imageBytes, 0);
    std::memcpy(file.data(), magic, 3);
    file[3] = '?';
    std::memcpy(file.data() + 4, family, 3);
    file[7] = '!';
    file[12] = static_cast<uint8_t>(vendor);
    file[13] = static_cast<uint8_t>(vendor >> 8);
    file[14] = static_cast<uint8_t>(product);
    file[15] = static_cast<uint8_t>(product >> 8);
    // The cap keeps a long version inside bytes 16 to 79, clear of the image size that starts at
    // byte 80.
    std::memcpy(file.data() + 16, version.data(), std::min<size_t>(version.size(), 64));
    for (int i = 0; i < 4; ++i) {
        file[80 + static_cast<size_t>(i)] = static_cast<uint8_t>(imageSize >> (8 * i));
    }
    return file;
}

TEST(FirmwareFileHeader, FieldsAndTheBytesNotExamined) {
    const Bytes file = FileWith("ZFW", "ZU3", 0x2E1A, 0x0301, "2.5.1", 600, 600);
    const auto header = FirmwareFileHeader::Parse(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->vendorId, 0x2E1A);
    EXPECT_EQ(header->productId, 0x0301);
    EXPECT_EQ(header->version, "2.5.1");
    EXPECT_EQ(header->imageSize, 600u);
    // Header and image together must fit: 512 + 600 = 1112 bytes is just enough, 1111 is not.
    EXPECT_TRUE(header->ImageFits(file.size()));
    EXPECT_FALSE(header->ImageFits(file.size() - 1));

    // A version of all 64 characters has no room for its zero and ends there.
    const auto longVersion =
        FirmwareFileHeader::Parse(FileWith("ZFW", "ZU3", 1, 2, std::string(80, 'v'), 0, 0));
    ASSERT_TRUE(longVersion);
    EXPECT_EQ(longVersion->version, std::string(64, 'v'));

    EXPECT_FALSE(FirmwareFileHeader::Parse(FileWith("ZFX", "ZU3", 1, 2, "", 0, 0)));
    EXPECT_FALSE(FirmwareFileHeader::Parse(FileWith("ZFW", "GEV", 1, 2, "", 0, 0)));
    EXPECT_FALSE(FirmwareFileHeader::Parse(std::span<const uint8_t>(file).first(511)));

    // The largest declared size cannot wrap past the file's size.
    const auto huge = FirmwareFileHeader::Parse(FileWith("ZFW", "ZU3", 1, 2, "", 0xFFFFFFFF, 0));
    ASSERT_TRUE(huge);
    // Added in 32 bits, 0xFFFFFFFF + 512 would wrap to 511 and seem to fit.
    EXPECT_FALSE(huge->ImageFits(0xFFFFFFFFull));
    EXPECT_TRUE(huge->ImageFits(0xFFFFFFFFull + 512));
}

TEST(FirmwareFileHeader, ProductIdRule) {
    struct Case {
        uint16_t file;
        uint16_t camera;
        bool accepted;
    };
    // In these rows a file suits its own product ID and the next one up, without wrapping from
    // 0xFFFE to 0x0000, while 0x12FF suits each camera listed.
    const Case cases[] = {
        {0x12FF, 0x12FF, true},  {0x12FF, 0x0001, true},  {0x12FF, 0xABCD, true},  {0x1234, 0x1234, true},
        {0x1234, 0x1235, true},  {0x1234, 0x1236, false}, {0x1234, 0x1233, false}, {0xFFFE, 0xFFFF, true},
        {0xFFFE, 0x0000, false}, {0x0000, 0x0001, true},  {0x0000, 0xFFFF, false},
    };
    for (const Case& c : cases) {
        FirmwareFileHeader header;
        header.productId = c.file;
        EXPECT_EQ(header.AcceptsProduct(c.camera), c.accepted) << std::hex << c.file << " on " << c.camera;
    }
}

// Makes ClearMessages callable from the test and leaves the updater's behaviour as it is.
class QueueProbe : public FirmwareUpdater {
public:
    using FirmwareUpdater::ClearMessages;
};

TEST(FirmwareUpdater, QueueKeepsTheNewestMessagesAndHandsOutAll) {
    QueueProbe updater;
    EXPECT_EQ(updater.State(), FirmwareUpdater::kNone);
    EXPECT_FALSE(updater.Busy());
    // Six over the limit, so messages 0 to 5 are dropped and "message 6" becomes the oldest one
    // left.
    const size_t pushed = FirmwareUpdater::kMaxQueuedMessages + 6;
    for (size_t i = 0; i < pushed; ++i) {
        const std::string text = "message " + std::to_string(i);
        updater.PushMessage(FirmwareMessage::WithText(FirmwareMessage::kProgress, text, 128));
    }
    auto taken = updater.TakeMessages();
    ASSERT_EQ(taken.size(), FirmwareUpdater::kMaxQueuedMessages);
    EXPECT_STREQ(taken.front().Text(), "message 6");
    EXPECT_STREQ(taken.back().Text(), ("message " + std::to_string(pushed - 1)).c_str());
    EXPECT_TRUE(updater.TakeMessages().empty());

    // The queue holds texts that end inside their data, whatever was pushed.
    FirmwareMessage raw;
    // Filling the fields directly bypasses WithText, so the data holds no zero until PushMessage
    // sees to it.
    raw.code = FirmwareMessage::kProgress;
    raw.length = 2000;
    raw.data.fill('z');
    updater.PushMessage(raw);
    updater.PushMessage(FirmwareMessage::Plain(FirmwareMessage::kChunkAccepted));
    taken = updater.TakeMessages();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(std::strlen(taken[0].Text()), 1023u);
    EXPECT_STREQ(taken[1].Text(), "");

    // One message is queued first, so that the empty result comes from the clearing.
    updater.PushMessage(FirmwareMessage::Plain(FirmwareMessage::kDone));
    updater.ClearMessages();
    EXPECT_TRUE(updater.TakeMessages().empty());
}

}  // namespace
