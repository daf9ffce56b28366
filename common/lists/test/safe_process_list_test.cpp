// The trusted processes: our own programs, the log viewer and the three built-in rules of
// the system folder, on a machine root and with real processes started from copies.
#include "common/lists/safe_process_list.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/lists/test/machine_fixture.h"

namespace {

using liststest::Child;
namespace fs = std::filesystem;

class SafeProcessList : public liststest::MachineTest {
protected:
    // Copies a host program to a drive path of the root, as root's with mode 0755 in
    // folders of root's with mode 0755 (whatever the umask), and returns its host path.
    std::string Install(const fs::path& program, const std::string& drivePath) const {
        const fs::path host = Host(drivePath);
        fs::create_directories(host.parent_path());
        for (fs::path dir = host.parent_path(); dir != root_->path().parent_path(); dir = dir.parent_path()) {
            chmod(dir.c_str(), 0755);
        }
        fs::copy_file(fs::canonical(program), host, fs::copy_options::overwrite_existing);
        chmod(host.c_str(), 0755);
        return host.string();
    }
    // Waits until the process runs the image of that name (after its exec).
    static nv::TProcess Running(pid_t pid, const std::string& imageName) {
        nv::TProcess process;
        for (int i = 0; i < 500; ++i) {
            if (process.Create(pid) && process.imageName == imageName) return process;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "process " << pid << " never ran " << imageName;
        return process;
    }
    // The first child of parent, once it runs the image of that name.
    static nv::TProcess ChildOf(pid_t parent, const std::string& imageName) {
        for (int i = 0; i < 500; ++i) {
            for (const auto& entry : win::ProcessSnapshot()) {
                nv::TProcess process;
                if (entry.parentPid == parent && process.Create(entry.pid) && process.imageName == imageName) {
                    return process;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no child " << imageName << " of " << parent;
        return {};
    }
    static nv::TProcess Described(const std::string& fullPath, pid_t parent = 0) {
        nv::TProcess process;
        process.fullPath = fullPath;
        process.imageName = fullPath.substr(fullPath.rfind('\\') + 1);
        process.parentPid = parent;
        return process;
    }
    static void AddOurs(nv::TSafeProcessList& list) {
        list.Add("C:\\Program Files\\Norvane\\Norvane_srv.exe");
        list.Add("C:\\Program Files\\Norvane\\Norvane_Tray.exe");
        list.SetLogViewer("C:\\Program Files\\Norvane\\KW2.EXE");
    }
};

TEST_F(SafeProcessList, RulesByTheFileAProcessRuns) {
    nv::TSafeProcessList list;
    AddOurs(list);
    EXPECT_EQ(list.Paths()[1], "c:\\program files\\norvane\\norvane_tray.exe");
    const struct {
        const char* path;
        int expected;
    } cases[] = {
        {"C:\\Program Files\\Norvane\\Norvane_Tray.exe", 0},
        {"C:\\PROGRAM FILES\\norvane\\NORVANE_SRV.EXE", 0},
        {"C:\\Program Files\\Norvane\\kw2.exe", 0},      // the log viewer in its place
        {"C:\\Program Files\\Other\\Norvane_Tray.exe", -1},
        {"C:\\Tools\\kw2.exe", -1},                        // the log viewer's name elsewhere
        {"C:\\Windows\\system32\\mmc.exe", 1},
        {"C:\\Windows\\System32\\cleanmgr.exe", 2},
        {"C:\\Windows\\system32\\wuauclt.exe", 3},
        {"C:\\Windows\\mmc.exe", -1},                      // the same file elsewhere
        {"C:\\Users\\Public\\mmc.exe", -1},
        {"C:\\Windows\\system32\\sub\\mmc.exe", -1},
        {"C:\\Windows\\system32\\notepad.exe", -1},
    };
    for (const auto& c : cases) {
        const std::string host = Install("/bin/sleep", c.path);
        Child child({host, "30"});
        ASSERT_GT(child.pid(), 0);
        const std::string image = fs::path(host).filename().string();
        EXPECT_EQ(list.IndexOfProcess(Running(child.pid(), image)), c.expected) << c.path;
    }
    // A description alone, without the process, is never trusted.
    EXPECT_EQ(list.IndexOfProcess(Described("C:\\Program Files\\Norvane\\Norvane_Tray.exe")), -1);
    EXPECT_EQ(list.IndexOfProcess(Described("C:\\Windows\\system32\\mmc.exe")), -1);
    EXPECT_EQ(list.IndexOfProcess(Described("")), -1);
}

// A user's program named as a trusted one: the log viewer's name anywhere, or the very
// file of a trusted program in a place the user may change, is not trusted.
TEST_F(SafeProcessList, AUsersProgramIsNotTrustedByItsName) {
    nv::TSafeProcessList list;
    AddOurs(list);
    const std::string viewer = Install("/bin/sleep", "C:\\Program Files\\Norvane\\KW2.EXE");
    Install("/bin/sleep", "C:\\Users\\Public\\placeholder");
    const fs::path publicFolder = Host("C:\\Users\\Public");
    chmod(publicFolder.c_str(), 01777);
    // nobody puts a copy of a program named kw2.exe into a folder it may write, and runs it.
    const std::string copy = (publicFolder / "kw2.exe").string();
    auto copied = nvtest::RunProcess({"/bin/cp", "/bin/sleep", copy}, nvtest::kNobody);
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    auto run = [](const std::string& program, uid_t uid) {
        const std::string id = std::to_string(uid);
        return std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", program, "30"});
    };
    auto impostor = run(copy, nvtest::kNobody);
    EXPECT_EQ(list.IndexOfProcess(Running(impostor->pid(), "kw2.exe")), -1);
    // Any user may run the genuine viewer: that one is trusted.
    auto genuine = run(viewer, nvtest::kNobody);
    EXPECT_EQ(list.IndexOfProcess(Running(genuine->pid(), "KW2.EXE")), 0);
    // Once the program folder is writable by others, its programs are not trusted.
    const fs::path folder = Host(liststest::kProgramFolder);
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(list.IndexOfProcess(Running(genuine->pid(), "KW2.EXE")), -1);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(list.IndexOfProcess(Running(genuine->pid(), "KW2.EXE")), 0);
    // Nor once the file at the trusted place was replaced after the process started.
    fs::remove(viewer);
    Install("/bin/sleep", "C:\\Program Files\\Norvane\\KW2.EXE");
    EXPECT_EQ(list.IndexOfProcess(Running(genuine->pid(), "KW2.EXE")), -1);
}

TEST_F(SafeProcessList, MmcInTheSystemFolderIsTrustedAndItsCopyElsewhereIsNot) {
    nv::TSafeProcessList list;
    AddOurs(list);
    const std::string inSystem = Install("/bin/sleep", "C:\\Windows\\system32\\mmc.exe");
    const std::string elsewhere = Install("/bin/sleep", "C:\\Users\\Public\\mmc.exe");
    Child trusted({inSystem, "30"});
    Child copied({elsewhere, "30"});
    ASSERT_GT(trusted.pid(), 0);
    ASSERT_GT(copied.pid(), 0);
    const nv::TProcess a = Running(trusted.pid(), "mmc.exe");
    EXPECT_EQ(a.fullPath, "C:\\Windows\\system32\\mmc.exe");
    EXPECT_EQ(list.IndexOfProcess(a), nv::TSafeProcessList::kMmc);
    EXPECT_EQ(list.IndexOfProcess(Running(copied.pid(), "mmc.exe")), -1);
}

TEST_F(SafeProcessList, UpdateExeIsJudgedByItsParent) {
    nv::TSafeProcessList list;
    AddOurs(list);
    const std::string update = Install("/bin/sleep", "C:\\Downloads\\update.exe");
    const std::string wuauclt = Install("/bin/sh", "C:\\Windows\\system32\\wuauclt.exe");
    const std::string other = Install("/bin/sh", "C:\\Tools\\setup.exe");
    const std::string setup = Install("/bin/sleep", "C:\\Downloads\\setup.exe");
    // The shells start update.exe (and setup.exe) and wait for them (the trailing ":" keeps
    // them from exec'ing).
    Child byWindowsUpdate({wuauclt, "-c", "'" + update + "' 30 & '" + setup + "' 30; wait; :"});
    Child byOther({other, "-c", "'" + update + "' 30; :"});
    ASSERT_GT(byWindowsUpdate.pid(), 0);
    ASSERT_GT(byOther.pid(), 0);

    const nv::TProcess installer = ChildOf(byWindowsUpdate.pid(), "update.exe");
    EXPECT_EQ(installer.fullPath, "C:\\Downloads\\update.exe");
    EXPECT_EQ(list.IndexOfProcess(installer), nv::TSafeProcessList::kWindowsUpdate);
    EXPECT_EQ(list.IndexOfProcess(ChildOf(byOther.pid(), "update.exe")), -1);
    // Only an image named update.exe is judged by its parent.
    EXPECT_EQ(list.IndexOfProcess(ChildOf(byWindowsUpdate.pid(), "setup.exe")), -1);
    // A parent that is gone: not trusted.
    nv::TProcess orphan;
    orphan.pid = installer.pid;
    orphan.imageName = installer.imageName;
    orphan.parentPid = 999999999;
    EXPECT_EQ(list.IndexOfProcess(orphan), -1);
}

}  // namespace
