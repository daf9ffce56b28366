// The installation report against a real HTTP server on 127.0.0.1.
#include "center/install/install_report.h"

#include <gtest/gtest.h>

#include "common/password/password.h"
#include "common/settings/settings.h"
#include "platform/machine/machine.h"
#include "platform/net/test_server.h"
#include "testing/temp_root.h"

namespace nv {
namespace {

TEST(InstallReport, ThePlaceholdersIgnoreLetterCase) {
    // "u" is the signed Hash64 of the lower-cased user id.
    const std::string u = std::to_string(static_cast<int64_t>(Hash64("nvvista0123")));
    EXPECT_EQ(InstallReportAddress("http://h/v?i=%CFG_I%&u=%cfg_u%&p=%Cfg_P%", "2", "NVVISTA0123",
                                   {"1.0.0.50", "1.0.0.005"}, true),
              "http://h/v?i=2&u=" + u + "&p=APP=1.0.0.50,BIN_NVDATA=1.0.0.005,INST=1");
    // With the flag false, "p" ends with "UNINST=1". Empty id strings do not matter when the
    // address has no "i" or "u" placeholder, and "N/A" versions are copied as they are.
    EXPECT_EQ(InstallReportAddress("p=%cfg_p%", "", "", {"N/A", "N/A"}, false), "p=APP=N/A,BIN_NVDATA=N/A,UNINST=1");
}

// Each test gets a fresh temporary root with the machine root set up, and a loopback server that
// records every request and answers each with "<Result/>".
class InstallReportTest : public ::testing::Test {
protected:
    void SetUp() override { win::InitMachineRoot(); }
    nvtest::TempRoot root_;
    nettest::LoopbackServer server_{[](const nettest::Request&) { return nettest::TextReply("<Result/>"); }};
};

TEST_F(InstallReportTest, AnInstallIsReportedOnceAndMarkedInstalled) {
    // The configured address points at the loopback server and carries all three placeholders, so
    // the recorded target shows what each one became.
    WriteString(kValConfigUrl, server_.Url("/hc.asmx/GetVersionENC?i=%cfg_i%&u=%cfg_u%&p=%cfg_p%"));
    WriteString(kValDistId, "2");
    {
        // The block ends the report object's lifetime before the server's recorded requests are
        // read.
        TInstallHitThr report(true);
        report.Start();
        ASSERT_TRUE(report.WaitFinished(200));
        EXPECT_TRUE(report.Succeeded());
    }
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string target = server_.Requests()[0].target;
    // rfind with start 0 is a prefix test: the target must begin with the path and "i=2", the
    // distribution id written above.
    EXPECT_EQ(target.rfind("/hc.asmx/GetVersionENC?i=2&u=", 0), 0u) << target;
    const InstalledVersions versions = ReadInstalledVersions();
    // The "p" part must carry the versions the installation records, in the order application,
    // then definitions.
    EXPECT_NE(target.find("&p=APP=" + versions.application + ",BIN_NVDATA=" + versions.definitions + ",INST=1"),
              std::string::npos) << target;
    // A successful install report marks the installation by setting "Installed" to "1".
    EXPECT_EQ(ReadString(kValInstalled, ""), "1");
    // Installed: a second install sends nothing; an uninstall always reports.
    {
        TInstallHitThr again(true);
        again.Start();
        // With "Installed" already "1", a second install report finishes within the short wait
        // without sending anything, as the unchanged request count below confirms.
        EXPECT_TRUE(again.WaitFinished(1));
    }
    EXPECT_EQ(server_.Requests().size(), 1u);
    // An uninstall report is sent even though "Installed" is set, and the server records it as the
    // second request.
    TInstallHitThr removal(false);
    removal.Start();
    ASSERT_TRUE(removal.WaitFinished(200));
    ASSERT_EQ(server_.Requests().size(), 2u);
    EXPECT_NE(server_.Requests()[1].target.find(",UNINST=1"), std::string::npos);
}

// The fresh root has no configured address. Even an uninstall, which otherwise always reports,
// finishes at once, fails and sends nothing.
TEST_F(InstallReportTest, NothingIsSentWithoutAnAddress) {
    TInstallHitThr report(false);
    report.Start();
    EXPECT_TRUE(report.WaitFinished(1));
    EXPECT_FALSE(report.Succeeded());
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace nv
