// The port's messages, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/filter/filter_wire.h"

namespace {

// Builds a full-size request with the layout the parser reads. The id sits at 8 and the name's
// byte length at 24. The name field runs from 28 to 2076, which is 2048 bytes, followed by pid at
// 2076, hash at 2084 and action at 2088. A negative nameLength writes the name's true byte count;
// any other value is written as given, so lengths past the field can be tested.
std::vector<uint8_t> Request(const std::u16string& name, uint32_t pid, uint32_t hash, uint32_t action, uint64_t id,
                             int64_t nameLength = -1) {
    std::vector<uint8_t> b(nv::kScanMessageSize, 0);
    std::memcpy(b.data() + 8, &id, 8);
    uint32_t length = nameLength < 0 ? static_cast<uint32_t>(name.size() * 2) : static_cast<uint32_t>(nameLength);
    std::memcpy(b.data() + 24, &length, 4);
    // The copy is capped at 2048 bytes, so it never runs past the name field even when the length
    // word claims more.
    std::memcpy(b.data() + 28, name.data(), std::min<size_t>(name.size() * 2, 2048));
    std::memcpy(b.data() + 2076, &pid, 4);
    std::memcpy(b.data() + 2084, &hash, 4);
    std::memcpy(b.data() + 2088, &action, 4);
    return b;
}

TEST(FilterWire, ReadsEveryFieldOfARequest) {
    // Each é is one UTF-16 unit and must become the two UTF-8 bytes C3 A9.
    auto b = Request(u"\\Device\\HarddiskVolume3\\Windows\\\u00e9t\u00e9.txt", 4321, 0xCAFEBABE, 16, 0x1122334455667788ull);
    nv::ScanMessage m = nv::ParseScanMessage(b);
    EXPECT_EQ(m.messageId, 0x1122334455667788ull);
    EXPECT_EQ(m.deviceName, "\\Device\\HarddiskVolume3\\Windows\\\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(m.processId, 4321u);
    EXPECT_EQ(m.userHash, 0xCAFEBABEu);
    EXPECT_EQ(m.action, 16u);
}

TEST(FilterWire, NamesNeverReachPastTheirFieldOrTheBuffer) {
    struct Case {
        const char* what;
        int64_t nameLength;
        size_t bufferSize;
        size_t expectedChars;
    };
    // 1024 units fill the 2048-byte field exactly.
    const std::u16string full(1024, u'a');
    // Worked cases: 0xFFFFFFFF clamps to 2048 bytes, giving 1024 chars. Length 7 uses 6 bytes,
    // giving 3. A 38-byte buffer leaves 10 name bytes, giving 5. A 27-byte buffer ends before
    // offset 28, giving 0.
    const Case cases[] = {
        {"length beyond the field", 0xFFFFFFFF, nv::kScanMessageSize, 1024},
        {"length of the whole field", 2048, nv::kScanMessageSize, 1024},
        {"odd length drops its last byte", 7, nv::kScanMessageSize, 3},
        {"buffer ends inside the name", 2048, 28 + 10, 5},
        {"buffer ends before the name", 2048, 27, 0},
        {"zero length", 0, nv::kScanMessageSize, 0},
    };
    for (const Case& c : cases) {
        auto b = Request(full, 1, 2, 4, 3, c.nameLength);
        // Truncating after building makes the buffer end, not the length word, limit the read.
        b.resize(c.bufferSize);
        nv::ScanMessage m = nv::ParseScanMessage(b);
        EXPECT_EQ(m.deviceName.size(), c.expectedChars) << c.what;
    }
    // Fields past a short buffer read as 0.
    auto b = Request(u"x", 99, 98, 4, 5);
    // 2080 bytes cover the pid at 2076 to 2079, but not the hash at 2084 or the action at 2088.
    b.resize(2080);
    nv::ScanMessage m = nv::ParseScanMessage(b);
    EXPECT_EQ(m.processId, 99u);
    EXPECT_EQ(m.userHash, 0u);
    EXPECT_EQ(m.action, 0u);
}

TEST(FilterWire, Utf16ThatDoesNotPairUpBecomesReplacementCharacters) {
    // Units are little-endian: D83D followed by DE00 is a valid pair and gives 4 bytes. A high
    // surrogate followed by 'A' becomes EF BF BD and keeps the 'A'. A lone low surrogate becomes
    // one replacement character.
    const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};   // U+1F600
    const uint8_t lone[] = {0x3D, 0xD8, 0x41, 0x00};   // high surrogate, 'A'
    const uint8_t lowFirst[] = {0x00, 0xDE};
    EXPECT_EQ(nv::Utf16LeToUtf8(pair), "\xF0\x9F\x98\x80");
    EXPECT_EQ(nv::Utf16LeToUtf8(lone), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(nv::Utf16LeToUtf8(lowFirst), "\xEF\xBF\xBD");
}

// Bytes 0 to 7 are zero, bytes 8 to 15 hold the id little-endian, and the bool goes to byte 16 as
// 1 or 0.
TEST(FilterWire, ReplyIsSeventeenBytesWithTheMessageId) {
    auto allow = nv::MakeScanReply(0x0102030405060708ull, true);
    const uint8_t expected[17] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1};
    EXPECT_EQ(std::memcmp(allow.data(), expected, 17), 0);
    EXPECT_EQ(nv::MakeScanReply(9, false)[16], 0);
}

// The command is 1036 bytes: word 1 at 0, word 0 at 4, and the record size 148 at 8. The record is
// copied at 12, with the hash at record offset 136 and the client id at 140. The remaining 876
// bytes after 160 are zero.
TEST(FilterWire, UserCommandCarriesTheRecordAtTwelve) {
    nv::UserRecord record = nv::MakeUserRecord(true, "S-1-5-21-1-2-3-1000", 0xA1B2C3D4, 0x1234, 777);
    auto command = nv::MakeUserCommand(record);
    ASSERT_EQ(command.size(), 1036u);
    uint32_t word = 0;
    std::memcpy(&word, command.data(), 4);
    EXPECT_EQ(word, 1u);
    std::memcpy(&word, command.data() + 4, 4);
    EXPECT_EQ(word, 0u);
    std::memcpy(&word, command.data() + 8, 4);
    EXPECT_EQ(word, 148u);
    EXPECT_EQ(std::memcmp(command.data() + 12, &record, 148), 0);
    std::memcpy(&word, command.data() + 12 + 136, 4);
    EXPECT_EQ(word, 0xA1B2C3D4u);
    EXPECT_EQ(command[12 + 140], 0x34);  // the client id's low byte
    for (size_t i = 12 + 148; i < command.size(); ++i) ASSERT_EQ(command[i], 0) << i;
}

}  // namespace
