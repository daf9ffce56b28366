// The information page download against a local server: the page and the files it names
// replace the old ones only when all arrived; an unchanged page only notes the check.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include "center/update/first_page.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/net/test_server.h"
#include "testing/file_text.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

class FirstPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::InitMachineRoot();
        // The host path of the program folder's "Info\", where the tests expect the installed page
        // and its files to appear.
        info_ = *win::DrivePathToHost(std::string(kProgramFolder) + "Info\\");
    }
    nv::FirstPageContext Context() {
        nv::FirstPageContext context;
        // "%lng" appears twice; with the empty language below, both become "en", which is why the
        // served targets begin with "/en/" and end with "lng=en".
        context.address = server_.Url("/%lng/app_fp.aspx?lng=%lng");
        context.language = "";
        context.programFolder = kProgramFolder;
        // Counts announcements, so the tests can check that only an installed page fires it,
        // exactly once.
        context.onNewPage = [this] { ++announced_; };
        return context;
    }
    std::string Page() const {
        // The block names two files: one with "%lng" and spaces around it, which must be trimmed,
        // and one with a query, which is saved as "style.css" without it.
        return "<html><body>News<NV_Download><NV_File> " + server_.Url("/%lng/logo.gif") + " </NV_File><NV_File>" +
               server_.Url("/style.css?v=2") + "</NV_File></NV_Download></body></html>";
    }

    nvtest::TempRoot root_;
    fs::path info_;
    std::map<std::string, std::string> files_;  // target -> body; others 404
    std::atomic<int> announced_{0};
    // Answers only targets found in files_, matched exactly including the query; every other
    // request gets 404.
    nettest::LoopbackServer server_{[this](const nettest::Request& request) {
        auto found = files_.find(request.target);
        if (found == files_.end()) return nettest::Reply{404, "Not Found"};
        return nettest::TextReply(found->second, "text/html");
    }};
};

TEST_F(FirstPageTest, ThePageAndItsFilesReplaceTheOldOnesWhenAllArrived) {
    files_["/en/app_fp.aspx?lng=en"] = Page();
    files_["/en/logo.gif"] = "GIF89a";
    files_["/style.css?v=2"] = "body{}";
    EXPECT_EQ(nv::TCheckFirstPageThr::Run(Context()), nv::FirstPageOutcome::Installed);
    EXPECT_EQ(nvtest::ReadFileText(info_ / "app_fp.htm"), Page());
    EXPECT_EQ(nvtest::ReadFileText(info_ / "logo.gif"), "GIF89a");
    EXPECT_EQ(nvtest::ReadFileText(info_ / "style.css"), "body{}");
    // The page is fetched under a temporary name made from the address's last part plus ".tmp",
    // and that file must not remain.
    EXPECT_FALSE(fs::exists(info_ / "app_fp.aspx.tmp"));
    EXPECT_EQ(nv::ReadString(nv::kValInfoFile, ""), std::string(kProgramFolder) + "Info\\app_fp.htm");
    EXPECT_GT(nv::ReadDateTime(nv::kValLastFPCheck, 0), 0);
    EXPECT_EQ(announced_.load(), 1);

    // The same size again: only the check is noted.
    nv::WriteDateTime(nv::kValLastFPCheck, 1.0);
    EXPECT_EQ(nv::TCheckFirstPageThr::Run(Context()), nv::FirstPageOutcome::Unchanged);
    EXPECT_GT(nv::ReadDateTime(nv::kValLastFPCheck, 0), 1.0);
    EXPECT_EQ(announced_.load(), 1);
    EXPECT_FALSE(fs::exists(info_ / "app_fp.aspx.tmp"));
}

TEST_F(FirstPageTest, AMissingFileInstallsNothing) {
    files_["/en/app_fp.aspx?lng=en"] = Page();
    files_["/en/logo.gif"] = "GIF89a";  // style.css is missing
    EXPECT_EQ(nv::TCheckFirstPageThr::Run(Context()), nv::FirstPageOutcome::Failed);
    EXPECT_FALSE(fs::exists(info_ / "app_fp.htm"));
    EXPECT_FALSE(fs::exists(info_ / "logo.gif"));
    // The Info folder has to be empty: files that did arrive are not kept when another one is
    // missing.
    for (const auto& entry : fs::directory_iterator(info_)) ADD_FAILURE() << "left behind: " << entry.path();
    EXPECT_EQ(nv::ReadString(nv::kValInfoFile, ""), "");
    EXPECT_EQ(announced_.load(), 0);

    // Now the page request itself gets 404.
    files_.clear();  // the page itself fails
    EXPECT_EQ(nv::TCheckFirstPageThr::Run(Context()), nv::FirstPageOutcome::Failed);
    // A failed page download does not note a check; the time stays at the default 0.
    EXPECT_EQ(nv::ReadDateTime(nv::kValLastFPCheck, 0), 0);
}

TEST(InfoPage, FilesNamedByTheBlockAndTheirNames) {
    // The empty NV_File entry is skipped, "%lng" becomes "de", and the spaces around the address
    // are removed.
    EXPECT_EQ(nv::InfoPageFiles("x<NV_Download><NV_File> http://h/%lng/a.gif </NV_File><NV_File></NV_File>"
                                "<NV_File>http://h/b.css</NV_File></NV_Download>", "de"),
              (std::vector<std::string>{"http://h/de/a.gif", "http://h/b.css"}));
    // A block without its closing tag names nothing.
    EXPECT_TRUE(nv::InfoPageFiles("<NV_Download><NV_File>http://h/a</NV_File>", "en").empty());  // no end
    EXPECT_TRUE(nv::InfoPageFiles("<html>no block</html>", "en").empty());
    EXPECT_EQ(nv::InfoFileName("http://h/x/app_fp.aspx?lng=en"), "app_fp.aspx");
    // A last part of ".." or an empty one gives no file name.
    EXPECT_FALSE(nv::InfoFileName("http://h/x/.."));
    EXPECT_FALSE(nv::InfoFileName("http://h/x/"));
    // An empty language is taken as "en" in every place.
    EXPECT_EQ(nv::WithLanguage("a?lng=%lng&b=%lng", ""), "a?lng=en&b=en");
}

}  // namespace
