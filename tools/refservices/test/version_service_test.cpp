// The reference version service, asked through the product's HTTP client: the answer names
// the newest package of each part in its folder, in the product's answer format, and the
// packages and their signatures download from the addresses it gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <regex>
#include <sstream>
#include <vector>
#include <string>

#include "addon/engine/online/test/refservice_process.h"
#include "common/sign/built_in_key.h"
#include "platform/net/http.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using mrgtest::RefService;
using mrgtest::WriteFile;

// p lists the parts and versions the client has, comma-separated. INST=1 names a part with no
// package in the folder.
constexpr const char* kQuery = "/hc.asmx/GetVersionENC?i=1&u=-4460532364813096962&p=APP=1.0.0.83,BIN_NVDATA=1.0.0.005,INST=1";

// Clears body first, so a reused string holds only this answer. A non-zero resumeFrom asks for the
// bytes from that offset on.
win::HttpResult Get(const std::string& url, std::string& body, uint64_t resumeFrom = 0) {
    win::HttpRequestSpec spec;
    spec.url = url;
    spec.proxy = win::HttpProxy{};  // straight to the loopback service, whatever the environment says
    spec.resumeFrom = resumeFrom;
    body.clear();
    return win::HttpFetch(spec, body);
}

class VersionServiceTest : public ::testing::Test {
public:
    void SetUp() override {
        packages_ = root_.path() / "packages";
        fs::create_directories(packages_);
    }
    // Points the reference service at this test's own packages folder.
    std::vector<std::string> Args() const { return {"--packages", packages_.string()}; }

    nvtest::TempRoot root_;
    fs::path packages_;
};

TEST_F(VersionServiceTest, AnswersWithTheNewestPackageOfEachPart) {
    for (const char* name : {"APP-1.0.0.9.cab", "APP-1.0.0.84.cab", "BIN_NVDATA-1.0.0.005.cab",
                             "bin_nvdata-1.0.0.006.cab", "OTHER-2.0.0.0.cab", "APP-9.0.0.0.txt", "notes.txt"})
        WriteFile(packages_ / name, "MSCF");
    RefService service("version", Args(), root_.path() / "journal");
    ASSERT_NE(service.Port(), 0);
    std::string body;
    win::HttpResult result = Get(service.Url(kQuery), body);
    ASSERT_TRUE(result.ok()) << result.errorText;
    EXPECT_EQ(result.status, 200);
    // URLs point back at the service's own /packages/ path and keep each file name's own letter
    // case.
    const std::string base = service.Url("/packages/");
    EXPECT_EQ(body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Result><Vers>"
                    "<Ver ENT=\"APP\" V=\"1.0.0.84\"><URLS><URL>" + base + "APP-1.0.0.84.cab</URL></URLS></Ver>"
                    "<Ver ENT=\"BIN_NVDATA\" V=\"1.0.0.006\"><URLS><URL>" + base + "bin_nvdata-1.0.0.006.cab</URL></URLS></Ver>"
                    "</Vers></Result>");
    // The query's parts are in the journal, ",INST=1" among them.
    EXPECT_EQ(service.Count("\"parts\": {\"APP\": \"1.0.0.83\", \"BIN_NVDATA\": \"1.0.0.005\", \"INST\": \"1\"}"), 1u)
        << service.Journal().front();
    EXPECT_EQ(service.Count("\"u\": \"-4460532364813096962\""), 1u);
}

// The listening socket as the kernel lists it: bound to 127.0.0.1, no other address.
TEST_F(VersionServiceTest, ListensOnLoopbackOnly) {
    RefService service("version", Args(), root_.path() / "journal");
    ASSERT_NE(service.Port(), 0);
    char port[8];
    // Matches the kernel's form of a local address: a colon, then the port as four upper-case hex
    // digits.
    std::snprintf(port, sizeof port, ":%04X", service.Port());
    std::vector<std::string> listening;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // 0A is the listening state in these tables. The size check keeps substr from throwing
            // on short fields.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port) listening.push_back(local);
        }
    }
    EXPECT_EQ(listening, std::vector<std::string>{std::string("0100007F") + port});
}

