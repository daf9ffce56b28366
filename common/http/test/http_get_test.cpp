/*
 * These tests drive THTTPGet, a single request object configured through public fields (url,
 * target, request mode, post data, headers, settings, time-out) and run synchronously by Run().
 * Loopback servers script each reply. Results come back in httpStatus, errorCode and contentType,
 * in the text stored in the target, and through the onProgress and onDone callbacks. The cases
 * cover the headers sent, the status rule for reading a body, resuming with Range, the two HEAD
 * modes, proxies with and without a port, cancelling from a callback or from another thread, cut
 * or stalled bodies, and failures before any answer.
 */
#include "common/http/http_get.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/test_server.h"
#include "testing/wait_for.h"

namespace {

using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Request;
using nettest::TextReply;
using nv::THTTPGet;
using nv::THTTPRequestMode;
using nv::THTTPTextTarget;

// The target is kept as a pointer, so it has to outlive Run.
void Aim(THTTPGet& get, THTTPTextTarget& target, std::string url) {
    get.url = std::move(url);
    get.target = &target;
}

// A body sent in pieces with pauses between them, so that a test can act while it flows.
Reply Trickle(size_t bytes, size_t piece, int pauseMs) {
    // For example, Trickle(400000, 20000, 30) sends 20 pieces 30 ms apart, which leaves time to
    // cancel while the body flows.
    Reply r = TextReply(std::string(bytes, 'q'));
    r.chunkBytes = piece;
    r.delayBetweenMs = pauseMs;
    return r;
}

TEST(THTTPGet, GetWritesTheBodyIntoTheTargetAndReportsProgressAndDone) {
    // 300000 bytes is large enough that progress has to be reported several times.
    LoopbackServer server([](const Request&) { return TextReply(std::string(300000, 'b'), "text/xml"); });
    THTTPGet get;
    THTTPTextTarget target;
    Aim(get, target, server.Url("/version.xml?x=1"));
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    int done = 0;
    get.onProgress = [&](THTTPGet& g, uint64_t at, uint64_t total) {
        EXPECT_EQ(&g, &get);
        progress.emplace_back(at, total);
    };
    get.onDone = [&](THTTPGet&) { ++done; };

    ASSERT_TRUE(get.Run()) << get.errorCode;
    EXPECT_TRUE(get.Finished());
    EXPECT_EQ(get.errorCode, 0);
    EXPECT_EQ(get.httpStatus, 200);
    EXPECT_EQ(get.contentType, "text/xml");
    EXPECT_EQ(target.Text(), std::string(300000, 'b'));
    ASSERT_GE(progress.size(), 3u);  // before the body, after each chunk, once more at the end
    // The first report comes before any body byte, with the total taken from the answer's length.
    EXPECT_EQ(progress.front(), std::make_pair(uint64_t{0}, uint64_t{300000}));
    EXPECT_EQ(progress.back(), std::make_pair(uint64_t{300000}, uint64_t{300000}));
    for (size_t i = 1; i < progress.size(); ++i) {
        // No step between two reports may exceed kChunkBytes, and the position never goes
        // backwards.
        EXPECT_LE(progress[i].first - progress[i - 1].first, THTTPGet::kChunkBytes);
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    }
    EXPECT_EQ(done, 1);

    const auto asked = server.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].target, "/version.xml?x=1");
    EXPECT_EQ(asked[0].Header("User-Agent"), "Quillon HTTPGet");
    EXPECT_EQ(asked[0].Header("Accept"), "*/*");
    EXPECT_EQ(asked[0].Header("Cache-Control"), "no-cache");  // the reload flag
    // A GET without post data, a content type or extra headers sends no Content-Type.
    EXPECT_EQ(asked[0].Header("Content-Type"), "");
    EXPECT_EQ(asked[0].Header("Range"), "");
}

TEST(THTTPGet, AnAnswerWithoutContentLengthIsErrorFiveAndLeavesTheTarget) {
    LoopbackServer server([](const Request&) {
        Reply r = TextReply("no length here");
        r.sendLength = false;
        return r;
    });
    THTTPGet get;
    THTTPTextTarget target;
    // The target is filled beforehand to show that a failed answer leaves it as it was.
    target.Write("kept");
    Aim(get, target, server.Url("/x"));
    EXPECT_FALSE(get.Run());
    EXPECT_EQ(get.errorCode, nv::kHttpNoContentLength);
    EXPECT_EQ(get.httpStatus, 200);
    EXPECT_EQ(target.Text(), "kept");
    EXPECT_TRUE(get.Finished());
}

