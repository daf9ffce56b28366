// mrgdb build and mrgcheck as processes, on a data folder of a fresh machine root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "testing/temp_root.h"

namespace fs = std::filesystem;

namespace {

// The exit status (-1 when none) and standard output of a shell command.
struct ProcessRun {
    int status;
    std::string out;
};

// Runs the command through the shell with popen and sends its standard error to /dev/null, so out
// holds standard output only; status is -1 when popen fails or the command ends by a signal.
ProcessRun Exec(const std::string& command) {
    ProcessRun r{-1, {}};
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Single quotes make the shell pass the path as one word even when it holds spaces.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Members start in declaration order: root comes first, so it sets NORVANE_ROOT for every child
// before data is taken from root.path().
class ToolsTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    fs::path bin = nvtest::BuildBinDir();
    fs::path data = root.path() / "MRGData";
    std::string mrgdb = Quote(bin / "mrgdb");
    std::string mrgcheck = Quote(bin / "mrgcheck");

    // The temporary stream is closed at the end of the statement, so list.tsv is complete before
    // the next command reads it.
    void WriteList(const std::string& text) { std::ofstream(root.path() / "list.tsv") << text; }
};

TEST_F(ToolsTest, BuildThenCheckUrls) {
    ASSERT_TRUE(fs::exists(bin / "mrgdb")) << "build mrgdb first: " << bin;
    ASSERT_TRUE(fs::exists(bin / "mrgcheck")) << "build mrgcheck first: " << bin;
    // Masks 1, 8 and 128, plus 65 (64 + 1), which shows a combined mask that rates Red.
    std::string list = "# test list\nexample.com\t1\nbad-ads.net\t8\nphish.co.uk\t128\nmixed.org\t65\n";
    // With the 4 named domains that makes 10504, more than the 10000 of one data file, so a second
    // file is written.
    for (int i = 0; i < 10500; ++i) list += "filler" + std::to_string(i) + ".com\t1\n";  // two data files
    WriteList(list);
    // The build date 20090401 comes back as the version 04/01/2009 in mrgdb's report.
    ProcessRun build = Exec(mrgdb + " build " + Quote(root.path() / "list.tsv") + " " + Quote(data) + " --build 20090401");
    ASSERT_EQ(build.status, 0) << build.out;
    EXPECT_TRUE(fs::exists(data / "domains" / "domains_000.dat"));
    EXPECT_TRUE(fs::exists(data / "domains" / "domains_001.dat"));
    EXPECT_TRUE(fs::exists(data / "domains" / "index.dat"));
    EXPECT_NE(build.out.find("10504 domains in 2 files, version 04/01/2009"), std::string::npos) << build.out;

    // The URLs carry a port, path, query and subdomains that the keys drop; an unknown domain
    // comes out Gray with 0x0200, and filler10400.com is entry 10405 of the list, past the first
    // 10000.
    ProcessRun check = Exec(mrgcheck + " --data " + Quote(data) +
                     " http://www.example.com:8080/a?b=1 https://x.bad-ads.net/ http://a.b.phish.co.uk/login"
                     " http://mixed.org http://unknown.example/ http://filler10400.com/");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out,
              "EXAMPLE.COM\tGreen\t0x0001\n"
              "BAD-ADS.NET\tYellow\t0x0008\n"
              "PHISH.CO.UK\tRed\t0x0080\n"
              "MIXED.ORG\tRed\t0x0041\n"
              "UNKNOWN.EXAMPLE\tGray\t0x0200\n"
              "FILLER10400.COM\tGreen\t0x0001\n");

    // The ftp URL fails and sets status 1, while the URL after it is still checked.
    ProcessRun failing = Exec(mrgcheck + " --data " + Quote(data) + " ftp://example.com/ http://example.com/");
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out, "ftp://example.com/\t-\nEXAMPLE.COM\tGreen\t0x0001\n");

    // Without index.dat the check rebuilds it from the data files.
    fs::remove(data / "domains" / "index.dat");
    // The check rebuilds index.dat, as the next expectation confirms.
    ProcessRun again = Exec(mrgcheck + " --data " + Quote(data) + " https://phish.co.uk");
    EXPECT_EQ(again.out, "PHISH.CO.UK\tRed\t0x0080\n");
    EXPECT_TRUE(fs::exists(data / "domains" / "index.dat"));
}

