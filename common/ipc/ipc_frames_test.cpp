#include "common/ipc/ipc_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nv::kIPCWriteMax;
using nv::MakeIPCFrame;

std::vector<std::string> Take(std::string_view bytes, std::size_t* thrownAway = nullptr) {
    std::vector<std::string> out;
    std::size_t away = nv::TakeIPCFrames(bytes, [&](std::string_view t) { out.emplace_back(t); });
    if (thrownAway != nullptr) *thrownAway = away;
    return out;
}

TEST(IPCFrames, ReaderTakesWholeFramesAndThrowsAwayTheRest) {
    using V = std::vector<std::string>;
    struct Case {
        std::string bytes;
        V messages;
        std::size_t thrownAway;
    } cases[] = {
        {"", {}, 0},
        {"@IPCS@a=1@IPCE@", {"a=1"}, 0},
        {"@IPCS@one@IPCE@@IPCS@two@IPCE@", {"one", "two"}, 0},
        {"@IPCS@@IPCE@", {""}, 0},
        {"@IPCS@line1\r\nline2\r\n@IPCE@", {"line1\r\nline2\r\n"}, 0},
        {"@IPCS@has @IPCS@ inside@IPCE@", {"has @IPCS@ inside"}, 0},
        // Not at a start marker: the rest of the read is thrown away.
        {"junk@IPCS@a@IPCE@", {}, 17},
        {"@IPCS@a@IPCE@junk@IPCS@b@IPCE@", {"a"}, 17},
        {"@IPCS@a@IPCE@\r\n", {"a"}, 2},
        // A frame without its end is not kept for the next read.
        {"@IPCS@a@IPCE@@IPCS@unfinished", {"a"}, 16},
        {"@IPCS@", {}, 6},
        {"@IPC", {}, 4},
        // The read counts up to its first NUL.
        {std::string("@IPCS@a@IPCE@\0@IPCS@b@IPCE@", 27), {"a"}, 14},
        {std::string("@IPCS@a\0b@IPCE@", 15), {}, 15},
    };
    for (const auto& c : cases) {
        std::size_t away = 99;
        EXPECT_EQ(Take(c.bytes, &away), c.messages) << c.bytes;
        EXPECT_EQ(away, c.thrownAway) << c.bytes;
    }
}

TEST(IPCFrames, TextsThatCannotBeFramedAreNamed) {
    EXPECT_EQ(nv::IPCTextProblem("type=login\r\nsid=S-1-5-18\r\n"), nullptr);
    EXPECT_EQ(nv::IPCTextProblem(""), nullptr);
    EXPECT_EQ(nv::IPCTextProblem("a@IPCS@b"), nullptr);
    EXPECT_EQ(nv::IPCTextProblem(std::string(nv::kIPCTextMax, 'x')), nullptr);
    EXPECT_NE(nv::IPCTextProblem(std::string(nv::kIPCTextMax + 1, 'x')), nullptr);
    EXPECT_NE(nv::IPCTextProblem("a@IPCE@b"), nullptr);
    EXPECT_NE(nv::IPCTextProblem(std::string("a\0b", 3)), nullptr);
    EXPECT_EQ(MakeIPCFrame(std::string(nv::kIPCTextMax, 'x')).size(), kIPCWriteMax);
}

// Queue frames of the given text lengths and return the chunks the writer sends.
std::vector<std::string> Drain(std::string queue) {
    std::vector<std::string> chunks;
    do {
        std::size_t dropped = 0;
        chunks.push_back(nv::NextIPCChunk(queue, &dropped));
        EXPECT_EQ(dropped, 0u);
        EXPECT_LE(chunks.back().size(), kIPCWriteMax);
    } while (!queue.empty());
    return chunks;
}

std::string Frames(const std::vector<std::size_t>& lengths) {
    std::string queue;
    char fill = 'a';
    for (std::size_t n : lengths) {
        queue += MakeIPCFrame(std::string(n, fill));
        fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
    }
    return queue;
}

TEST(IPCFrames, ChunksAreWholeFramesThatFitOneWrite) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::vector<std::size_t> chunkSizes;
    } cases[] = {
        {{}, {0}},
        {{5}, {17}},
        {{5, 7}, {36}},
        // 20 000 bytes of 1000-byte frames: 16 whole frames, then the rest.
        {std::vector<std::size_t>(20, 988), {16 * 1000, 4 * 1000}},
        // A frame that fills a write alone goes alone and holds up nothing behind it.
        {{nv::kIPCTextMax, 3}, {kIPCWriteMax, 15}},
        {{16370, 10, 10}, {16382, 44}},
        {{3, nv::kIPCTextMax, 3}, {15, kIPCWriteMax, 15}},
    };
    for (const auto& c : cases) {
        std::string queue = Frames(c.lengths);
        auto chunks = Drain(queue);
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& chunk : chunks) {
            sizes.push_back(chunk.size());
            joined += chunk;
            // Every chunk is read back as whole frames, nothing thrown away.
            std::size_t away = 99;
            Take(chunk, &away);
            EXPECT_EQ(away, 0u);
        }
        EXPECT_EQ(sizes, c.chunkSizes) << c.lengths.size() << " frames";
        EXPECT_EQ(joined, queue);
    }
}

TEST(IPCFrames, ChunksSplitAtFrameEndsEvenWhenTextsHoldTheStartMarker) {
    std::string text(10000, 'x');
    text.replace(9000, 6, "@IPCS@");  // a start marker inside the text, below the cut point
    std::string queue = MakeIPCFrame(text) + MakeIPCFrame(text);
    auto chunks = Drain(queue);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(Take(chunks[0]), std::vector<std::string>{text});
    EXPECT_EQ(Take(chunks[1]), std::vector<std::string>{text});
}

TEST(IPCFrames, OversizedFrontFrameIsDroppedNotStalled) {
    // Never queued by the transport; a queue that holds one must still move.
    std::string queue = "@IPCS@" + std::string(kIPCWriteMax, 'x') + "@IPCE@" + MakeIPCFrame("next");
    std::size_t dropped = 0;
    EXPECT_EQ(nv::NextIPCChunk(queue, &dropped), MakeIPCFrame("next"));
    EXPECT_EQ(dropped, kIPCWriteMax + 12);
    EXPECT_TRUE(queue.empty());
}

TEST(IPCFrames, LogTextShowsLineEnds) {
    EXPECT_EQ(nv::IPCLogText("type=login\r\nsid=x\r\n"), "type=login#13#10sid=x#13#10");
    EXPECT_EQ(nv::IPCLogText("plain"), "plain");
}

}  // namespace
