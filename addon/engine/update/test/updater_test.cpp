// The updater against a transport that serves real files: the automatic interval, a forced
// check with a cabinet and a plain file, the user's check-then-download, a file failing three
// times, a service without answer, and the indexer swapping the database while other threads
// check.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/base/engine_resources.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/database/domain_file_writer.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/settings/mconfig.h"
#include "addon/engine/settings/shared_config.h"
#include "addon/engine/update/updater.h"
#include "common/archive/archive.h"
#include "common/archive/bk_cab_writer.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace mrg;

namespace {

// SendNewVersion returns the canned answer and reports the service up or down; DownloadFile copies
// the file mapped to the URL and counts every try per URL, including tries for URLs with no file.
class FileTransport final : public IUpdateTransport {
public:
    // The updater and indexer threads call in while the test sets fields, so every access goes
    // through this mutex.
    std::mutex lock;  // guards everything below
    bool serviceUp = true;
    std::string answer;
    std::vector<std::string> versionsAsked;
    std::map<std::string, fs::path> files;  // url -> file served
    std::map<std::string, int> tries;

    // The service base argument is ignored; the version is recorded so tests can tell a forced
    // request (empty version) from one with the loaded build.
    bool SendNewVersion(const std::string&, const std::string& version, std::string& out) override {
        std::lock_guard<std::mutex> hold(lock);
        versionsAsked.push_back(version);
        out = answer;
        return serviceUp;
    }
    bool DownloadFile(const std::string& url, const fs::path& file,
                      const std::function<void(uint64_t, uint64_t)>& progress) override {
        fs::path source;
        {
            std::lock_guard<std::mutex> hold(lock);
            // Counted before the lookup, so a URL without a file still counts each try; this gives
            // broken.dat its count of 3.
            ++tries[url];
            auto it = files.find(url);
            if (it == files.end()) return false;
            source = it->second;
        }
        std::error_code ec;
        // Overwrite, because each retry writes to the same download path.
        fs::copy_file(source, file, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
        auto size = fs::file_size(file);
        // A half and a full report, so the updater's progress arithmetic also sees a partial
        // value.
        progress(size / 2, size);
        progress(size, size);
        return true;
    }
};

// Holds a database at build 20240101 with safe.com and old.com, a cabinet and a correction file
// published under fixed URLs, and an UpdaterSetup wired to the fake transport and a manual clock.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::TPluginConfigStore::Instance().ForgetProcessValues();
        cookie = win::RegisterPluginServerClassObject();
        ASSERT_NE(cookie, 0u);
        win::TPluginConfigStore::Instance().ImportDefaults("BKMRG", BuiltInConfigText(), false);
        data = root.path() / "Host" / "MRGData";
        // old.com exists only in the old data file, so a gray result for it later shows that the
        // cabinet's domains_000.dat replaced that file.
        WriteDomainFiles(data / "domains", {{"safe.com", ctSafe}, {"old.com", ctSpam}}, "20240101");
        CheckerSetup cs;
        cs.dataFolder = data;
        cs.userPart = "S-1-5-21-1-2-3-1000";
        cs.resources = &resources;
        ASSERT_TRUE(checker.Init(cs));

        // What the maker publishes: a cabinet with a new data file, and a correction file.
        const fs::path staging = root.path() / "staging";
        WriteDomainFiles(staging, {{"safe.com", ctSafe}, {"new-phish.com", ctPhishing}}, "20240401");
        nv::TBKCabWriter cab;
        cab.Create((root.path() / "update1.cab").string());
        cab.AddFile((staging / "domains_000.dat").string(), "domains_000.dat");
        cab.FlushCabinet();
        ASSERT_TRUE(fs::exists(root.path() / "update1.cab"));
        EncodeEngineFile(root.path() / "domains_000_diff.dat",
                         CorrectionFileXml({{2, "fixed.com", ctAdware}}, "20240402", "1"));
        transport.files["https://dl.example/files/update1.cab"] = root.path() / "update1.cab";
        // The query string is part of the map key, so the answer must list this exact URL;
        // UpdateFileName still yields domains_000_diff.dat from it.
        transport.files["https://dl.example/files/domains_000_diff.dat?x=1"] = root.path() / "domains_000_diff.dat";

