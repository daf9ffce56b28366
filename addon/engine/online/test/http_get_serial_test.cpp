/*
 * Runs the HTTP layer against a loopback server: DownloadText's form POST, status and offline
 * handling, the watchdog, the text time-out and size limit, resumed, restarted and failed file
 * downloads, truncation, progress steps and the named progress mutex. The fixture forces the
 * network state to online for each test and lifts the override afterwards; TempRoot gives each
 * test its own folder.
 */
#include "addon/engine/online/http_get_serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/online/rating_client.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/net/network.h"
#include "platform/net/test_server.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace mrg;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Request;

Reply Body(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    // The reason phrase is "OK" only for 200; a status changed after the call keeps the phrase
    // already set.
    r.reason = status == 200 ? "OK" : "Other";
    r.body = std::move(body);
    return r;
}

std::string ReadAll(const fs::path& f) {
    // Binary mode, so the bytes compare exactly.
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HttpGetSerialTest : public ::testing::Test {
protected:
    void SetUp() override { win::SetNetworkStateOverride(true); }
    // Lifting the override gives back the real network test, so no state leaks into other tests.
    void TearDown() override { win::SetNetworkStateOverride(std::nullopt); }
    nvtest::TempRoot root_;
};

TEST_F(HttpGetSerialTest, DownloadTextPostsTheQueryAsFormData) {
    LoopbackServer server([](const Request&) { return Body("<x/>"); });
    std::string text;
    // The URL is split at the first "?": the target loses the query, and the rest, "CU=abc@", is
    // posted unchanged as the body.
    EXPECT_TRUE(DownloadText(server.Url("/mrg.asmx/GetGoogleInfoCU?CU=abc@"), text, true));
    EXPECT_EQ(text, "<x/>");
    auto q = server.Requests().at(0);
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/mrg.asmx/GetGoogleInfoCU");
    EXPECT_EQ(q.body, "CU=abc@");
    EXPECT_EQ(q.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(q.Header("User-Agent"), "Pellmoor HTTPGet");

    // Without bodyFromQuery the query stays in a plain GET's target.
    EXPECT_TRUE(DownloadText(server.Url("/plain?x=1"), text, false));
    EXPECT_EQ(server.Requests().at(1).method, "GET");
    EXPECT_EQ(server.Requests().at(1).target, "/plain?x=1");
}

TEST_F(HttpGetSerialTest, OtherStatusesFailButHandOverTheBody) {
    LoopbackServer server([](const Request&) { return Body("gone", 404); });
    mrgtest::LogCapture log;
    std::string text;
    // A 404 returns false yet still fills text with the body.
    EXPECT_FALSE(DownloadText(server.Url("/x"), text, false));
    EXPECT_EQ(text, "gone");
    EXPECT_TRUE(log.Has("answered status 404")) << log.All();
}

TEST_F(HttpGetSerialTest, OfflineMakesNoRequest) {
    LoopbackServer server([](const Request&) { return Body("x"); });
    win::SetNetworkStateOverride(false);
    mrgtest::LogCapture log;
    // The stale "old" is cleared even though no request is made.
    std::string text = "old";
    EXPECT_FALSE(DownloadText(server.Url("/x"), text, false));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(DownloadFile(server.Url("/f"), root_.path() / "f.bin", false));
    EXPECT_FALSE(fs::exists(root_.path() / "f.bin"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(log.Has("offline, no request")) << log.All();
}

TEST_F(HttpGetSerialTest, TheWatchdogEndsAnUnansweredRequest) {
    LoopbackServer server([](const Request&) {
        Reply r;
        // The server takes the request and never answers; only the 300 ms watchdog ends the
        // exchange.
        r.silent = true;
        return r;
    });
    mrgtest::LogCapture log;
    THTTPGetSerial get;
    get.url = server.Url("/slow");
    get.watchdogMs = 300;
    std::string text;
    EXPECT_FALSE(get.GetText(text));
    EXPECT_TRUE(get.watchdogFired);
    EXPECT_EQ(get.error, win::HttpError::TimedOut);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(log.Has("no answer within 300 ms")) << log.All();
}

// The rule as the service contract states it, with the real 15-second watchdog.
TEST_F(HttpGetSerialTest, AServerSilentForFifteenSecondsFailsDownloadText) {
    // Lasts about fifteen seconds, the real watchdog's length.
    LoopbackServer server([](const Request&) {
        Reply r;
        r.silent = true;
        return r;
    });
    std::string text;
    EXPECT_FALSE(DownloadText(server.Url("/mrg.asmx/GetWhoisCU?CU=x"), text, true));
    EXPECT_TRUE(text.empty());
}

TEST_F(HttpGetSerialTest, ATricklingTextAnswerIsCutOff) {
    LoopbackServer server([](const Request&) {
        Reply r = Body(std::string(200, 't'));
        // 200 bytes at one byte per 20 ms would take about 4 s; the 500 ms text time-out ends it
        // first and the partial text is discarded.
        r.chunkBytes = 1;
        r.delayBetweenMs = 20;
        return r;
    });
    mrgtest::LogCapture log;
    THTTPGetSerial get;
    get.url = server.Url("/trickle");
    get.textTimeoutMs = 500;
    std::string text;
    EXPECT_FALSE(get.GetText(text));
    EXPECT_EQ(get.error, win::HttpError::TimedOut);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(log.Has("timed out")) << log.All();
}

TEST_F(HttpGetSerialTest, OversizedTextAnswersAreRefused) {
    LoopbackServer server([](const Request&) { return Body(std::string(100000, 'x')); });
    mrgtest::LogCapture log;
    THTTPGetSerial get;
    get.url = server.Url("/big");
    // 100000 bytes against a 50000-byte limit gives TooLarge.
    get.maxTextBytes = 50000;
    std::string text;
    EXPECT_FALSE(get.GetText(text));
    EXPECT_EQ(get.error, win::HttpError::TooLarge);
    EXPECT_TRUE(log.Has("answer too large")) << log.All();
}

TEST_F(HttpGetSerialTest, FilesResumeRestartAndVanishOnErrors) {
    const std::string whole = std::string(5000, 'a') + std::string(5000, 'b');
    std::atomic<bool> honourRange{true};
    LoopbackServer server([&](const Request& q) {
        if (q.target == "/missing") return Body("no", 404);
        const std::string range = q.Header("Range");
        if (honourRange && range.rfind("bytes=", 0) == 0) {
            // stoul stops at the "-", so "bytes=5000-" yields 5000.
            Reply r = Body(whole.substr(std::stoul(range.substr(6))));
            r.status = 206;
            return r;
        }
        return Body(whole);
    });
    const fs::path file = root_.path() / "dl" / "sub" / "data.bin";
    fs::create_directories(file.parent_path());
    {
        // The first 5000 bytes are already there, so the resumed request asks for bytes=5000- and
        // the 206 reply completes the file.
        std::ofstream(file, std::ios::binary) << whole.substr(0, 5000);
    }
    EXPECT_TRUE(DownloadFile(server.Url("/data"), file, true));
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=5000-");
    EXPECT_EQ(ReadAll(file), whole);

    // A server that ignores the range: the file starts anew instead of doubling its head.
    honourRange = false;
    {
        // The 200 reply carries all 10000 bytes; appending them to the 3000 already there would
        // leave 13000.
        std::ofstream(file, std::ios::binary) << whole.substr(0, 3000);
    }
    EXPECT_TRUE(DownloadFile(server.Url("/data"), file, true));
    EXPECT_EQ(ReadAll(file), whole);

    // No resume: a fresh file in a folder that did not exist.
    const fs::path fresh = root_.path() / "new" / "folder" / "f.bin";
    // Both missing parent folders are created.
    EXPECT_TRUE(DownloadFile(server.Url("/data"), fresh, false));
    EXPECT_EQ(ReadAll(fresh), whole);

    // The 404 removes the file the previous download made.
    EXPECT_FALSE(DownloadFile(server.Url("/missing"), fresh, false));
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(HttpGetSerialTest, ATruncatedFileIsNotASuccess) {
    LoopbackServer server([](const Request&) {
        Reply r = Body(std::string(10000, 'z'));
        // The connection ends after 4000 of the 10000 bytes; the call must fail and log something.
        r.stopAfterBytes = 4000;
        return r;
    });
    mrgtest::LogCapture log;
    const fs::path file = root_.path() / "cut.bin";
    EXPECT_FALSE(DownloadFile(server.Url("/cut"), file, false));
    EXPECT_FALSE(log.All().empty());
}

TEST_F(HttpGetSerialTest, ProgressComesInGrowingChunksWithinTheBound) {
    const size_t size = 1000000;
    LoopbackServer server([size](const Request&) { return Body(std::string(size, 'p')); });
    std::vector<uint64_t> seen;
    int token = 0;
    void* seenData = nullptr;
    THTTPGetSerial get;
    get.url = server.Url("/big");
    get.progress = [&](uint64_t got, uint64_t expected, void* data) {
        EXPECT_EQ(expected, size);
        seen.push_back(got);
        seenData = data;
    };
    // The pointer given as progressData comes back unchanged in each callback.
    get.progressData = &token;
    const fs::path file = root_.path() / "big.bin";
    ASSERT_TRUE(get.GetFile(file));
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(seenData, &token);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), THTTPGetSerial::kFirstChunk);
    EXPECT_EQ(seen.back(), size);
    // With 1000000 bytes, size / 10 is 100000, so the bound below comes to 65537 bytes per step
    // here.
    uint64_t before = 0;
    for (uint64_t s : seen) {
        EXPECT_LE(s - before, THTTPGetSerial::kMaxChunk);  // bound: min(64 KiB + 1, size / 10)
        before = s;
    }
}

TEST_F(HttpGetSerialTest, ABusyProgressMutexSkipsTheCallbackNotTheDownload) {
    LoopbackServer server([](const Request&) { return Body(std::string(100000, 'm')); });
    const std::string name = "MRG_ProgressTest";
    win::Mutex held(name);
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        win::Mutex mine(name);
        mine.Wait(win::kInfinite);
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mine.Release();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The loop above waits until the other thread owns the mutex, so the first run is sure to meet
    // it busy.
    int calls = 0;
    auto run = [&] {
        THTTPGetSerial get;
        get.url = server.Url("/p");
        get.progressMutex = name;
        get.progress = [&calls](uint64_t, uint64_t, void*) { ++calls; };
        return get.GetFile(root_.path() / "p.bin");
    };
    // The download succeeds with no callback while the mutex is held elsewhere; after the release
    // the same run gets callbacks.
    EXPECT_TRUE(run());
    EXPECT_EQ(calls, 0);
    release = true;
    holder.join();
    EXPECT_TRUE(run());
    EXPECT_GT(calls, 0);
}

}  // namespace
