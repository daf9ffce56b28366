/*
 * Tests HttpTransfer and HttpFetch end to end against LoopbackServer instances on 127.0.0.1. Each
 * test starts a server whose handler builds the reply, runs one exchange, and then checks both the
 * HttpResult and the requests the server recorded through Requests(). The cases cover what goes on
 * the wire (request line, default headers, credentials, proxy form, Range), how failures map to
 * HttpError, and when the sink, progress and answer callbacks run or stop the exchange.
 * SplitHttpUrl is checked on its own with a table of URLs.
 */
#include "platform/net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/test_server.h"

namespace {

using namespace win;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Request;

using nettest::TextReply;

TEST(HttpTransfer, GetSendsTheRequestLinesAndCollectsTheAnswer) {
    LoopbackServer server([](const Request&) { return TextReply("hello", "text/xml; charset=utf-8"); });
    HttpRequestSpec spec;
    spec.url = server.Url("/a/b?x=1");
    spec.userAgent = "Pellmoor HTTPGet";
    spec.referrer = "http://ref.example/";
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(r.received, 5u);
    ASSERT_TRUE(r.contentLength.has_value());
    EXPECT_EQ(*r.contentLength, 5u);
    EXPECT_EQ(r.contentType, "text/xml; charset=utf-8");
    ASSERT_NE(r.Header("content-type"), nullptr);
    EXPECT_NE(r.rawHeaders.find("HTTP/1.1 200 OK"), std::string::npos);

    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/a/b?x=1");
    EXPECT_EQ(reqs[0].Header("User-Agent"), "Pellmoor HTTPGet");
    EXPECT_EQ(reqs[0].Header("Referer"), "http://ref.example/");
    EXPECT_EQ(reqs[0].Header("Accept"), "*/*");
    EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache");
}

TEST(HttpTransfer, PostCarriesBodyAndHeadersAndDropsHeaderLinesWithBreaks) {
    LoopbackServer server([](const Request&) { return TextReply("ok"); });
    HttpRequestSpec spec;
    spec.method = HttpRequestSpec::Method::Post;
    spec.url = server.Url("/mrg.asmx/GetGoogleInfoCU");
    spec.body = "CU=abc-_@";
    // The second extra header holds a CR LF inside its value. The exchange still succeeds, but
    // neither part of that line may reach the server.
    spec.headers = {"Content-Type: application/x-www-form-urlencoded", "X-Evil: a\r\nX-Injected: 1"};
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    ASSERT_TRUE(r.ok()) << r.errorText;
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "CU=abc-_@");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // Request::Header answers an empty string when no header of that name came, so these checks
    // pass only if neither line arrived with a value.
    EXPECT_EQ(reqs[0].Header("X-Injected"), "");
    EXPECT_EQ(reqs[0].Header("X-Evil"), "");
}

TEST(HttpTransfer, HeadReadsHeadersOnly) {
    // The handler builds a 1000-byte body. For HEAD the server sends only the headers, yet
    // Content-Length still announces 1000, which the result must report while the body string
    // stays empty.
    LoopbackServer server([](const Request&) { return TextReply(std::string(1000, 'x')); });
    HttpRequestSpec spec;
    spec.method = HttpRequestSpec::Method::Head;
    spec.url = server.Url("/file.cab");
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(body.empty());
    ASSERT_TRUE(r.contentLength.has_value());
    EXPECT_EQ(*r.contentLength, 1000u);
    EXPECT_EQ(server.Requests().at(0).method, "HEAD");
}

TEST(HttpTransfer, ServerCredentialsGoAsBasicAuthorization) {
    LoopbackServer server([](const Request&) { return TextReply("ok"); });
    HttpRequestSpec spec;
    spec.url = server.Url("/");
    spec.user = "alice";
    spec.password = "secret";
    std::string body;
    // The handler never answers 401, yet the first request must already carry the Authorization
    // header, so basic credentials go out without waiting for a challenge.
    ASSERT_TRUE(HttpFetch(spec, body).ok());
    // base64("alice:secret")
    EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
}

// The proxy gets the absolute URL and the proxy credentials; the target server is never
// contacted directly. The port may come with the server or on its own.
TEST(HttpTransfer, ProxyCarriesTheRequestWithItsCredentials) {
    LoopbackServer proxy([](const Request&) { return TextReply("via proxy"); });
    LoopbackServer target([](const Request&) { return TextReply("direct"); });
    struct Case {
        std::string server, port;
    } cases[] = {{"127.0.0.1", std::to_string(proxy.Port())}, {"127.0.0.1:" + std::to_string(proxy.Port()), ""}};
    for (const auto& c : cases) {
        HttpRequestSpec spec;
        spec.url = target.Url("/page?q=1");
        spec.proxy = HttpProxy{c.server, c.port, "puser", "ppass"};
        std::string body;
        HttpResult r = HttpFetch(spec, body);
        ASSERT_TRUE(r.ok()) << c.server << " " << r.errorText;
        EXPECT_EQ(body, "via proxy");
    }
    auto reqs = proxy.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& q : reqs) {
        // A request sent through an http proxy names the absolute URL in its request line instead
        // of the path alone.
        EXPECT_EQ(q.target, target.Url("/page?q=1"));
        EXPECT_EQ(q.Header("Proxy-Authorization"), "Basic cHVzZXI6cHBhc3M=");  // puser:ppass
    }
    EXPECT_TRUE(target.Requests().empty());
}