        setup.dataFolder = data;
        setup.config = &config;
        setup.transport = &transport;
        setup.checker = &checker;
        setup.clock = &clock;
        setup.unpackCabinet = [](const fs::path& cabinet, const fs::path& folder) {
            nv::TArchive archive(cabinet.string());
            return archive.DecompressToDir(folder.string());
        };
        // Records each call in order: true when downloads begin, false from the indexer after the
        // swap.
        setup.setAllowExit = [this](bool no) { allowExit.push_back(no); };
        setup.startDataLoader = [this] { ++loaderStarts; };
    }
    void TearDown() override {
        win::CoRevokeClassObject(cookie);
        win::TPluginConfigStore::Instance().ForgetProcessValues();
    }
    // Builds an answer that ParseVersionAnswer accepts: a result holding OK and one ver element
    // per URL.
    static std::string List(std::initializer_list<const char*> urls) {
        std::string xml = "<result><OK/><files>";
        for (const char* u : urls) xml += std::string("<ver url=\"") + u + "\"/>";
        return xml + "</files></result>";
    }
    // 99 is returned when CheckDomain fails, so a failed check differs from every real colour.
    uint8_t Colour(const std::string& url) {
        uint8_t colour = 99;
        std::unique_ptr<MDomainDataC> r;
        return checker.CheckDomain(url, "", colour, nullptr, r) ? colour : 99;
    }
    int IntSetting(const char* key) {
        int v = -1;
        MConfigC().GetCfgInt(key, -1, v);
        return v;
    }

    nvtest::TempRoot root;
    uint32_t cookie = 0;
    fs::path data;
    BuiltInResources resources;
    MDomainCheckerC checker;
    MSharedConfigC config;
    FileTransport transport;
    // Time is counted in days here: two hours is 2.0/24, and LastUpdate is compared with the clock
    // in the same units.
    TManualClock clock{45000.0};
    UpdaterSetup setup;
    std::vector<bool> allowExit;
    std::atomic<int> loaderStarts{0};
};

TEST_F(UpdaterTest, AutomaticRequestWaitsForTheInterval) {
    // Two hours is about 0.083 days, below the 0.3 days named in the message below, so the pass
    // drops the automatic request.
    ASSERT_TRUE(MConfigC().SetCfgFloat("MRG_LASTUPDATE", clock.Now() - 2.0 / 24, true));  // two hours ago
    MMRGUpdaterC updater(setup);
    mrgtest::LogCapture log;
    updater.Start();
    updater.SetState(UpdaterState::AutoRequested);
    while (updater.State() != UpdaterState::Idle) std::this_thread::yield();
    updater.Stop();
    EXPECT_TRUE(log.Has("MMRGUpdaterC.Execute Not time for auto update"));
    EXPECT_TRUE(transport.versionsAsked.empty()) << "no request before 0.3 days";
}

