// nvadm as a user runs it: usage, errors and a fresh root.
#include <gtest/gtest.h>

#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

// Puts the built nvadm binary in front as argv[0] and runs it as a separate process.
nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
    args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
    return nvtest::RunProcess(args);
}

TEST(Nvadm, RefusesToWorkOnAMissingRoot) {
    nvtest::TempRoot root;
    // A path inside the temporary root that is never created, so main's directory check fails.
    setenv("NORVANE_ROOT", (root.path() / "nowhere").c_str(), 1);
    for (auto args : std::vector<std::vector<std::string>>{{"drive", "list"},
                                                           {"reg", "query", "HKLM\\Software"},
                                                           {"path", "host", "C:\\x"}}) {
        auto r = Nvadm(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_NE(r.err.find("does not exist (make one with nvadm init)"), std::string::npos) << r.err;
    }
    // sid is exempt from the root check in main, so it still works here; uid 0 prints the SID
    // shown.
    EXPECT_EQ(Nvadm({"sid", "0"}).out, "S-1-5-18\n");
}

// Empty arguments and an unknown name get status 2 from main itself. The other cases rely on each
// command's own argument checks. "sid abc" reaches std::stoul, which throws, and that becomes 2.
TEST(Nvadm, ExplainsBadUsage) {
    nvtest::TempRoot root;
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"reg", "add", "HKLM\\X", "v", "REG_NOPE", "1"}, 2},
        {{"reg", "add", "HKXX\\X", "v", "REG_SZ", "1"}, 2},
        {{"drive", "add", "CC:", "/"}, 2},
        {{"sid", "abc"}, 2},
    };
    for (const auto& c : cases) {
        auto r = Nvadm(c.args);
        EXPECT_EQ(r.exitCode, c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_FALSE(r.err.empty());
    }
    // Help is the one usage text that exits 0.
    EXPECT_EQ(Nvadm({"--help"}).exitCode, 0);
}

TEST(Nvadm, InitMakesAUsableRoot) {
    // The test stops with the kNeedsRoot message unless IsRoot holds.
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    auto init = Nvadm({"init"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    // The Windows path's case does not matter; the host path comes back in the folder's own case
    // under drive_c.
    EXPECT_EQ(Nvadm({"path", "host", "c:\\windows\\SYSTEM32"}).out, (root.path() / "drive_c" / "Windows" / "system32").string() + "\n");
    EXPECT_EQ(Nvadm({"path", "win", (root.path() / "drive_c" / "Windows").string()}).out, "C:\\Windows\n");
    auto version = Nvadm({"reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion"});
    EXPECT_EQ(version.out, "CurrentVersion\tREG_SZ\t6.0\n");
    auto drives = Nvadm({"drive", "list"});
    EXPECT_NE(drives.out.find("C:\t\\Device\\HarddiskVolume3\t"), std::string::npos) << drives.out;
    // A second init on an existing root still exits 0.
    EXPECT_EQ(Nvadm({"init"}).exitCode, 0);  // again: kept as it is
}

}  // namespace
