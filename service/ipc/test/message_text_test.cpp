// The message texts: reading values, the log-in's "clientPID", the exact answer texts and the
// driver's user record.
#include "service/ipc/message_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "service/ipc/user_record.h"

namespace {

// The text holds "sid" twice, so "S-1-5-18" shows that the first matching line wins. The value of
// "userDir" contains a second "=", which shows that only the first one splits key from value. An
// empty value and a missing key both give "", so the result cannot tell them apart.
TEST(MessageText, ValueOfTheFirstLineWithTheKey) {
    const std::string text = "type=login\r\nsid=S-1-5-18\r\nsid=second\r\nuserDir=C:\\a=b\r\nempty=\r\n";
    EXPECT_EQ(nv::MessageValue(text, "type"), "login");
    EXPECT_EQ(nv::MessageValue(text, "sid"), "S-1-5-18");
    EXPECT_EQ(nv::MessageValue(text, "userDir"), "C:\\a=b");  // split at the first "="
    EXPECT_EQ(nv::MessageValue(text, "empty"), "");
    EXPECT_EQ(nv::MessageValue(text, "missing"), "");
    EXPECT_EQ(nv::MessageValue(text, "SID"), "");  // keys are case-sensitive
    // Lone CR and LF end lines too; a line without "=" has no key.
    EXPECT_EQ(nv::MessageValue("a=1\nb=2\rc=3", "c"), "3");
    // A bare "type" line has no "=", so it is skipped and the lookup finds "x" on the next line.
    EXPECT_EQ(nv::MessageValue("type\r\ntype=x", "type"), "x");
}

// Only an exact, lower-case type value selects a kind; anything else, including a text with no
// type line, maps to Other.
TEST(MessageText, KindsOfTrayMessages) {
    struct Case {
        const char* text;
        nv::TrayMessageKind kind;
    } cases[] = {
        {"type=login\r\n", nv::TrayMessageKind::Login},
        {"type=question_answer\r\nanswer=protect", nv::TrayMessageKind::QuestionAnswer},
        {"type=logoff\r\nsid=x\r\ncid=0\r\n", nv::TrayMessageKind::Logoff},
        {"type=user_reload_settings", nv::TrayMessageKind::ReloadSettings},
        {"type=user_info", nv::TrayMessageKind::UserInfo},
        {"type=iddle_time", nv::TrayMessageKind::IdleTime},
        {"logoff\r\n", nv::TrayMessageKind::Other},  // the transport's farewell has no type line
        {"type=LOGIN", nv::TrayMessageKind::Other},
        {"", nv::TrayMessageKind::Other},
    };
    // The text is streamed on failure so the output names the failing case.
    for (const auto& c : cases) EXPECT_EQ(nv::KindOfTrayMessage(c.text), c.kind) << c.text;
}

// Each case builds a full log-in with LoginText, so only clientPID varies. The accepted range is
// that of int32_t: 2147483647 passes while 2147483648 and -2147483649 fail. A leading "+" is
// taken, but whitespace, a hex prefix, a lone sign, trailing letters and overflow are refused.
TEST(MessageText, LoginNeedsADecimalClientPid) {
    struct Case {
        const char* pid;
        bool valid;
        int32_t value;
    } cases[] = {
        {"1234", true, 1234},        {"0", true, 0},         {"-7", true, -7},
        {"+7", true, 7},             {"2147483647", true, 2147483647},
        {"2147483648", false, 0},    {"-2147483649", false, 0},
        {"", false, 0},              {"12a", false, 0},      {" 12", false, 0},
        {"0x10", false, 0},          {"-", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        std::string why;
        auto login = nv::ParseLogin(nv::LoginText("S-1-5-18", "C:\\Users\\x", c.pid), &why);
        ASSERT_EQ(login.has_value(), c.valid) << c.pid;
        if (c.valid) {
            EXPECT_EQ(login->clientPid, c.value);
            EXPECT_EQ(login->sid, "S-1-5-18");
            EXPECT_EQ(login->userDir, "C:\\Users\\x");
        } else {
            // A refusal gives its reason through the out-parameter, and that reason must name the
            // offending key.
            EXPECT_NE(why.find("clientPID"), std::string::npos);
        }
    }
    // ParseLogin is also callable without the reason argument.
    EXPECT_FALSE(nv::ParseLogin("type=login\r\nsid=S-1-5-18\r\n"));  // no clientPID at all
}

// The comparison is exact: any change of case or any surrounding space makes the answer not deny.
TEST(MessageText, OnlyLowerCaseProtectDenies) {
    struct Case {
        const char* answer;
        bool deny;
    } cases[] = {{"protect", true}, {"Protect", false}, {"PROTECT", false}, {"ignore", false},
                 {"", false},       {"protect ", false}, {" protect", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(nv::AnswerDenies(nv::AnswerText("0", "S-1-5-18", "1", c.answer)), c.deny) << c.answer;
    }
    // A text with no answer line does not deny either.
    EXPECT_FALSE(nv::AnswerDenies("type=question_answer\r\ncid=0"));
}

// The flag picks the status, "ok" for true and "dberror" for false, and the cid is written in
// decimal, so 12 stays "12".
TEST(MessageText, LoginAnswerHasNoFinalLineEnd) {
    EXPECT_EQ(nv::LoginAnswerText(true, 0, "RSSC_CServer2_A8C0"),
              "type=login_answer\r\nstatus=ok\r\ncid=0\r\nserverName=RSSC_CServer2_A8C0");
    EXPECT_EQ(nv::LoginAnswerText(false, 12, "RSSC_CServer2_0"),
              "type=login_answer\r\nstatus=dberror\r\ncid=12\r\nserverName=RSSC_CServer2_0");
}

// The suffix is the argument in upper-case hex without leading zeros. 43200 gives A8C0, and 86399,
// the last second of a day, gives 1517F, so the current name has one to five hex digits.
TEST(MessageText, ServerNameIsUpperCaseHexOfTheSecondsOfTheDay) {
    EXPECT_EQ(nv::ServerNameText(0), "RSSC_CServer2_0");
    EXPECT_EQ(nv::ServerNameText(43200), "RSSC_CServer2_A8C0");
    EXPECT_EQ(nv::ServerNameText(86399), "RSSC_CServer2_1517F");
    EXPECT_TRUE(std::regex_match(nv::CurrentServerName(), std::regex("RSSC_CServer2_[0-9A-F]{1,5}")));
}

TEST(MessageText, TrayMessagesAsTheTraySendsThem) {
    // Log-in and logoff texts end with CR LF, while the answer text, like the login answer, does
    // not.
    EXPECT_EQ(nv::LoginText("S-1", "C:\\u", "42"), "type=login\r\nsid=S-1\r\nuserDir=C:\\u\r\nclientPID=42\r\n");
    EXPECT_EQ(nv::AnswerText("0", "S-1", "7", "ignore"),
              "type=question_answer\r\ncid=0\r\nsid=S-1\r\nqid=7\r\nanswer=ignore");
    EXPECT_EQ(nv::LogoffText("S-1", "3"), "type=logoff\r\nsid=S-1\r\ncid=3\r\n");
}

TEST(UserRecord, LayoutOfTheDriver) {
    // The record is copied into raw bytes and its words are put together little-endian by hand, so
    // the test checks the driver's byte layout and does not trust the struct's own view of it.
    nv::UserRecord r = nv::MakeUserRecord(true, "S-1-5-18", 0xA1B2C3D4u, 0x1234, 4321);
    unsigned char bytes[148];
    std::memcpy(bytes, &r, sizeof bytes);
    auto word = [&](int at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(4), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 8)), "S-1-5-18");
    // Every byte from the end of the SID up to offset 136 must be zero, because the field is
    // zero-padded text.
    for (int i = 8 + 8; i < 136; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(word(136), 0xA1B2C3D4u);
    // cid 0x1234 keeps only its low byte, 0x34, and the three padding bytes stay zero.
    EXPECT_EQ(bytes[140], 0x34);  // the cid's low byte
    EXPECT_EQ(bytes[141] | bytes[142] | bytes[143], 0);
    EXPECT_EQ(word(144), 4321u);
}

TEST(UserRecord, SidNeverWrittenPastItsField) {
    // The lengths straddle the field: 126 and 127 fit whole, while 128, 129 and 1000 are cut to
    // 127 bytes, and byte 127 stays the terminating zero.
    for (std::size_t length : {126u, 127u, 128u, 129u, 1000u}) {
        std::string sid(length, 'S');
        nv::UserRecord r = nv::MakeUserRecord(false, sid, 1, 0, 0);
        EXPECT_EQ(r.sidLength, std::min<std::size_t>(length, 127));
        EXPECT_EQ(r.sid[127], '\0');
        EXPECT_EQ(nv::RecordSid(r), sid.substr(0, 127));
        EXPECT_EQ(r.userHash, 1u);  // the field after the SID is untouched
    }
}

}  // namespace
