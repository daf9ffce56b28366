/*
 * These tests check nv::DownloadToFile and nv::DownloadToText against a loopback server. Serve
 * chooses the reply by request path over one fixed 150000-byte body. Each test gets its own
 * temporary directory from the fixture. The file tests check the stored bytes, the last progress
 * report, resuming through a Range header, deletion of the file after any failure, and that a
 * missing folder fails before any request. The text test checks that the body comes back only on
 * success, with the status and error set either way.
 */
#include "common/http/http_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/net/test_server.h"
#include "testing/file_text.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Request;

class Download : public testing::Test {
protected:
    nvtest::TempRoot root_;
    // Initialised from root_, so root_ must stay declared before dir_ for the directory to exist.
    const fs::path dir_ = root_.path();
};

// The package server: "/ok" the whole body (with Range honoured), "/missing" 404, "/cut"
// closes after half, "/nolength" no Content-Length.
const std::string kBody = [] {
    std::string b(150000, '\0');
    // The letters repeat A to Z (index 27 is 'B'), so a resumed file joined at the wrong offset
    // cannot compare equal.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('A' + i % 26);
    return b;
}();

Reply Serve(const Request& q) {
    // Every path starts from the range-aware reply over kBody, and only the three special paths
    // change it.
    Reply r = nettest::RangeReply(q, kBody);
    if (q.target == "/missing") {
        r.status = 404;
        r.reason = "Not Found";
        r.body = "<html>not here</html>";
    } else if (q.target == "/cut") {
        // Here that is 75000 bytes, after which the connection closes.
        r.stopAfterBytes = kBody.size() / 2;
    } else if (q.target == "/nolength") {
        r.sendLength = false;
    }
    return r;
}

TEST_F(Download, ToFileStoresTheBodyAndReportsProgress) {
    LoopbackServer server(Serve);
    const fs::path file = dir_ / "pkg.cab";
    // A stale file is written first, so the check below proves that it was replaced and not
    // appended to.
    ASSERT_TRUE(nvtest::WriteFileText(file, "stale content longer than nothing"));
    int status = 0, error = -1;
    uint64_t last = 0;
    ASSERT_TRUE(nv::DownloadToFile(server.Url("/ok"), file, nullptr, &status, &error,
                                   [&last](nv::THTTPGet&, uint64_t at, uint64_t) { last = at; }));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(last, kBody.size());
    EXPECT_EQ(nvtest::ReadFileText(file), kBody);
}

TEST_F(Download, ToFileContinuesAPartialFileWhenAskedTo) {
    LoopbackServer server(Serve);
    const fs::path file = dir_ / "pkg.cab";
    // The first 60000 bytes are already on disk, so resume must ask for the rest from offset
    // 60000.
    ASSERT_TRUE(nvtest::WriteFileText(file, kBody.substr(0, 60000)));
    nv::THTTPSettings settings;
    settings.resume = true;
    ASSERT_TRUE(nv::DownloadToFile(server.Url("/ok"), file, &settings));
    EXPECT_EQ(nvtest::ReadFileText(file), kBody);
    EXPECT_EQ(server.Requests().at(0).Header("Range"), "bytes=60000-");
}

TEST_F(Download, ToFileDeletesTheFileOnEveryFailure) {
    LoopbackServer server(Serve);
    struct Case {
        const char* path;
        int status, error;
    } cases[] = {{"/missing", 404, 0}, {"/cut", 200, nv::kHttpBodyBroken}, {"/nolength", 200, nv::kHttpNoContentLength}};
    for (const Case& c : cases) {
        const fs::path file = dir_ / "pkg.cab";
        ASSERT_TRUE(nvtest::WriteFileText(file, "partial"));
        int status = 0, error = -1;
        // A 404 still fails even though its error stays 0, because the status alone decides.
        EXPECT_FALSE(nv::DownloadToFile(server.Url(c.path), file, nullptr, &status, &error)) << c.path;
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        // The file held "partial" before each case, so this shows that failure removes it instead
        // of leaving stale bytes.
        EXPECT_FALSE(fs::exists(file)) << c.path;
    }
}

TEST_F(Download, ToFileInAFolderThatIsMissingFails) {
    LoopbackServer server(Serve);
    int error = -1;
    EXPECT_FALSE(nv::DownloadToFile(server.Url("/ok"), dir_ / "no" / "such" / "pkg.cab", nullptr, nullptr, &error));
    // The folder check fails before any connection is made.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Download, ToTextGivesTheBodyOrNothing) {
    LoopbackServer server(Serve);
    int error = -1, status = 0;
    EXPECT_EQ(nv::DownloadToText(server.Url("/ok"), nullptr, &error, &status), kBody);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(nv::DownloadToText(server.Url("/missing"), nullptr, &error, &status), "");
    // A 404 is not a transport error, so error stays 0 while the text is empty.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(nv::DownloadToText(server.Url("/nolength"), nullptr, &error, &status), "");
    EXPECT_EQ(error, nv::kHttpNoContentLength);
    EXPECT_EQ(status, 200);
}

}  // namespace