// Id 1 replaces b.com, so ids count from 0; id 2 follows the last one and appends c.com, giving 3
// domains.
TEST_F(ToolsTest, CorrectionsThroughTheTool) {
    WriteList("a.com\t1\nb.com\t1\n");
    ASSERT_EQ(Exec(mrgdb + " build " + Quote(root.path() / "list.tsv") + " " + Quote(data) + " --build 20090312").status, 0);
    std::ofstream(root.path() / "changes.tsv") << "1\tb.com\t128\n2\tc.com\t8\n";
    ProcessRun correct = Exec(mrgdb + " correct " + Quote(data) + " 0 " + Quote(root.path() / "changes.tsv") + " --build 20090320");
    ASSERT_EQ(correct.status, 0) << correct.out;
    EXPECT_NE(correct.out.find("3 domains in 1 files, version 03/20/2009"), std::string::npos) << correct.out;
    ProcessRun check = Exec(mrgcheck + " --data " + Quote(data) + " http://b.com http://c.com");
    EXPECT_EQ(check.out, "B.COM\tRed\t0x0080\nC.COM\tYellow\t0x0008\n");
    // The correction file carries the --build date and the default --ver of 1.
    ProcessRun dump = Exec(mrgdb + " dump " + Quote(data / "domains" / "domains_000_diff.dat"));
    EXPECT_NE(dump.out.find("<domains d_build=\"20090320\" ver=\"1\">"), std::string::npos) << dump.out;
}

// The fully wired checker: page texts scored by the shipped classifier, the user's settings
// through the toolbar's settings store, the answer caches of the data folder.
TEST_F(ToolsTest, WiredCheckerScoresPagesAndReadsTheUsersSettings) {
    WriteList("paypal-login-secure.com\t128\nexample.org\t1\nadnet.com\t8\n");
    ASSERT_EQ(Exec(mrgdb + " build " + Quote(root.path() / "list.tsv") + " " + Quote(data) + " --build 20240301").status, 0);
    // The sample folder comes from the MRG_WFILTER_SAMPLES macro, set at build time.
    const fs::path samples = fs::path(MRG_WFILTER_SAMPLES);
    ProcessRun adult = Exec(mrgcheck + " --data " + Quote(data) + " --page " + Quote(samples / "adult_page.txt") +
                            " http://www.paypal-login-secure.com/login http://unknown-site.example.com/");
    EXPECT_EQ(adult.status, 0);
    // An unlisted host is rated from the page text: the adult sample makes its key EXAMPLE.COM
    // Yellow with 0x0010.
    EXPECT_EQ(adult.out, "PAYPAL-LOGIN-SECURE.COM\tRed\t0x0080\nEXAMPLE.COM\tYellow\t0x0010\n");
    // The shipped classifier is written into the data folder while the check runs.
    EXPECT_TRUE(fs::exists(data / "wfilter.dat")) << "the shipped classifier is restored into the data folder";
    ProcessRun news = Exec(mrgcheck + " --data " + Quote(data) + " --page " + Quote(samples / "news_page.txt") +
                           " http://unknown-site.example.com/");
    // The news sample gives the same Gray and 0x0200 as an unknown domain with no page text.
    EXPECT_EQ(news.out, "EXAMPLE.COM\tGray\t0x0200\n");

    // The user's colour for Advertising Networks (mask 8) in the toolbar's store: Red + 1.
    EXPECT_EQ(Exec(mrgcheck + " --data " + Quote(data) + " http://adnet.com/").out, "ADNET.COM\tYellow\t0x0008\n");
    // Writes the user's value with nvadm; the next run of mrgcheck then rates the same URL Red.
    ASSERT_EQ(Exec(Quote(bin / "nvadm") + " reg add 'HKCU\\Software\\TvToolbar\\PlugIns\\BKMRG' domainCatColor_8 REG_DWORD 4").status, 0);
    EXPECT_EQ(Exec(mrgcheck + " --data " + Quote(data) + " http://adnet.com/").out, "ADNET.COM\tRed\t0x0008\n");
}

