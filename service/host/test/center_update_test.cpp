// DoUpdate on real files: a new center that only root could have written is put in place
// and started with "/update"; one that another user could have written stays where it is.
#include "service/host/center_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

using nvtest::WaitFor;

namespace fs = std::filesystem;
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CenterUpdateTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
        program_ = *win::DrivePathToHost(kProgramFolder);
        fs::create_directories(program_ / "Update");
        fs::permissions(program_, fs::perms(0755));
        fs::permissions(program_ / "Update", fs::perms(0755));
        // The new center records how it was started.
        marker_ = root_.path() / "started.txt";
        script_ = "#!/bin/sh\necho \"$@\" > " + marker_.string() + "\n";
    }
    fs::path Source() const { return program_ / "Update" / "Norvane.exe"; }
    fs::path Destination() const { return program_ / "Norvane.exe"; }
    void WriteSource(const fs::path& path, fs::perms mode) {
        std::ofstream(path) << script_;
        fs::permissions(path, mode);
    }

    nvtest::TempRoot root_;
    fs::path program_;
    fs::path marker_;
    std::string script_;
};

TEST_F(CenterUpdateTest, NothingToDoWithoutAnUpdate) {
    EXPECT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::NoUpdate);
    EXPECT_FALSE(fs::exists(Destination()));
}

TEST_F(CenterUpdateTest, AppliesAnUpdateOnlyRootCouldHaveWritten) {
    std::ofstream(Destination()) << "old center";
    WriteSource(Source(), fs::perms(0755));
    ASSERT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::Applied);
    EXPECT_FALSE(fs::exists(Source()));
    EXPECT_EQ(ReadText(Destination()), script_);
    struct stat st {};
    ASSERT_EQ(stat(Destination().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_TRUE(WaitFor([&] { return ReadText(marker_) == "/update\n"; })) << ReadText(marker_);
}

TEST_F(CenterUpdateTest, ASharedStickyFolderOfRootIsNoObstacle) {
    // As /tmp: others may add entries but cannot replace root's file.
    fs::permissions(program_ / "Update", fs::perms(01777));
    WriteSource(Source(), fs::perms(0700));
    EXPECT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::Applied);
}

// Each way a user other than root could have written the program: the update is refused
// and left in place, and the old center stays.
TEST_F(CenterUpdateTest, RefusesAnUpdateAnotherUserCouldHaveWritten) {
    struct Case {
        const char* what;
        std::function<void(CenterUpdateTest&)> arrange;
    };
    const uid_t nobody = nvtest::kNobody;
    const std::vector<Case> cases = {
        {"file of another user", [&](CenterUpdateTest& t) { ASSERT_EQ(chown(t.Source().c_str(), nobody, nobody), 0); }},
        {"file writable by all", [](CenterUpdateTest& t) { fs::permissions(t.Source(), fs::perms(0666)); }},
        {"file writable by its group", [](CenterUpdateTest& t) { fs::permissions(t.Source(), fs::perms(0775)); }},
        {"update folder of another user",
         [&](CenterUpdateTest& t) { ASSERT_EQ(chown((t.program_ / "Update").c_str(), nobody, nobody), 0); }},
        {"update folder writable by all", [](CenterUpdateTest& t) { fs::permissions(t.program_ / "Update", fs::perms(0777)); }},
        {"program folder writable by its group",
         [](CenterUpdateTest& t) { fs::permissions(t.program_, fs::perms(0775)); }},
        {"sticky folder of another user",
         [&](CenterUpdateTest& t) {
             fs::permissions(t.program_ / "Update", fs::perms(01777));
             ASSERT_EQ(chown((t.program_ / "Update").c_str(), nobody, nobody), 0);
         }},
        {"link to a program in a folder of another user",
         [&](CenterUpdateTest& t) {
             fs::path elsewhere = t.root_.path() / "userdir";
             fs::create_directory(elsewhere);
             ASSERT_EQ(chown(elsewhere.c_str(), nobody, nobody), 0);
             fs::remove(t.Source());
             t.WriteSource(elsewhere / "center", fs::perms(0755));
             fs::create_symlink(elsewhere / "center", t.Source());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(program_, fs::perms(0755));
        fs::remove_all(program_ / "Update");
        fs::create_directory(program_ / "Update");
        fs::permissions(program_ / "Update", fs::perms(0755));
        std::ofstream(Destination()) << "old center";
        WriteSource(Source(), fs::perms(0755));
        c.arrange(*this);
        EXPECT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::Refused);
        EXPECT_TRUE(fs::exists(fs::symlink_status(Source())));
        EXPECT_EQ(ReadText(Destination()), "old center");
    }
    EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