// Only answers from 200 up to 300 carry a body; every other one is false without reading it.
TEST(THTTPGet, TheStatusDecidesWhetherTheBodyIsRead) {
    struct Case {
        int status;
        bool whole;
    } cases[] = {{200, true}, {203, true}, {300, true}, {304, false}, {404, false}, {500, false}, {201, true}};
    for (const Case& c : cases) {
        LoopbackServer server([&c](const Request&) {
            Reply r = TextReply("the body");
            r.status = c.status;
            r.reason = "Whatever";
            return r;
        });
        THTTPGet get;
        THTTPTextTarget target;
        Aim(get, target, server.Url("/s"));
        EXPECT_EQ(get.Run(), c.whole) << c.status;
        EXPECT_EQ(get.httpStatus, c.status);
        // A non-2xx answer is not a transport error, so errorCode stays 0 even when Run is false.
        EXPECT_EQ(get.errorCode, 0) << c.status;
        EXPECT_EQ(target.Text(), c.whole ? "the body" : "") << c.status;
    }
}

// Answers that libcurl reads in its own way: a header block ended by a line that only
// begins with CR (the status must still be seen before any body), and "Content-Length :0",
// which is no length header for libcurl (it reads up to the close). No body is stored.
TEST(THTTPGet, OddAnswersAreCheckedBeforeAnyBodyIsStored) {
    struct Case {
        std::string raw;
        int status, error;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r?\nnot found", 404, 0},
        {"HTTP/1.0 200 OK\r\ncontent-length :0\r\n\r\nbody after all", 200, nv::kHttpNoContentLength},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&c](const Request&) {
            Reply r;
            r.raw = c.raw;
            return r;
        });
        THTTPGet get;
        THTTPTextTarget target;
        Aim(get, target, server.Url("/odd"));
        EXPECT_FALSE(get.Run()) << c.raw;
        EXPECT_EQ(get.httpStatus, c.status) << c.raw;
        EXPECT_EQ(get.errorCode, c.error) << c.raw;
        // In neither case may the body bytes reach the target.
        EXPECT_EQ(target.Text(), "") << c.raw;
    }
}

TEST(THTTPGet, PostSendsTheContentTypeAndTheExtraHeaderLines) {
    LoopbackServer server([](const Request&) { return TextReply("ok"); });
    // The cases show that requestContentType works with or without the "Content-Type:" prefix,
    // that extra header lines alone still bring the form type, and that an empty postData makes
    // the request a GET.
    struct Case {
        std::string post, type, extra;
        std::string method, sentType;
    } cases[] = {
        {"a=1&b=2", "", "", "POST", "application/x-www-form-urlencoded"},
        {"<x/>", "Content-Type: text/xml", "X-One: 1\r\nX-Two: 2\r\n", "POST", "text/xml"},
        {"", "", "X-One: 1", "GET", "application/x-www-form-urlencoded"},
        {"", "text/plain", "", "GET", "text/plain"},
    };
    for (const Case& c : cases) {
        THTTPGet get;
        THTTPTextTarget target;
        Aim(get, target, server.Url("/report"));
        get.postData = c.post;
        get.requestContentType = c.type;
        get.extraHeaders = c.extra;
        get.referrer = "http://ref.example/";
        // An empty user agent sends no User-Agent header at all.
        get.userAgent = "";
        EXPECT_TRUE(get.Run()) << c.post;
        const Request q = server.Requests().back();
        EXPECT_EQ(q.method, c.method);
        EXPECT_EQ(q.body, c.post);
        EXPECT_EQ(q.Header("Content-Type"), c.sentType);
        EXPECT_EQ(q.Header("X-One"), c.extra.empty() ? "" : "1");
        EXPECT_EQ(q.Header("Referer"), "http://ref.example/");
        EXPECT_EQ(q.Header("User-Agent"), "");
    }
}