// Resume asks for the rest; a server that ignores the range answers 200 with everything,
// which the caller can tell from the status.
TEST(HttpTransfer, ResumeAsksForTheRestAndShowsWhenTheServerIgnoresIt) {
    const std::string whole = "0123456789abcdef";
    // RangeReply honours the start of the Range: from 10 on, of the 16 bytes, it answers 206 with
    // the last six, "abcdef".
    LoopbackServer ranged([&whole](const Request& q) { return nettest::RangeReply(q, whole); });
    LoopbackServer plain([&whole](const Request&) { return TextReply(whole); });

    HttpRequestSpec spec;
    spec.url = ranged.Url("/f");
    spec.resumeFrom = 10;
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(body, "abcdef");
    EXPECT_EQ(ranged.Requests().at(0).Header("Range"), "bytes=10-");

    // Same spec and resumeFrom, but this server ignores Range. body is reused, so the check on it
    // also expects HttpFetch to replace what the first call left rather than append to it.
    spec.url = plain.Url("/f");
    r = HttpFetch(spec, body);
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body, whole);
}

TEST(HttpTransfer, ProgressReportsEveryPieceAndMayCancel) {
    LoopbackServer server([](const Request&) {
        // 200000 bytes go out in four 50000-byte pieces with 20 ms between them, so the body
        // arrives over several reads and progress is reported more than once.
        Reply r = TextReply(std::string(200000, 'z'));
        r.chunkBytes = 50000;
        r.delayBetweenMs = 20;
        return r;
    });
    HttpRequestSpec spec;
    spec.url = server.Url("/big");
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    HttpTransfer full(spec);
    HttpResult r = full.Run([](std::string_view) { return true; },
                            [&seen](uint64_t got, uint64_t total) {
                                seen.emplace_back(got, total);
                                return true;
                            });
    ASSERT_TRUE(r.ok()) << r.errorText;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, 200000u);
    for (const auto& s : seen) EXPECT_EQ(s.second, 200000u);

    HttpTransfer cancelled(spec);
    int calls = 0;
    // The callback answers true on its first call and false on its second, so the exchange is
    // cancelled after the second piece and received stays below the full length.
    r = cancelled.Run([](std::string_view) { return true; }, [&calls](uint64_t, uint64_t) { return ++calls < 2; });
    EXPECT_EQ(r.error, HttpError::Cancelled);
    EXPECT_LT(r.received, 200000u);
}

TEST(HttpTransfer, CancelFromAnotherThreadStopsAWaitingRequest) {
    LoopbackServer server([](const Request&) {
        Reply r;
        r.silent = true;
        return r;
    });
    HttpRequestSpec spec;
    spec.url = server.Url("/never");
    // 0 turns off the receive time-out, so only Cancel(), called 200 ms later from the second
    // thread, can end this wait. The silent server holds the connection open without answering.
    spec.receiveTimeoutMs = 0;
    HttpTransfer t(spec);
    std::thread canceller([&t] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        t.Cancel();
    });
    HttpResult r = t.Run([](std::string_view) { return true; });
    canceller.join();
    EXPECT_EQ(r.error, HttpError::Cancelled);
}

TEST(HttpTransfer, ASilentServerRunsIntoTheReceiveTimeOut) {
    LoopbackServer server([](const Request&) {
        Reply r;
        r.silent = true;
        return r;
    });
    HttpRequestSpec spec;
    spec.url = server.Url("/slow");
    // The server reads the request but never answers, so after 1000 ms without a byte the exchange
    // ends as TimedOut instead of waiting forever.
    spec.receiveTimeoutMs = 1000;
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    EXPECT_EQ(r.error, HttpError::TimedOut) << r.errorText;
}

TEST(HttpTransfer, ABodyOverTheBoundIsRefused) {
    LoopbackServer server([](const Request&) { return TextReply(std::string(100000, 'q')); });
    HttpRequestSpec spec;
    spec.url = server.Url("/");
    // A 4096-byte bound against a 100000-byte reply: no more than the bound may reach the sink,
    // and errorText must name the limit.
    spec.maxBodyBytes = 4096;
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    EXPECT_EQ(r.error, HttpError::TooLarge);
    EXPECT_LE(body.size(), 4096u);
    EXPECT_NE(r.errorText.find("4096"), std::string::npos);
}