TEST_F(UpdaterTest, ForcedCheckFetchesEveryFileAndSwapsWhileOthersCheck) {
    transport.answer = List({"https://dl.example/files/update1.cab", "https://dl.example/files/domains_000_diff.dat?x=1"});
    ASSERT_EQ(Colour("http://new-phish.com/"), kGray);

    // Three threads keep checking safe.com through the downloads and the swap; any failed check or
    // any colour other than green counts as a failure.
    std::atomic<bool> stop{false};
    std::atomic<int> checks{0}, failures{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 3; ++t) {
        checkers.emplace_back([&] {
            while (!stop) {
                uint8_t colour = 0;
                std::unique_ptr<MDomainDataC> r;
                if (!checker.CheckDomain("http://safe.com/", "", colour, nullptr, r) || colour != kGreen) ++failures;
                ++checks;
            }
        });
    }

    MMRGUpdaterC updater(setup);
    updater.Start();
    // Set before the request, so the interval is skipped and the check sends an empty version,
    // asking for all files.
    updater.SetForced(true);
    updater.SetState(UpdaterState::AutoRequested);
    while (loaderStarts.load() == 0 || !updater.Idle()) std::this_thread::yield();
    updater.WaitForIndexer();
    stop = true;
    for (auto& t : checkers) t.join();
    updater.Stop();

    // The forced flag is consumed by the check, so exactly one request was made, with an empty
    // version.
    ASSERT_EQ(transport.versionsAsked, std::vector<std::string>{""}) << "forced: all files";
    EXPECT_EQ(updater.State(), UpdaterState::Idle);
    EXPECT_EQ(Colour("http://new-phish.com/"), kRed);
    EXPECT_EQ(Colour("http://fixed.com/"), kRed) << "the plain correction file was placed";
    EXPECT_EQ(Colour("http://old.com/"), kGray) << "the new data file replaced the old one";
    // The correction file's build, 20240402, is above the cabinet's 20240401, so it is the
    // greatest.
    EXPECT_EQ(checker.Database()->GreatestBuild(), "20240402");
    EXPECT_EQ(failures.load(), 0) << "checks on other threads never failed during the swap (" << checks << " checks)";
    EXPECT_EQ(allowExit, (std::vector<bool>{true, false}));
    EXPECT_EQ(IntSetting("isDownloadingDB"), 0);
    double last = 0;
    MConfigC().GetCfgFloat("MRG_LASTUPDATE", 0, last);
    // LastUpdate is set when the check starts; the manual clock never moved, so it equals Now
    // exactly.
    EXPECT_EQ(last, clock.Now());
    EXPECT_TRUE(fs::is_empty(updater.UpdateFolder())) << "downloads are removed once placed";
    // The last file reported whole: round(100 / 2 * (1 + 1)) = 100.
    EXPECT_EQ(updater.Progress(), 100);
}

// Without Start, each Pass runs on the test thread, so the state after each command is visible
// when Pass returns.
TEST_F(UpdaterTest, UserCheckThenDownload) {
    transport.answer = List({"https://dl.example/files/update1.cab"});
    MMRGUpdaterC updater(setup);
    updater.SetState(UpdaterState::CheckRequested);
    updater.Pass();
    EXPECT_EQ(updater.State(), UpdaterState::Checked);
    // Not forced, so the check sends the greatest build of the loaded database.
    EXPECT_EQ(transport.versionsAsked, std::vector<std::string>{"20240101"}) << "the loaded database's build";
    ASSERT_EQ(updater.Files().size(), 1u);
    EXPECT_EQ(updater.Files()[0].fileName, "update1.cab");
    EXPECT_EQ(Colour("http://new-phish.com/"), kGray) << "nothing fetched yet";

    updater.SetState(UpdaterState::DownloadRequested);
    updater.Pass();
    EXPECT_EQ(updater.State(), UpdaterState::Done);
    updater.WaitForIndexer();
    EXPECT_EQ(Colour("http://new-phish.com/"), kRed);
    EXPECT_EQ(loaderStarts.load(), 1);
}