TEST(THTTPGet, TheCacheFlagAndAcceptTypesAndServerCredentialsGoIntoTheRequest) {
    LoopbackServer server([](const Request&) { return TextReply("ok"); });
    THTTPGet get;
    get.url = server.Url("/c");
    get.useCache = true;
    get.acceptTypes = "text/xml";
    nv::THTTPSettings settings;
    settings.serverUser = "user";
    settings.serverPassword = "pass";
    get.SetSettings(&settings);
    EXPECT_TRUE(get.Run());  // no target: the body is counted only
    const Request q = server.Requests().at(0);
    // With useCache set, no Cache-Control header is sent.
    EXPECT_EQ(q.Header("Cache-Control"), "");
    EXPECT_EQ(q.Header("Accept"), "text/xml");
    EXPECT_EQ(q.Header("Authorization"), "Basic dXNlcjpwYXNz");  // user:pass

    // Passing nullptr returns to default settings, so the second request goes out without
    // credentials.
    get.SetSettings(nullptr);
    EXPECT_EQ(get.Settings().serverUser, "");
    EXPECT_TRUE(get.Run());
    EXPECT_EQ(server.Requests().at(1).Header("Authorization"), "");
}

// The proxy is the server, plus ":" and the port when a port is set; a server that names
// its own port is used alone, and one without any port is reached on port 80.
TEST(THTTPGet, AProxyCarriesTheRequestWithOrWithoutAPort) {
    LoopbackServer target([](const Request&) { return TextReply("direct"); });
    LoopbackServer proxy([](const Request&) { return TextReply("via proxy"); });
    // The proxy's own port is used in both spellings, and the target server must never be reached.
    const std::string port = std::to_string(proxy.Port());
    struct Case {
        std::string server, port;
    } cases[] = {{"127.0.0.1", port}, {"127.0.0.1:" + port, ""}};
    for (const Case& c : cases) {
        nv::THTTPSettings settings;
        settings.proxyServer = c.server;
        settings.proxyPort = c.port;
        settings.proxyUser = "puser";
        settings.proxyPassword = "ppass";
        THTTPGet get;
        THTTPTextTarget body;
        get.SetSettings(&settings);
        Aim(get, body, target.Url("/page"));
        ASSERT_TRUE(get.Run()) << c.server << " error " << get.errorCode;
        EXPECT_EQ(body.Text(), "via proxy");
    }
    const auto asked = proxy.Requests();
    ASSERT_EQ(asked.size(), 2u);
    for (const Request& q : asked) {
        // Through a proxy the request line carries the full URL instead of just the path.
        EXPECT_EQ(q.target, target.Url("/page"));
        EXPECT_EQ(q.Header("Proxy-Authorization"), "Basic cHVzZXI6cHBhc3M=");  // puser:ppass
    }
    EXPECT_TRUE(target.Requests().empty());
}

TEST(THTTPGet, AProxyWithoutAnyPortIsReachedOnPort80) {
    // A loopback address of this test's own, so that port 80 is free whatever else runs.
    const std::string address = "127.77." + std::to_string(::getpid() % 250 + 1) + ".80";
    std::unique_ptr<LoopbackServer> proxy;
    try {
        // Binding port 80 may throw, and the catch turns that into a test failure that says why.
        proxy = std::make_unique<LoopbackServer>([](const Request&) { return TextReply("via proxy"); }, address, 80);
    } catch (const std::exception& e) {
        FAIL() << "this test listens on port 80 and must run as root: " << e.what();
    }
    nv::THTTPSettings settings;
    settings.proxyServer = address;
    THTTPGet get;
    THTTPTextTarget body;
    get.SetSettings(&settings);
    // The .invalid host can only be reached through the proxy.
    Aim(get, body, "http://updates.invalid/nv/version.xml");
    ASSERT_TRUE(get.Run()) << get.errorCode;
    EXPECT_EQ(body.Text(), "via proxy");
    ASSERT_EQ(proxy->Requests().size(), 1u);
    EXPECT_EQ(proxy->Requests()[0].target, "http://updates.invalid/nv/version.xml");
}

TEST(THTTPGet, ResumeAsksForTheRestWithRange) {
    const std::string whole = "0123456789abcdefghij";
    LoopbackServer server([&whole](const Request& q) { return nettest::RangeReply(q, whole); });
    nv::THTTPSettings settings;
    settings.resume = true;
    THTTPGet get;
    THTTPTextTarget target;
    // Ten bytes are already in the target, so resume asks from offset 10 and progress starts at
    // (10, 20).
    target.Write("0123456789");
    get.SetSettings(&settings);
    Aim(get, target, server.Url("/f.cab"));
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    get.onProgress = [&](THTTPGet&, uint64_t at, uint64_t total) { progress.emplace_back(at, total); };
    ASSERT_TRUE(get.Run()) << get.errorCode;
    // 206 is the partial answer, and its bytes are appended behind the ten already held.
    EXPECT_EQ(get.httpStatus, 206);
    EXPECT_EQ(target.Text(), whole);
    EXPECT_EQ(server.Requests().at(0).Header("Range"), "bytes=10-");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(uint64_t{10}, uint64_t{20}));
    EXPECT_EQ(progress.back(), std::make_pair(uint64_t{20}, uint64_t{20}));
}