TEST(HttpTransfer, ASinkThatRefusesStopsTheTransfer) {
    LoopbackServer server([](const Request&) { return TextReply("data"); });
    HttpRequestSpec spec;
    spec.url = server.Url("/");
    HttpTransfer t(spec);
    // The sink refuses the first piece it is given. That ends the exchange as SinkFailed, not as
    // Cancelled.
    HttpResult r = t.Run([](std::string_view) { return false; });
    EXPECT_EQ(r.error, HttpError::SinkFailed);
}

TEST(HttpTransfer, FailuresAreClassified) {
    // The server is destroyed at the end of this block, so its port was just in use and now has no
    // listener, which gives a refused connection.
    int closedPort;
    {
        LoopbackServer gone([](const Request&) { return Reply{}; });
        closedPort = gone.Port();
    }
    struct Case {
        std::string url;
        HttpError error;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", HttpError::Connect},
        {"ftp://127.0.0.1/file", HttpError::OpenRequest},
        {"file:///etc/passwd", HttpError::OpenRequest},
        {"http://", HttpError::OpenRequest},
        {"http://no-such-host.invalid/", HttpError::Connect},
    };
    // Schemes other than http and https, and a URL without a host, fail as OpenRequest. A closed
    // port and a name in the reserved .invalid domain, which never resolves, fail as Connect.
    // Every failure must also carry a text.
    for (const auto& c : cases) {
        HttpRequestSpec spec;
        spec.url = c.url;
        std::string body;
        HttpResult r = HttpFetch(spec, body);
        EXPECT_EQ(r.error, c.error) << c.url << ": " << r.errorText;
        EXPECT_FALSE(r.errorText.empty()) << c.url;
    }
}

TEST(HttpTransfer, RedirectsToOtherSchemesAreNotFollowed) {
    LoopbackServer server([](const Request&) {
        // A 302 whose Location points at a file: URL. The redirect must not be followed, so the
        // exchange fails and the body holds nothing read from that path.
        Reply r;
        r.status = 302;
        r.reason = "Found";
        r.headers.emplace_back("Location", "file:///etc/passwd");
        return r;
    });
    HttpRequestSpec spec;
    spec.url = server.Url("/");
    std::string body;
    HttpResult r = HttpFetch(spec, body);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(body.find("root:"), std::string::npos);
}

// The answer callback sees the final response only, before its body, and may refuse it.
TEST(HttpTransfer, TheAnswerCallbackSeesTheFinalResponseBeforeItsBody) {
    // /old answers 302 to /new, which answers the 10-byte "final body". The answer callback must
    // fire once, for the 200, while the body is still empty.
    LoopbackServer server([](const Request& q) {
        if (q.target == "/old") {
            Reply r;
            r.status = 302;
            r.reason = "Found";
            r.headers.emplace_back("Location", "/new");
            return r;
        }
        return TextReply("final body");
    });
    HttpRequestSpec spec;
    spec.url = server.Url("/old");
    std::vector<long> answers;
    std::string body;
    HttpTransfer t(spec);
    HttpResult r = t.Run(
        [&body](std::string_view d) {
            body.append(d);
            return true;
        },
        {},
        [&](const HttpResult& a) {
            EXPECT_TRUE(body.empty());
            answers.push_back(a.status);
            EXPECT_EQ(a.contentLength, std::optional<uint64_t>(10));
            return true;
        });
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(answers, std::vector<long>{200});
    EXPECT_EQ(body, "final body");

    HttpTransfer refused(spec);
    // Refusing in the answer callback cancels the exchange before any body byte reaches the sink.
    r = refused.Run([](std::string_view) { return true; }, {}, [](const HttpResult&) { return false; });
    EXPECT_EQ(r.error, HttpError::Cancelled);
    EXPECT_EQ(r.received, 0u);
}

TEST(SplitHttpUrl, SplitsAsWinInetDoes) {
    struct Case {
        std::string url;
        bool ok, secure;
        std::string host;
        int port;
        std::string object;
    } cases[] = {
        {"http://host.example", true, false, "host.example", 80, "/"},
        {"HTTPS://Host.Example/a/b?c=d", true, true, "Host.Example", 443, "/a/b?c=d"},
        {"http://127.0.0.1:8080/mrg.asmx", true, false, "127.0.0.1:8080", 80, "/mrg.asmx"},
        {"ftp://host/", false, false, "", 0, ""},
        {"http:///x", false, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        auto p = SplitHttpUrl(c.url);
        ASSERT_EQ(p.has_value(), c.ok) << c.url;
        if (!p) continue;
        EXPECT_EQ(p->secure, c.secure) << c.url;
        EXPECT_EQ(p->host, c.host) << c.url;
        EXPECT_EQ(p->port, c.port) << c.url;
        EXPECT_EQ(p->object, c.object) << c.url;
    }
}

}  // namespace