TEST_F(VersionServiceTest, AnEmptyFolderOffersNothingAndARuleCanEmptyTheAnswer) {
    // A rule for GetVersionENC: queries with i=7 get an empty body.
    WriteFile(root_.path() / "rules.json", R"({"rules": {"GetVersionENC": [{"when": {"i": "7"}, "body": ""}]}})");
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"--rules", (root_.path() / "rules.json").string()});
    RefService service("version", args, root_.path() / "journal");
    ASSERT_NE(service.Port(), 0);
    std::string body;
    ASSERT_TRUE(Get(service.Url(kQuery), body).ok());
    // kQuery has i=1, so the rule does not apply, and the empty folder gives an empty Vers list.
    EXPECT_EQ(body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Result><Vers></Vers></Result>");
    win::HttpResult empty = Get(service.Url("/hc.asmx/GetVersionENC?i=7&u=1&p=APP=N/A"), body);
    ASSERT_TRUE(empty.ok()) << empty.errorText;
    EXPECT_EQ(empty.status, 200);
    // The rule's empty body is sent as it is, with status 200.
    EXPECT_EQ(body, "");
}

TEST_F(VersionServiceTest, HostsSignedPackagesAtTheAddressesItGives) {
    ASSERT_TRUE(nv::sign::BuiltInKeyIsDevelopment())
        << "this test signs with the build's development key; a build with NORVANE_RELEASE_PUBKEY cannot run it";
    const fs::path center = root_.path() / "Norvane.exe";
    // Bytes that do not compress, so that the package is large enough to resume inside.
    std::string program = "#!/bin/sh\nexit 0\n";
    // Each step updates a linear congruential state and appends its top byte, until the program
    // reaches 50000 bytes.
    for (uint32_t x = 1; program.size() < 50000;) program += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(center, program);
    const fs::path package = packages_ / "APP-1.0.0.84.cab";
    const std::string nvpack = (nvtest::BuildBinDir() / "nvpack").string();
    // nvpack makes and signs the package, so the service serves the same kind of files a release
    // holds.
    ASSERT_EQ(nvtest::RunProcess({nvpack, "make", package.string(), center.string()}).exitCode, 0);
    ASSERT_EQ(nvtest::RunProcess({nvpack, "sign", package.string()}).exitCode, 0);
    RefService service("version", Args(), root_.path() / "journal");
    ASSERT_NE(service.Port(), 0);

    std::string answer;
    ASSERT_TRUE(Get(service.Url(kQuery), answer).ok());
    std::smatch url;
    // Only one package is in the folder, so the first URL is APP's.
    ASSERT_TRUE(std::regex_search(answer, url, std::regex("<URL>([^<]+)</URL>"))) << answer;
    std::string bytes, signature;
    win::HttpResult got = Get(url[1], bytes);
    ASSERT_TRUE(got.ok()) << got.errorText;
    EXPECT_EQ(got.status, 200);
    ASSERT_TRUE(Get(url[1].str() + ".sig", signature).ok());
    EXPECT_EQ(bytes.substr(0, 4), "MSCF");
    // Verifying the downloaded bytes with the built-in key shows the service sent them unchanged.
    EXPECT_TRUE(nv::sign::VerifyWithBuiltInKey("downloaded package", bytes, signature));

    // A download cut short resumes with Range.
    std::string tail;
    // Resuming at offset 1000 must give 206 and exactly the remaining bytes. The package is far
    // larger than 1000 bytes because its content does not compress.
    win::HttpResult resumed = Get(url[1], tail, 1000);
    ASSERT_TRUE(resumed.ok()) << resumed.errorText;
    EXPECT_EQ(resumed.status, 206);
    EXPECT_EQ(tail, bytes.substr(1000));

    // Only the folder's own files are served.
    std::string none;
    // A package that is not in the folder, an encoded .. that would climb out of it, and an
    // unknown method each get 404.
    EXPECT_EQ(Get(service.Url("/packages/APP-1.0.0.85.cab"), none).status, 404);
    EXPECT_EQ(Get(service.Url("/packages/%2E%2E/journal"), none).status, 404);
    EXPECT_EQ(Get(service.Url("/hc.asmx/Other"), none).status, 404);
}

}  // namespace