// Without resume the target is emptied; with it, a server that ignores the range and sends
// the whole body again gets it stored from the start, not behind the part already there.
TEST(THTTPGet, ATargetIsStartedAfreshUnlessTheServerSendsTheRest) {
    LoopbackServer server([](const Request&) { return TextReply("whole body"); });
    for (bool resume : {false, true}) {
        nv::THTTPSettings settings;
        settings.resume = resume;
        THTTPGet get;
        THTTPTextTarget target;
        target.Write("old part");
        get.SetSettings(&settings);
        Aim(get, target, server.Url("/f"));
        ASSERT_TRUE(get.Run()) << resume;
        EXPECT_EQ(target.Text(), "whole body") << resume;
    }
    EXPECT_EQ(server.Requests().at(0).Header("Range"), "");
    // "old part" is 8 bytes, hence the range start, yet the full 200 reply replaces it.
    EXPECT_EQ(server.Requests().at(1).Header("Range"), "bytes=8-");
}

TEST(THTTPGet, HeadModesAskForTheHeadersOnly) {
    LoopbackServer server([](const Request&) {
        Reply r = TextReply(std::string(1000, 'x'), "application/octet-stream");
        r.headers.emplace_back("X-Version", "1.0.0.006");
        return r;
    });
    THTTPGet plain;
    THTTPTextTarget untouched;
    untouched.Write("before");
    plain.url = server.Url("/pkg.cab");
    plain.target = &untouched;
    // HeadersOnly sends HEAD and reads the status and type while leaving the target untouched.
    plain.requestMode = THTTPRequestMode::HeadersOnly;
    ASSERT_TRUE(plain.Run());
    EXPECT_EQ(plain.httpStatus, 200);
    EXPECT_EQ(plain.contentType, "application/octet-stream");
    EXPECT_EQ(untouched.Text(), "before");

    THTTPGet raw;
    THTTPTextTarget headers;
    raw.url = server.Url("/pkg.cab");
    raw.target = &headers;
    // HeadersToTarget writes the raw header block, status line included and ending in an empty
    // line, into the target.
    raw.requestMode = THTTPRequestMode::HeadersToTarget;
    ASSERT_TRUE(raw.Run());
    EXPECT_EQ(headers.Text().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers.Text();
    EXPECT_NE(headers.Text().find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_NE(headers.Text().find("X-Version: 1.0.0.006\r\n"), std::string::npos);
    EXPECT_TRUE(headers.Text().ends_with("\r\n\r\n"));

    for (const Request& q : server.Requests()) EXPECT_EQ(q.method, "HEAD");
}

TEST(THTTPGet, AHeadRequestIsTrueForAnyAnswer) {
    LoopbackServer server([](const Request&) {
        Reply r = TextReply("missing");
        r.status = 404;
        r.reason = "Not Found";
        return r;
    });
    THTTPGet get;
    get.url = server.Url("/gone");
    get.requestMode = THTTPRequestMode::HeadersOnly;
    // Unlike a GET, a HEAD request counts as success whatever the status.
    EXPECT_TRUE(get.Run());
    EXPECT_EQ(get.httpStatus, 404);
}

TEST(THTTPGet, CancelInTheProgressEventStopsMidBody) {
    LoopbackServer server([](const Request&) { return Trickle(400000, 20000, 30); });
    THTTPGet get;
    THTTPTextTarget target;
    Aim(get, target, server.Url("/big"));
    get.onProgress = [](THTTPGet& g, uint64_t at, uint64_t) {
        // The first report is at 0, before any body byte, so the cancel comes after the first
        // piece has arrived.
        if (at > 0) g.Cancel();
    };
    int done = 0;
    get.onDone = [&done](THTTPGet&) { ++done; };
    EXPECT_FALSE(get.Run());
    EXPECT_EQ(get.errorCode, nv::kHttpCancelled);
    EXPECT_TRUE(get.Cancelled());
    EXPECT_TRUE(get.Finished());
    EXPECT_GT(target.Size(), 0u);
    EXPECT_LT(target.Size(), 400000u);
    // onDone fires only for a whole body, so neither a cancel nor a cut calls it.
    EXPECT_EQ(done, 0);
}

TEST(THTTPGet, CancelFromAnotherThreadStopsAFlowingBody) {
    // 400 pieces 50 ms apart: 20 s if nothing stops it.
    LoopbackServer server([](const Request&) { return Trickle(400000, 1000, 50); });
    THTTPGet get;
    THTTPTextTarget target;
    std::atomic<uint64_t> seen{0};
    Aim(get, target, server.Url("/slow"));
    get.onProgress = [&seen](THTTPGet&, uint64_t at, uint64_t) { seen.store(at); };
    std::atomic<bool> result{true};
    std::thread runner([&] { result.store(get.Run()); });
    // Waiting for 3000 bytes ensures the cancel comes while the body is flowing, not before it
    // starts.
    EXPECT_TRUE(nvtest::WaitFor([&seen] { return seen.load() >= 3000; }));
    get.Cancel();
    // Finished is polled from this thread while Run returns on the runner thread.
    EXPECT_TRUE(nvtest::WaitFor([&get] { return get.Finished(); }));
    runner.join();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(get.errorCode, nv::kHttpCancelled);
    EXPECT_LT(target.Size(), 400000u);
}

TEST(THTTPGet, AServerThatClosesMidBodyGivesFalse) {
    LoopbackServer server([](const Request&) {
        Reply r = TextReply(std::string(200000, 'c'));
        r.stopAfterBytes = 70000;
        return r;
    });
    THTTPGet get;
    THTTPTextTarget target;
    Aim(get, target, server.Url("/cut"));
    int done = 0;
    get.onDone = [&done](THTTPGet&) { ++done; };
    EXPECT_FALSE(get.Run());
    EXPECT_EQ(get.errorCode, nv::kHttpBodyBroken);
    EXPECT_EQ(get.httpStatus, 200);
    // The target keeps exactly the bytes that arrived before the close.
    EXPECT_EQ(target.Size(), 70000u);
    EXPECT_EQ(done, 0);
}

TEST(THTTPGet, ASlowServerRunsIntoTheTimeOut) {
    // No answer for four times the receive time-out, and a body that stalls as long after
    // its first piece: had the silence not ended them, both would arrive whole.
    Reply late = TextReply("late");
    late.delayBeforeMs = 4000;
    Reply stalls = Trickle(3000, 1000, 4000);
    for (const Reply& reply : {late, stalls}) {
        LoopbackServer server([&reply](const Request&) { return reply; });
        THTTPGet get;
        THTTPTextTarget target;
        Aim(get, target, server.Url("/slow"));
        // 1000 ms against four seconds of silence, either before the answer or between pieces.
        get.receiveTimeoutMs = 1000;
        EXPECT_FALSE(get.Run());
        EXPECT_EQ(get.errorCode, nv::kHttpTimedOut);
        EXPECT_LT(target.Size(), 3000u);
    }
}

TEST(THTTPGet, ASlowButSteadyServerIsWaitedFor) {
    LoopbackServer server([](const Request&) { return Trickle(5000, 1000, 300); });
    THTTPGet get;
    THTTPTextTarget target;
    Aim(get, target, server.Url("/steady"));
    // Gaps of 300 ms stay well under the 5000 ms limit, so the slow body is read whole.
    get.receiveTimeoutMs = 5000;
    EXPECT_TRUE(get.Run()) << get.errorCode;
    EXPECT_EQ(target.Size(), 5000u);
}

TEST(THTTPGet, FailuresBeforeAnAnswerHaveTheirCodes) {
    int closedPort = 0;
    {
        LoopbackServer gone([](const Request&) { return TextReply(""); });
        // The server is destroyed at the end of this block, so the port has no listener
        // afterwards.
        closedPort = gone.Port();
    }
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", nv::kHttpConnectFailed},
        {"ftp://127.0.0.1/x", nv::kHttpOpenRequestFailed},
        {"no address at all", nv::kHttpOpenRequestFailed},
    };
    for (const Case& c : cases) {
        THTTPGet get;
        get.url = c.url;
        EXPECT_FALSE(get.Run()) << c.url;
        EXPECT_EQ(get.errorCode, c.code) << c.url;
        // No answer was received, so the status stays 0.
        EXPECT_EQ(get.httpStatus, 0) << c.url;
        EXPECT_TRUE(get.Finished());
    }
}

}  // namespace