// How the host lists become domain keys with the masks of every list that names them.
TEST_F(ToolsTest, ListGivesAKeyTheMasksOfEveryListThatNamesIt) {
    // Each host list gets its mask from the lists string below: safe is 1, ads 8 and phish 128.
    std::ofstream(root.path() / "safe.txt") << "# popular\npopular.com\nadnet.net\nportal.org\nhosting.net\n";
    std::ofstream(root.path() / "ads.txt") << "a.adnet.net\nb.adnet.net\nc.adnet.net\nd.adnet.net\n"
                                             "ads.portal.org\nplain-ads.com\npopular.com\n";
    std::ofstream(root.path() / "phish.txt") << "a.hosting.net\nb.hosting.net\nc.hosting.net\nd.hosting.net\n"
                                               "x.shared.io\ny.shared.io\nz.shared.io\nw.shared.io\nbad.com\n";
    const std::string lists = " 1=" + Quote(root.path() / "safe.txt") + " 8=" + Quote(root.path() / "ads.txt") +
                              " 128=" + Quote(root.path() / "phish.txt");
    // Runs with the ads list (mask 8) named as owner-run hosts; plain runs without that option.
    ProcessRun owner = Exec(mrgdb + " list --owner-hosts 8" + lists);
    ASSERT_EQ(owner.status, 0);
    struct Case {
        std::string line;
        bool withOwnerHosts, withoutOwnerHosts;
    };
    // Each line must be found in exactly the outputs its two flags name; the shared.io line has no
    // tab, so it must not appear with any mask.
    const Case cases[] = {
        {"popular.com\t9\n", true, true},   // named by two lists: both masks
        {"adnet.net\t9\n", true, false},    // four ad servers of its own: an ad network
        {"adnet.net\t1\n", false, true},
        {"portal.org\t1\n", true, true},    // one ad server of a popular site leaves it safe
        {"plain-ads.com\t8\n", true, true},
        {"hosting.net\t1\n", true, true},   // phishing pages on a popular host leave it safe
        {"bad.com\t128\n", true, true},
        {"shared.io", false, false},         // shared hosting: never a key of its own
    };
    ProcessRun plain = Exec(mrgdb + " list" + lists);
    ASSERT_EQ(plain.status, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(owner.out.find(c.line) != std::string::npos, c.withOwnerHosts) << c.line << owner.out;
        EXPECT_EQ(plain.out.find(c.line) != std::string::npos, c.withoutOwnerHosts) << c.line << plain.out;
    }
    // A non-numeric --owner-hosts mask makes mrgdb fail with status 1.
    EXPECT_EQ(Exec(mrgdb + " list --owner-hosts x" + lists).status, 1);
}

// The shipped database: an ad server's domain that is also a popular site is rated for both.
TEST_F(ToolsTest, ShippedDatabaseRatesAdServersOfPopularDomains) {
    const fs::path shipped = bin / "MRGData";
    ASSERT_TRUE(fs::exists(shipped / "domains" / "index.dat")) << "build mrg_shipped_data first: " << shipped;
    // A copy is checked so that nothing the check writes touches the shipped folder in bin.
    fs::copy(shipped, data, fs::copy_options::recursive);
    ProcessRun check = Exec(mrgcheck + " --data " + Quote(data) +
                            " http://ad.doubleclick.net/ddm/ http://www.google.com/ http://docs.google.com/");
    EXPECT_EQ(check.status, 0);
    // 0x0009 is 8 | 1: the ad-server domain is also listed as safe.
    EXPECT_EQ(check.out, "DOUBLECLICK.NET\tYellow\t0x0009\nGOOGLE.COM\tGreen\t0x0001\nGOOGLE.COM\tGreen\t0x0001\n");
}

TEST_F(ToolsTest, ErrorsAndHelp) {
    EXPECT_EQ(Exec(mrgdb + " --help").status, 0);
    EXPECT_EQ(Exec(mrgcheck + " --help").status, 0);
    WriteList("example.com\tnot-a-number\n");
    // A non-numeric mask in the list fails the build with status 1.
    EXPECT_EQ(Exec(mrgdb + " build " + Quote(root.path() / "list.tsv") + " " + Quote(data)).status, 1);
    WriteList("example.com\t1\n");
    // A build date that is not eight digits fails with status 1.
    EXPECT_EQ(Exec(mrgdb + " build " + Quote(root.path() / "list.tsv") + " " + Quote(data) + " --build 2009").status, 1);
    // A folder with no data fails the data check, so the URL prints '-' and the status is 1.
    ProcessRun noData = Exec(mrgcheck + " --data " + Quote(root.path() / "nothing") + " http://example.com/");
    EXPECT_EQ(noData.status, 1);
    EXPECT_EQ(noData.out, "http://example.com/\t-\n");
}

}  // namespace