// broken.dat has no mapped file, so every try fails, while the correction file after it is still
// served.
TEST_F(UpdaterTest, AFileFailingThreeTimesGivesState8AndNoIndexing) {
    transport.answer = List({"https://dl.example/files/broken.dat", "https://dl.example/files/domains_000_diff.dat?x=1"});
    MMRGUpdaterC updater(setup);
    mrgtest::LogCapture log;
    updater.SetState(UpdaterState::CheckRequested);
    updater.Pass();
    updater.SetState(UpdaterState::DownloadRequested);
    updater.Pass();
    EXPECT_EQ(updater.State(), UpdaterState::FileFailed);
    EXPECT_EQ(transport.tries["https://dl.example/files/broken.dat"], 3);
    // The try counter starts at 0, so try=2 is the third and last try.
    EXPECT_TRUE(log.Has("MMRGUpdaterC.Execute Downloading https://dl.example/files/broken.dat try=2"));
    EXPECT_TRUE(fs::exists(data / "domains" / "domains_000_diff.dat")) << "the next file is still fetched";
    EXPECT_FALSE(log.Has("MMRGUpdaterC.Execute Start Indexing"));
    EXPECT_EQ(loaderStarts.load(), 0);
    // The flag is set to 1 when downloads begin and cleared only after the indexer starts, which a
    // failed file skips.
    EXPECT_EQ(IntSetting("isDownloadingDB"), 1) << "stays until the data loader runs again";
    // Only the true from the start of the downloads; with no indexer there is no false.
    EXPECT_EQ(allowExit, std::vector<bool>{true});
}

// LastUpdate is written before the request is sent, so a service that does not answer still moves
// the time.
TEST_F(UpdaterTest, NoAnswerGivesState7AndKeepsTheTime) {
    transport.serviceUp = false;
    MMRGUpdaterC updater(setup);
    mrgtest::LogCapture log;
    updater.SetState(UpdaterState::CheckRequested);
    updater.Pass();
    EXPECT_EQ(updater.State(), UpdaterState::ServiceError);
    EXPECT_TRUE(log.Has("MMRGUpdaterC.Execute ContactServiceError"));
    double last = 0;
    MConfigC().GetCfgFloat("MRG_LASTUPDATE", 0, last);
    EXPECT_EQ(last, clock.Now());

    // While the host still downloads the full package, requests are not served.
    transport.serviceUp = true;
    // With the first download pending, the pass treats the command as Idle before any request, so
    // the transport still counts only the earlier request.
    setup.firstDownloadPending = [] { return true; };
    MMRGUpdaterC waiting(setup);
    waiting.SetState(UpdaterState::CheckRequested);
    waiting.Pass();
    EXPECT_EQ(waiting.State(), UpdaterState::Idle);
    EXPECT_EQ(transport.versionsAsked.size(), 1u);
}

// Kept are http or https URLs whose last path segment is a plain name. ".." is refused, %2F fails
// the character set, ftp and file fail the scheme, a trailing slash leaves an empty name, and a
// ver without url is skipped. The upper-case scheme passes and its fragment is cut off.
TEST(VersionAnswer, ListsOnlyPlainFilesOverHttp) {
    std::vector<TFileInfo> files;
    const fs::path target = "/data/domains";
    ASSERT_TRUE(ParseVersionAnswer(
        "<result><OK/><files>"
        "<ver url=\"https://d.example/a/domains_001.dat?t=1\"/>"
        "<ver url=\"https://d.example/a/..\"/>"
        "<ver url=\"https://d.example/a/x%2F..%2Fy\"/>"
        "<ver url=\"ftp://d.example/a/b.cab\"/>"
        "<ver url=\"file:///etc/passwd\"/>"
        "<ver url=\"https://d.example/\"/>"
        "<ver/>"
        "<ver url=\"HTTP://d.example/b/Update.CAB#frag\"/>"
        "</files></result>",
        target, files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileName, "domains_001.dat");
    EXPECT_EQ(files[0].targetFolder, target);
    EXPECT_EQ(files[1].fileName, "Update.CAB");
    // OK without a files element is success with an empty list.
    EXPECT_TRUE(ParseVersionAnswer("<result><OK/></result>", target, files));
    EXPECT_TRUE(files.empty()) << "no versions";
    EXPECT_FALSE(ParseVersionAnswer("<result><files/></result>", target, files)) << "no OK";
    EXPECT_FALSE(ParseVersionAnswer("garbage <<<", target, files));
    // The query and fragment are cut before the last slash is found, so a slash inside the query
    // does not change the name.
    EXPECT_EQ(UpdateFileName("https://x.example/dir/f.cab?a=b/c"), "f.cab");
}

}  // namespace
