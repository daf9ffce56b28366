// The protocol's messages as Chromium sent them (recorded from a real session): kinds, ids,
// sessions and errors; and the NUL framing, however the bytes arrive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/browser/cdp_message.h"

namespace {

using win::cdp::FrameSplitter;
using win::cdp::Json;
using win::cdp::Message;
using win::cdp::ParseMessage;

// Reads the recording one message per line and skips empty lines; a missing file gives no lines,
// which the size assertion reports.
std::vector<std::string> RecordedSession() {
    std::ifstream in(std::string(NV_CDP_RECORDED) + "/../test/recorded_session.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// ASSERT_TRUE stops at the first line that does not parse and prints it.
TEST(CdpMessage, RecordedSessionParsesIntoRepliesEventsAndErrors) {
    auto lines = RecordedSession();
    ASSERT_GT(lines.size(), 20u) << "the recorded session is missing";
    int replies = 0, events = 0, errors = 0;
    for (const auto& line : lines) {
        auto message = ParseMessage(line);
        ASSERT_TRUE(message) << line;
        switch (message->kind) {
            case Message::Kind::Reply: ++replies; EXPECT_GT(message->id, 0); break;
            case Message::Kind::Event: ++events; EXPECT_TRUE(message->payload.is_object()); break;
            // The recording holds exactly one error, and its text must come through unchanged.
            case Message::Kind::Error: ++errors; EXPECT_EQ(message->errorText, "'No.such' wasn't found"); break;
        }
    }
    EXPECT_GT(replies, 5);
    EXPECT_GT(events, 10);
    EXPECT_EQ(errors, 1);
}

// Checks only the first Fetch.requestPaused and returns; reaching the end without one fails.
TEST(CdpMessage, PausedRequestKeepsItsSessionFrameAndAddress) {
    for (const auto& line : RecordedSession()) {
        auto message = ParseMessage(line);
        if (!message || message->method != "Fetch.requestPaused") continue;
        EXPECT_EQ(message->sessionId.size(), 32u);
        EXPECT_FALSE(message->payload.value("frameId", "").empty());
        // rfind at position 0 is a prefix test: the paused request must go to the loopback
        // address.
        EXPECT_EQ(message->payload["request"].value("url", "").rfind("http://127.0.0.1:", 0), 0u);
        EXPECT_EQ(message->payload.value("resourceType", ""), "Document");
        return;
    }
    FAIL() << "no Fetch.requestPaused in the recorded session";
}

TEST(CdpMessage, TextsThatAreNoMessagesAreRefused) {
    // The cases are non-objects, an empty object, a string id, an id with neither result nor
    // error, an empty or non-string method, an unterminated object and a fractional id.
    const char* cases[] = {"", "null", "[]", "\"text\"", "{}", "{\"id\":\"1\",\"result\":{}}", "{\"id\":1}",
                           "{\"method\":\"\"}", "{\"method\":7}", "{\"id\":1,\"result\":{}", "{\"id\":1.5,\"result\":{}}"};
    for (const char* text : cases) EXPECT_FALSE(ParseMessage(text)) << text;
}

TEST(CdpMessage, AnEventWithoutParametersGetsAnEmptyObject) {
    auto message = ParseMessage(R"({"method":"Page.frameResized"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, Message::Kind::Event);
    EXPECT_TRUE(message->payload.is_object());
    // Absent params become an empty object, not null, so callers can read fields without a type
    // check.
    EXPECT_TRUE(message->payload.empty());
}

TEST(CdpMessage, CommandsCarryTheSessionOnlyWhenGiven) {
    // With a null payload and an empty session, the command holds only id and method; comparing
    // whole objects proves no other key appears.
    auto browserLevel = Json::parse(win::cdp::FormatCommand(3, "Target.getTargets", Json(), ""));
    EXPECT_EQ(browserLevel, Json({{"id", 3}, {"method", "Target.getTargets"}}));
    auto tabLevel = Json::parse(win::cdp::FormatCommand(4, "Page.navigate", {{"url", "http://a/"}}, "S1"));
    EXPECT_EQ(tabLevel, Json({{"id", 4}, {"method", "Page.navigate"}, {"params", {{"url", "http://a/"}}}, {"sessionId", "S1"}}));
}

TEST(CdpMessage, BrokenUtf8FromAPageStillMakesACommand) {
    // The bytes 0xFF 0xFE are not UTF-8, yet the text must still parse. Only the leading "a" is
    // compared, since what the bad bytes become is left open.
    const std::string text = win::cdp::FormatCommand(1, "Runtime.evaluate", {{"expression", std::string("a\xff\xfe")}}, "");
    auto parsed = Json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed["params"]["expression"].get<std::string>().substr(0, 1), "a");
}

TEST(CdpFrames, TheStreamSplitsAlikeInEveryChunking) {
    auto lines = RecordedSession();
    std::string stream;
    for (const auto& line : lines) stream += line + '\0';
    // Chunk 1 splits every message and NUL apart, 7 cuts at shifting offsets, and 4096 and the
    // whole stream put many messages into one call. Each must give the same lines with nothing
    // left pending.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
        FrameSplitter splitter;
        std::vector<std::string> frames;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            ASSERT_TRUE(splitter.Append(std::string_view(stream).substr(at, chunk), frames));
        }
        EXPECT_EQ(frames, lines) << "chunks of " << chunk;
        EXPECT_EQ(splitter.Pending(), 0u);
    }
}

TEST(CdpFrames, AMessageBeyondTheLimitIsRefused) {
    // With a 16-byte limit, the 8-byte first message fits. The 20 bytes that follow without a NUL
    // pass the limit; && skips the second call if the first refuses, so either Append may be the
    // one that fails.
    FrameSplitter splitter(16);
    std::vector<std::string> frames;
    EXPECT_TRUE(splitter.Append(std::string("{\"id\":1}") + '\0', frames));
    EXPECT_FALSE(splitter.Append(std::string(10, 'a'), frames) && splitter.Append(std::string(10, 'b'), frames));
    EXPECT_EQ(frames.size(), 1u);
}

}  // namespace

// Covers one and two padding characters, NUL and high bytes, and refusal of missing padding,
// padding inside or before the data, too much padding and a trailing newline.
TEST(CdpMessage, Base64OfBinaryDataDecodesAndBrokenTextIsRefused) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"TQ==", std::string("M")},
        {"TWE=", std::string("Ma")},
        {"TWFu", std::string("Man")},
        {"AP8A", std::string("\0\xff\0", 3)},
        {"TWF", std::nullopt},
        {"TW=u", std::nullopt},
        {"T===", std::nullopt},
        {"TWFu\n", std::nullopt},
        {"=WFu", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::cdp::DecodeBase64(c.text), c.bytes) << c.text;
        // Only decodable cases are encoded back, checking that the encoder pads exactly as the
        // decoder demands.
        if (c.bytes) {
            EXPECT_EQ(win::cdp::EncodeBase64(*c.bytes), c.text);
        }
    }
}
