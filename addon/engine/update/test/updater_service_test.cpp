// The updater end to end against the reference rating service on loopback: SendNewVersion
// with the loaded build, a cabinet and a plain file fetched over HTTP, the indexer's swap;
// a listed file the service does not have fails three times (state 8).
#include <gtest/gtest.h>

#include <fstream>

#include "addon/engine/base/engine_resources.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/database/domain_file_writer.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/online/test/refservice_process.h"
#include "addon/engine/settings/mconfig.h"
#include "addon/engine/settings/shared_config.h"
#include "addon/engine/update/updater.h"
#include "addon/engine/update/updater_transport.h"
#include "common/archive/archive.h"
#include "common/archive/bk_cab_writer.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace mrg;

namespace {

// The first updater runs on its own thread, started with Start, and the test polls its state; the
// second is driven by direct Pass calls on the test thread, so each transition can be checked as
// soon as Pass returns.
TEST(UpdaterService, ChecksDownloadsAndIndexesFromTheRatingService) {
    nvtest::TempRoot root;
    win::TPluginConfigStore::Instance().ForgetProcessValues();
    // The cookie is revoked at the end, after both updaters are destroyed; a zero cookie ends the
    // test before anything uses the config store.
    const uint32_t cookie = win::RegisterPluginServerClassObject();
    ASSERT_NE(cookie, 0u);
    win::TPluginConfigStore::Instance().ImportDefaults("BKMRG", BuiltInConfigText(), false);

    const fs::path data = root.path() / "Host" / "MRGData";
    // The loaded database starts at build 20240101 with only safe.com; the service journal is
    // later searched for that build in the SendNewVersion request.
    WriteDomainFiles(data / "domains", {{"safe.com", ctSafe}}, "20240101");
    BuiltInResources resources;
    CheckerSetup cs;
    cs.dataFolder = data;
    cs.userPart = "S-1-5-21-1-2-3-1000";
    cs.resources = &resources;
    MDomainCheckerC checker;
    ASSERT_TRUE(checker.Init(cs));

    // What the service publishes.
    const fs::path served = root.path() / "served";
    const fs::path staging = root.path() / "staging";
    // The staged data file has a later build and adds new-phish.com; only the cabinet made from it
    // is served, so that domain can reach the checker only by download, unpack and index.
    WriteDomainFiles(staging, {{"safe.com", ctSafe}, {"new-phish.com", ctPhishing}}, "20240401");
    fs::create_directories(served);
    nv::TBKCabWriter cab;
    cab.Create((served / "update1.cab").string());
    cab.AddFile((staging / "domains_000.dat").string(), "domains_000.dat");
    cab.FlushCabinet();
    // The correction file is served as a plain .dat, not inside the cabinet, so both the unpacking
    // path and the plain placing path of the updater run.
    EncodeEngineFile(served / "domains_000_diff.dat", CorrectionFileXml({{2, "fixed.com", ctAdware}}, "20240402", "1"));

    const fs::path rules = root.path() / "rules.json";
    // An empty rule set lets the service start; answer rewrites this file before the first
    // request.
    mrgtest::WriteFile(rules, "{}");
    mrgtest::RefService service("rating", {"--rules", rules.string(), "--files", served.string()},
                                root.path() / "journal");
    ASSERT_NE(service.Port(), 0);
    // Writes a rule that makes SendNewVersion return a result with OK and the given ver elements.
    // Double quotes are escaped because the body sits inside a JSON string: <ver url="u"/> becomes
    // <ver url=\"u\"/>.
    auto answer = [&](const std::string& files) {
        std::string body = "<result><OK/><files>" + files + "</files></result>";
        std::string escaped;
        for (char c : body) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        mrgtest::WriteFile(rules, "{\"rules\": {\"SendNewVersion\": [{\"body\": \"" + escaped + "\"}]}}");
    };
    answer("<ver url=\"" + service.Url("/update1.cab") + "\"/><ver url=\"" + service.Url("/domains_000_diff.dat") +
           "\"/>");
    // The updater reads MRG_SERVICE once when its thread starts, so the endpoint must be set
    // before Start.
    win::TPluginConfigStore::Instance().Set("BKMRG", "MRG_SERVICE", service.Url("/mrg.asmx"), false);

    MSharedConfigC config;
    MServiceTransportC transport;
    UpdaterSetup setup;
    setup.dataFolder = data;
    setup.config = &config;
    setup.transport = &transport;
    setup.checker = &checker;
    setup.unpackCabinet = [](const fs::path& cabinet, const fs::path& folder) {
        nv::TArchive archive(cabinet.string());
        return archive.DecompressToDir(folder.string());
    };
    {
        MMRGUpdaterC updater(setup);
        updater.Start();
        updater.SetState(UpdaterState::CheckRequested);
        while (updater.State() == UpdaterState::CheckRequested || !updater.Idle()) std::this_thread::yield();
        ASSERT_EQ(updater.State(), UpdaterState::Checked);
        EXPECT_EQ(service.Count("\"D\": \"20240101\""), 1u) << "the loaded build was reported";
        updater.SetState(UpdaterState::DownloadRequested);
        while (updater.State() == UpdaterState::DownloadRequested || !updater.Idle()) std::this_thread::yield();
        EXPECT_EQ(updater.State(), UpdaterState::Done);
        // The indexer swaps the database on its own thread; without this wait the checks below
        // could still reach the old database.
        updater.WaitForIndexer();
        updater.Stop();
    }
    uint8_t colour = 0;
    std::unique_ptr<MDomainDataC> r;
    // Both the cabinet's domain and the correction file's domain are now answered from the swapped
    // database.
    ASSERT_TRUE(checker.CheckDomain("http://new-phish.com/", "", colour, nullptr, r));
    EXPECT_EQ(colour, kRed);
    ASSERT_TRUE(checker.CheckDomain("http://fixed.com/", "", colour, nullptr, r));
    EXPECT_EQ(colour, kRed);

    // A file the service does not have: three tries, state 8.
    answer("<ver url=\"" + service.Url("/missing.dat") + "\"/>");
    {
        MMRGUpdaterC updater(setup);
        // Forced makes the check send an empty version instead of the loaded build; Pass runs the
        // check synchronously on this thread.
        updater.SetForced(true);
        updater.SetState(UpdaterState::CheckRequested);
        updater.Pass();
        ASSERT_EQ(updater.State(), UpdaterState::Checked);
        ASSERT_EQ(updater.Files().size(), 1u);
        EXPECT_EQ(updater.Files()[0].fileName, "missing.dat");
        updater.SetState(UpdaterState::DownloadRequested);
        updater.Pass();
        EXPECT_EQ(updater.State(), UpdaterState::FileFailed);
    }
    // GE, not EQ: the journal is searched for any entry naming the file, so entries beyond the
    // three downloads do not break the check.
    EXPECT_GE(service.Count("missing.dat"), 3u) << "three tries reached the service";
    win::CoRevokeClassObject(cookie);
    win::TPluginConfigStore::Instance().ForgetProcessValues();
}

}  // namespace
