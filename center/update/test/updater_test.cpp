// The check thread and the installation against the reference version service: the message
// sequence, the query, new definitions put in place, an application left for the service,
// and every way a package can fail changing nothing and saying why.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "center/update/package.h"
#include "center/update/version_query.h"
#include "center/update/test/update_fixture.h"
#include "center/update/update_check.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"
#include "platform/net/test_server.h"
#include "testing/file_text.h"
#include "testing/wait_for.h"

namespace {

using nvtest::WaitFor;
using updtest::RecordingSink;
namespace fs = std::filesystem;

class UpdaterTest : public updtest::UpdateFixture {
protected:
    // The global event the service reloads its definitions on, cleared.
    static std::unique_ptr<nv::TEvent> RefreshEvent() {
        auto event = std::make_unique<nv::TEvent>(std::string("Global\\") + nv::kEvRefreshSystemData);
        event->Reset();
        return event;
    }
    bool HasStatus(const RecordingSink& sink, const std::string& text) const {
        for (const std::string& line : sink.Statuses())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(UpdaterTest, ChecksThenInstallsNewDefinitionsOnRequest) {
    AddPackage("BIN_NVDATA-1.0.0.006.cab", "BIN_NVDATA.HCF", Definitions("1.0.0.006"));
    StartService();
    auto refresh = RefreshEvent();
    auto sink = std::make_unique<RecordingSink>();
    RecordingSink& seen = *sink;
    std::atomic<int> firstChecks{0};
    nv::TCheckVerUpdateThr thread(Context(), std::move(sink), [&] { ++firstChecks; });

    thread.RequestCheck();
    ASSERT_TRUE(WaitFor([&] { return seen.Posted(nv::kCenterVersionChecked); }));
    EXPECT_EQ(seen.Posts(), (std::vector<std::pair<int, int>>{{5, 1}, {3, 0}}));
    nv::CheckResult offer = thread.Result();
    EXPECT_TRUE(offer.completed && offer.succeeded);
    EXPECT_EQ(offer.currentApp, "1.0.0.50");
    EXPECT_EQ(offer.currentDef, "1.0.0.005");
    EXPECT_EQ(offer.defVersion, "1.0.0.006");
    EXPECT_TRUE(offer.DefNewer());
    EXPECT_FALSE(offer.AppNewer());
    EXPECT_EQ(offer.appVersion, "1.0.0.50");  // nothing offered: the current one
    // The first-run report went out with this check, and "Installed" is now "1".
    EXPECT_EQ(service_->Count("\"INST\": \"1\""), 1u);
    EXPECT_EQ(service_->Count("\"u\": \"" + nv::UserIdHashText("NVWXPSP240E5C2B6A5A1E340") + "\""), 1u);
    EXPECT_EQ(nv::ReadString(nv::kValInstalled, ""), "1");

    // A second check of the same run: no report, no second information page download.
    thread.RequestCheck();
    ASSERT_TRUE(WaitFor([&] { return seen.Posts().size() == 4; }));
    EXPECT_EQ(service_->Journal().size(), 2u);
    EXPECT_EQ(service_->Count("\"INST\""), 1u);
    EXPECT_EQ(firstChecks.load(), 1);
    EXPECT_FALSE(refresh->Wait(0));

    thread.RequestInstall(false, true);
    ASSERT_TRUE(WaitFor([&] { return seen.Posted(nv::kCenterDefinitionsUpdated); }));
    EXPECT_EQ(seen.Posts().back(), (std::pair<int, int>{6, 0}));
    EXPECT_EQ(InstalledDefinitionVersion(), "1.0.0.006");
    EXPECT_EQ(thread.Result().currentDef, "1.0.0.006");
    EXPECT_TRUE(thread.Result().failure.empty());
    EXPECT_TRUE(refresh->Wait(0));
    EXPECT_GT(nv::ReadDateTime(nv::kValLastUpdate, 0), 0);
    // The progress went to the status line; the installed package left "Update\".
    EXPECT_TRUE(HasStatus(seen, "BIN_NVDATA-1.0.0.006.cab ")) << ::testing::PrintToString(seen.Statuses());
    EXPECT_TRUE(HasStatus(seen, " / "));
    EXPECT_FALSE(fs::exists(Program() / "Update" / "BIN_NVDATA-1.0.0.006.cab"));
    EXPECT_FALSE(fs::exists(Program() / "Update" / "BIN_NVDATA-1.0.0.006.cab.sig"));
}

TEST_F(UpdaterTest, AnApplicationPackageIsLeftSignedForTheService) {
    AddPackage("APP-1.0.0.84.cab", "Norvane.exe", "#!/bin/sh\nexit 0\n");
    StartService();
    RecordingSink sink;
    nv::TUpdater updater(Context(), &sink);
    ASSERT_TRUE(updater.Check());
    ASSERT_TRUE(updater.Result().AppNewer());
    updater.KeepOnly(true, false);
    updater.Install();
    EXPECT_EQ(sink.Posts().back(), (std::pair<int, int>{7, 0}));
    EXPECT_TRUE(updater.Result().appUpdated);
    EXPECT_TRUE(fs::exists(Program() / "Update" / "APP-1.0.0.84.cab"));
    EXPECT_TRUE(fs::exists(Program() / "Update" / "APP-1.0.0.84.cab.sig"));
    // The service takes the program from the signed cabinet, never from a loose file.
    EXPECT_FALSE(fs::exists(Program() / "Update" / "Norvane.exe"));
    EXPECT_EQ(nv::CurrentApplicationVersion(updtest::kProgramFolder), "1.0.0.50");
}

// Each way a definitions package can fail leaves the installed file, "LastUpdate" and the
// service's event as they were, and the status line says why.
TEST_F(UpdaterTest, AFailingPackageChangesNothingAndSaysWhy) {
    // A server that cuts the package short after 100 bytes, and serves its signature whole.
    AddPackage("BIN_NVDATA-1.0.0.006.cab", "BIN_NVDATA.HCF", Definitions("1.0.0.006"));
    const std::string whole = nvtest::ReadFileText(packages_ / "BIN_NVDATA-1.0.0.006.cab");
    const std::string signature = nvtest::ReadFileText(packages_ / "BIN_NVDATA-1.0.0.006.cab.sig");
    nettest::LoopbackServer cutter([&](const nettest::Request& request) {
        nettest::Reply reply = nettest::TextReply(request.target.find(".sig") != std::string::npos ? signature : whole,
                                                  "application/octet-stream");
        if (request.target.find(".sig") == std::string::npos) reply.stopAfterBytes = 100;
        return reply;
    });
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* why;
    };
    const Case cases[] = {
        {"bad signature",
         [&] { std::ofstream(packages_ / "BIN_NVDATA-1.0.0.006.cab.sig", std::ios::binary) << std::string(64, 'x'); },
         nv::kPackageNotVerified},
        {"not a cabinet",
         [&] {
             fs::remove(packages_ / "BIN_NVDATA-1.0.0.006.cab");
             std::ofstream(packages_ / "BIN_NVDATA-1.0.0.006.cab", std::ios::binary) << Definitions("1.0.0.006");
             ASSERT_EQ(Nvpack({"sign", (packages_ / "BIN_NVDATA-1.0.0.006.cab").string()}), 0);
         },
         nv::kPackageNotCabinet},
        {"unsigned", [&] { fs::remove(packages_ / "BIN_NVDATA-1.0.0.006.cab.sig"); }, nv::kPackageNotDownloaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(packages_);
        fs::create_directories(packages_);
        AddPackage("BIN_NVDATA-1.0.0.006.cab", "BIN_NVDATA.HCF", Definitions("1.0.0.006"));
        c.prepare();
        StartService();
        auto refresh = RefreshEvent();
        RecordingSink sink;
        nv::TUpdater updater(Context(), &sink);
        ASSERT_TRUE(updater.Check());
        updater.KeepOnly(false, true);
        updater.Install();
        EXPECT_EQ(sink.Posts().back(), (std::pair<int, int>{6, 0}));
        EXPECT_EQ(InstalledDefinitionVersion(), "1.0.0.005");
        EXPECT_EQ(nv::ReadDateTime(nv::kValLastUpdate, 0), 0);
        EXPECT_FALSE(refresh->Wait(0));
        EXPECT_EQ(updater.Result().failure, std::string("BIN_NVDATA-1.0.0.006.cab: ") + c.why);
        EXPECT_TRUE(HasStatus(sink, std::string("!BIN_NVDATA-1.0.0.006.cab: ") + c.why))
            << ::testing::PrintToString(sink.Statuses());
        EXPECT_FALSE(fs::exists(Program() / "Update" / "BIN_NVDATA-1.0.0.006.cab"));
    }

    // Cut short: the answer names the package on the cutting server.
    const std::string url = cutter.Url("/BIN_NVDATA-1.0.0.006.cab");
    StartService(R"({"rules": {"GetVersionENC": [{"when": {}, "body": "<Result><Vers><Ver ENT=\"BIN_NVDATA\" V=\"1.0.0.006\"><URLS><URL>)" +
                 url + R"(</URL></URLS></Ver></Vers></Result>"}]}})");
    auto refresh = RefreshEvent();
    RecordingSink sink;
    nv::TUpdater updater(Context(), &sink);
    ASSERT_TRUE(updater.Check());
    updater.Install();
    EXPECT_EQ(InstalledDefinitionVersion(), "1.0.0.005");
    EXPECT_FALSE(refresh->Wait(0));
    EXPECT_EQ(updater.Result().failure, std::string("BIN_NVDATA-1.0.0.006.cab: ") + nv::kPackageNotDownloaded);
    EXPECT_FALSE(fs::exists(Program() / "Update" / "BIN_NVDATA-1.0.0.006.cab"));
    EXPECT_EQ(nv::ReadDateTime(nv::kValLastUpdate, 0), 0);
}

TEST_F(UpdaterTest, AnEmptyAnswerFailsTheCheck) {
    AddPackage("BIN_NVDATA-1.0.0.006.cab", "BIN_NVDATA.HCF", Definitions("1.0.0.006"));
    StartService(R"({"rules": {"GetVersionENC": [{"when": {}, "body": ""}]}})");
    RecordingSink sink;
    nv::TUpdater updater(Context(), &sink);
    EXPECT_FALSE(updater.Check());
    EXPECT_EQ(sink.Posts(), (std::vector<std::pair<int, int>>{{5, 1}, {4, 0}}));
    EXPECT_TRUE(updater.Result().completed);
    EXPECT_FALSE(updater.Result().succeeded);
    EXPECT_FALSE(updater.Result().DefNewer());
    // Nothing went out as reported: the next check sends ",INST=1" again.
    EXPECT_EQ(nv::ReadString(nv::kValInstalled, ""), "");
    EXPECT_EQ(nv::RunAutoUpdate(Context()), 1);
    EXPECT_EQ(InstalledDefinitionVersion(), "1.0.0.005");
}

}  // namespace
