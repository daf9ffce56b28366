// The trusted processes: our own programs, the log viewer and the three built-in rules of
// the system folder, on a machine root and with real processes started from copies.
#include "common/lists/safe_process_list.h"

#include <chrono>
#include <thread>

#include "common/lists/test/machine_fixture.h"

namespace {

using liststest::Child;
namespace fs = std::filesystem;

class SafeProcessList : public liststest::MachineTest {
protected:
    // Copies a host program to a drive path of the root and makes it executable.
    static std::string Install(const fs::path& program, const std::string& drivePath) {
        const fs::path host = Host(drivePath);
        fs::create_directories(host.parent_path());
        fs::copy_file(fs::canonical(program), host, fs::copy_options::overwrite_existing);
        fs::permissions(host, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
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
};

TEST_F(SafeProcessList, RulesByPathAndImageName) {
    nv::TSafeProcessList list;
    list.Add("C:\\Program Files\\Norvane\\Norvane_srv.exe");
    list.Add("C:\\Program Files\\Norvane\\Norvane_Tray.exe");
    EXPECT_EQ(list.Paths()[1], "c:\\program files\\norvane\\norvane_tray.exe");
    const struct {
        const char* path;
        int expected;
    } cases[] = {
        {"C:\\Program Files\\Norvane\\Norvane_Tray.exe", 0},
        {"c:\\PROGRAM FILES\\norvane\\NORVANE_SRV.EXE", 0},
        {"C:\\Program Files\\Other\\Norvane_Tray.exe", -1},
        {"D:\\Tools\\kw2.exe", 0},                        // the log viewer, wherever it lies
        {"C:\\Windows\\system32\\mmc.exe", 1},
        {"C:\\WINDOWS\\SYSTEM32\\MMC.EXE", 1},
        {"C:\\Windows\\System32\\cleanmgr.exe", 2},
        {"C:\\Windows\\system32\\wuauclt.exe", 3},
        {"C:\\Windows\\mmc.exe", -1},                     // the same file elsewhere
        {"C:\\Users\\Public\\mmc.exe", -1},
        {"C:\\Windows\\system32\\sub\\mmc.exe", -1},
        {"C:\\Windows\\system32\\notepad.exe", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(list.IndexOfProcess(Described(c.path)), c.expected) << c.path;
}

TEST_F(SafeProcessList, MmcInTheSystemFolderIsTrustedAndItsCopyElsewhereIsNot) {
    nv::TSafeProcessList list;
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
    const std::string update = Install("/bin/sleep", "C:\\Downloads\\update.exe");
    const std::string wuauclt = Install("/bin/sh", "C:\\Windows\\system32\\wuauclt.exe");
    const std::string other = Install("/bin/sh", "C:\\Tools\\setup.exe");
    // The shells start update.exe and wait for it (the trailing ":" keeps them from exec'ing).
    Child byWindowsUpdate({wuauclt, "-c", "'" + update + "' 30; :"});
    Child byOther({other, "-c", "'" + update + "' 30; :"});
    ASSERT_GT(byWindowsUpdate.pid(), 0);
    ASSERT_GT(byOther.pid(), 0);

    const nv::TProcess installer = ChildOf(byWindowsUpdate.pid(), "update.exe");
    EXPECT_EQ(installer.fullPath, "C:\\Downloads\\update.exe");
    EXPECT_EQ(list.IndexOfProcess(installer), nv::TSafeProcessList::kWindowsUpdate);
    EXPECT_EQ(list.IndexOfProcess(ChildOf(byOther.pid(), "update.exe")), -1);
    // Only an image named update.exe is judged by its parent.
    EXPECT_EQ(list.IndexOfProcess(Described("C:\\Downloads\\setup.exe", byWindowsUpdate.pid())), -1);
    // A parent that is gone: not trusted.
    EXPECT_EQ(list.IndexOfProcess(Described("C:\\Downloads\\UPDATE.EXE", 999999999)), -1);
}

}  // namespace
