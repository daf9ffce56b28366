// Files that only root can change, on real folders and processes, with user nobody as the
// one who tries to slip something in.
#include "platform/process/root_only_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

class RootOnlyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        base_ = root_.path() / "trust";
        fs::create_directory(base_);
        chmod(base_.c_str(), 0755);
    }
    fs::path Folder(const std::string& name, mode_t mode, uid_t owner = 0) {
        fs::path dir = base_ / name;
        fs::create_directory(dir);
        chmod(dir.c_str(), mode);
        EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
        return dir;
    }
    static fs::path File(const fs::path& path, mode_t mode = 0755, uid_t owner = 0) {
        std::ofstream(path) << "data\n";
        chmod(path.c_str(), mode);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return path;
    }
    static bool RootOnly(const fs::path& path) {
        std::string why;
        bool ok = win::OpenRootOnlyPath(path, why).IsOpen();
        EXPECT_EQ(ok, why.empty()) << path << ": " << why;
        return ok;
    }

    nvtest::TempRoot root_;
    fs::path base_;
};

TEST_F(RootOnlyFileTest, OnlyAFileThatNoUserButRootCanChangeCounts) {
    const fs::path good = Folder("good", 0755);
    const fs::path sticky = Folder("sticky", 01777);
    const fs::path open = Folder("open", 0777);
    const fs::path group = Folder("group", 0775);
    const fs::path users = Folder("users", 0755, nvtest::kNobody);
    fs::create_directory(good / "sub");
    chmod((good / "sub").c_str(), 0755);
    const struct {
        fs::path path;
        bool rootOnly;
    } cases[] = {
        {File(good / "a.exe"), true},
        {File(good / "sub" / "b.exe"), true},
        {File(sticky / "c.exe"), true},                          // root's entry in a sticky folder
        {File(good / "d.exe", 0775), false},                     // group may write it
        {File(good / "e.exe", 0757), false},                     // others may write it
        {File(good / "f.exe", 0755, nvtest::kNobody), false},    // a user's file
        {File(sticky / "g.exe", 0755, nvtest::kNobody), false},  // a user's file in a sticky folder
        {File(open / "h.exe"), false},                           // any user may swap it
        {File(group / "i.exe"), false},
        {File(users / "j.exe"), false},                          // the folder's owner may swap it
        {good / "missing.exe", false},
        {good / "sub", false},                                   // a folder is not a file
        {"relative/path.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RootOnly(c.path), c.rootOnly) << c.path;
}

TEST_F(RootOnlyFileTest, LinksCountOnlyWhenRootPlacedThem) {
    const fs::path good = Folder("good", 0755);
    const fs::path sticky = Folder("sticky", 01777);
    const fs::path target = File(good / "real.exe");
    // Root's links in root's folders are followed, relative or absolute, file or folder.
    fs::create_symlink("real.exe", good / "relative.exe");
    fs::create_symlink(target, sticky / "absolute.exe");
    fs::create_symlink(good, base_ / "folder-link");
    EXPECT_TRUE(RootOnly(good / "relative.exe"));
    EXPECT_TRUE(RootOnly(sticky / "absolute.exe"));
    EXPECT_TRUE(RootOnly(base_ / "folder-link" / "real.exe"));
    // A link that a user put into a sticky folder is not, though it names root's file.
    auto made = nvtest::RunProcess({"/bin/ln", "-s", target.string(), (sticky / "planted.exe").string()}, nvtest::kNobody);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_FALSE(RootOnly(sticky / "planted.exe"));
    // A link of root's that leads through a folder a user may write is not either.
    const fs::path open = Folder("open", 0777);
    File(open / "x.exe");
    fs::create_symlink(open / "x.exe", good / "through-open.exe");
    EXPECT_FALSE(RootOnly(good / "through-open.exe"));
    // A loop of links ends.
    fs::create_symlink("loop-b", good / "loop-a");
    fs::create_symlink("loop-a", good / "loop-b");
    EXPECT_FALSE(RootOnly(good / "loop-a"));
}

TEST_F(RootOnlyFileTest, ReadingOpensTheCheckedFile) {
    const fs::path good = Folder("good", 0755);
    const fs::path open = Folder("open", 0777);
    std::string why;
    win::UniqueFd fd = win::OpenRootOnlyFile(File(good / "data.txt", 0644), why);
    ASSERT_TRUE(fd.IsOpen()) << why;
    char text[8] = {};
    EXPECT_EQ(read(fd.Get(), text, sizeof text), 5);
    EXPECT_STREQ(text, "data\n");
    EXPECT_FALSE(win::OpenRootOnlyFile(File(open / "data.txt", 0644), why).IsOpen());
    EXPECT_NE(why.find("writable by other users"), std::string::npos) << why;
}

// A process runs a root-only file only when it runs that very inode.
class ProcessImageTest : public RootOnlyFileTest {
protected:
    pid_t Start(const fs::path& program, std::optional<uid_t> uid = std::nullopt) {
        pid_t pid = fork();
        if (pid == 0) {
            if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
            execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        children_.push_back(pid);
        // Until the exec is done, /proc/<pid>/exe is this test program.
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == program.filename()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid;
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    static fs::path Install(const fs::path& path) {
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        chmod(path.c_str(), 0755);
        return path;
    }
    std::vector<pid_t> children_;
};

TEST_F(ProcessImageTest, ACopyOrAReplacedProgramIsNotTheTrustedOne) {
    const fs::path good = Folder("good", 0755);
    const fs::path elsewhere = Folder("elsewhere", 01777);
    const fs::path trusted = Install(good / "tool.exe");
    const pid_t genuine = Start(trusted, nvtest::kNobody);  // any user may run the program
    EXPECT_TRUE(win::ProcessRunsRootOnlyFile(genuine, trusted));

    // The same bytes under the same name elsewhere, run by a user.
    const fs::path copy = elsewhere / "tool.exe";
    auto copied = nvtest::RunProcess({"/bin/cp", trusted.string(), copy.string()}, nvtest::kNobody);
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const pid_t impostor = Start(copy, nvtest::kNobody);
    EXPECT_FALSE(win::ProcessRunsRootOnlyFile(impostor, trusted));
    EXPECT_FALSE(win::ProcessRunsRootOnlyFile(impostor, copy));  // a user's file

    // The program replaced after the start: the process runs what is gone.
    fs::remove(trusted);
    Install(trusted);
    EXPECT_FALSE(win::ProcessRunsRootOnlyFile(genuine, trusted));
    EXPECT_TRUE(win::ProcessRunsRootOnlyFile(Start(trusted), trusted));
    EXPECT_FALSE(win::ProcessRunsRootOnlyFile(0x3FFFFFF0, trusted));  // no such process
}

}  // namespace
